/*
 * Parses the text of --do into script actions. SplitWords cuts the text into actions at commas and
 * each action's value into pieces at colons, honouring quotes. A TActionMaker per action then
 * checks the pieces and adds one parameter object to a scratch script. ParseActions moves the
 * actions into the caller's script only when every one has parsed, so one bad action leaves the
 * script untouched and returns the first error text. The number, colour and size readers return
 * nothing for any text that is not wholly valid and in range.
 */
#include "batch/BatchActions.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/TextCodec.h"

namespace pv {
namespace {

// One action as written: its trimmed name and its value pieces, with HasValue telling 'grey' apart
// from 'grey='.
struct TWord {
    std::string Name;
    std::vector<std::string> Values;  // empty when the action has no "="
    bool HasValue = false;
};

// Splits the text into actions and values; quotes protect "," and ":".
std::optional<std::string> SplitWords(std::string_view text, std::vector<TWord>& words) {
    std::vector<std::string> pieces{std::string()};  // the current action's name, then values
    bool afterEquals = false;
    // Closes the action gathered so far. Only its name is trimmed of spaces; value pieces keep
    // theirs. An empty name is the error that refuses two commas in a row, or a leading or
    // trailing comma.
    auto closeAction = [&]() -> std::optional<std::string> {
        TWord w;
        w.Name = pieces[0];
        w.HasValue = afterEquals;
        if (afterEquals) w.Values.assign(pieces.begin() + 1, pieces.end());
        const std::size_t first = w.Name.find_first_not_of(' ');
        const std::size_t last = w.Name.find_last_not_of(' ');
        w.Name = first == std::string::npos ? "" : w.Name.substr(first, last - first + 1);
        if (w.Name.empty()) return "an action is empty (two commas, or a comma at an end)";
        words.push_back(std::move(w));
        pieces.assign(1, std::string());
        afterEquals = false;
        return std::nullopt;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Quotes count only after '=' and may open anywhere inside a value, so x'a,b'y gives the
        // piece xa,by.
        if (afterEquals && (c == '\'' || c == '"')) {
            // A quoted stretch: up to the lone closing quote.
            std::size_t j = i + 1;
            for (;; ++j) {
                if (j >= text.size())
                    return std::string("the quote opened in '") + std::string(text.substr(i)) +
                           "' is not closed";
                if (text[j] == c) {
                    // A doubled quote stands for one quote and the stretch goes on, so 'it''s'
                    // gives it's.
                    if (j + 1 < text.size() && text[j + 1] == c) {
                        pieces.back() += c;
                        ++j;
                        continue;
                    }
                    break;
                }
                pieces.back() += text[j];
            }
            // The loop's ++i then steps past the closing quote.
            i = j;
        } else if (c == ',') {
            if (auto error = closeAction()) return error;
        } else if (c == '=' && !afterEquals) {
            afterEquals = true;
            pieces.emplace_back();
        } else if (c == ':' && afterEquals) {
            pieces.emplace_back();
        } else {
            // Anything else, a colon before '=' included, joins the current piece.
            pieces.back() += c;
        }
    }
    // The last action has no comma after it and is closed here; an empty text fails as an empty
    // action.
    return closeAction();
}

// Accepts an optional '+', which from_chars would refuse, then requires the whole text to be
// digits within low..high inclusive. '', '+', '12px' and values out of range give nothing.
std::optional<long long> WholeNumber(const std::string& text, long long low, long long high) {
    long long value = 0;
    const char* end = text.data() + text.size();
    const char* begin = text.data();
    if (begin != end && *begin == '+') ++begin;
    const auto [ptr, ec] = std::from_chars(begin, end, value);
    if (begin == end || ec != std::errc() || ptr != end || value < low || value > high)
        return std::nullopt;
    return value;
}

std::optional<double> Decimal(const std::string& text, double low, double high) {
    double value = 0;
    const char* end = text.data() + text.size();
    // Accepts what from_chars reads as a double, exponents included. 'inf' and 'nan' are parsed
    // but refused by isfinite, and a leading '+' is refused.
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end || !std::isfinite(value) || value < low ||
        value > high)
        return std::nullopt;
    return value;
}

// #RRGGBB, or black / white; the answer is 0xRRGGBB.
std::optional<std::uint32_t> Colour(const std::string& text) {
    // Names are matched and hex digits read without regard to case: '#FFaa00' gives 0xFFAA00.
    const std::string lower = LowerAscii(text);
    if (lower == "black") return 0x000000u;
    if (lower == "white") return 0xFFFFFFu;
    if (text.size() != 7 || text[0] != '#') return std::nullopt;
    std::uint32_t value = 0;
    for (std::size_t i = 1; i < 7; ++i) {
        const char c = lower[i];
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0) return std::nullopt;
        value = value << 4 | static_cast<std::uint32_t>(digit);
    }
    return value;
}

// "WxH": two whole numbers from `low` to `high`.
bool Size(const std::string& text, long long low, long long high, long long& w, long long& h) {
    // The first 'x' or 'X' splits the sides: '640X480' gives 640 and 480, and '640x' fails on the
    // empty height.
    const std::size_t x = LowerAscii(text).find('x');
    if (x == std::string::npos) return false;
    const auto a = WholeNumber(text.substr(0, x), low, high);
    const auto b = WholeNumber(text.substr(x + 1), low, high);
    if (!a || !b) return false;
    w = *a;
    h = *b;
    return true;
}

// Largest side a resize may ask for; crop and text boxes allow up to kMaxOffset.
constexpr long long kMaxSide = 65535;
constexpr long long kMaxOffset = 1'000'000;

// Builds one action from one TWord. It holds a reference, so it must not outlive the word it was
// made from. Each method returns an error text, or nothing once its parameter has been added to
// the script.
class TActionMaker {
public:
    explicit TActionMaker(const TWord& w) : w_(w) {}

    std::optional<std::string> Make(TScript& script) {
        // Names are matched without regard to ASCII case.
        const std::string name = LowerAscii(w_.Name);
        if (name == "resize" || name == "resize-keep") return Resize(script, name == "resize-keep");
        if (name == "rotate") return Rotate(script);
        if (name == "crop") return Crop(script);
        if (name == "mirror") return Mirror(script);
        if (name == "border") return Border(script);
        if (name == "frame") return Frame(script);
        if (name == "grey" || name == "gray" || name == "negative") return Flag(script, name);
        if (name == "sepia") return Level(script, &TColorParam::Sepia, 0, 100);
        if (name == "contrast") return Level(script, &TColorParam::Contrast, -255, 255);
        if (name == "intensity") return Level(script, &TColorParam::Intensity, -255, 255);
        if (name == "text") return Text(script);
        return "unknown action '" + w_.Name +
               "' (resize, resize-keep, rotate, crop, mirror, border, frame, grey, negative, "
               "sepia, contrast, intensity, text)";
    }

private:
    std::string Bad(const std::string& value, const std::string& what) const {
        return w_.Name + ": '" + value + "' is not " + what;
    }
    // Checks the number of value pieces against low..high. 'resize=' still counts one empty piece
    // and fails later on its value, while a bare 'resize' fails here.
    std::optional<std::string> Count(std::size_t low, std::size_t high, const char* form) const {
        if (!w_.HasValue && low == 0) return std::nullopt;
        if (!w_.HasValue || w_.Values.size() < low || w_.Values.size() > high)
            return w_.Name + " takes " + form;
        return std::nullopt;
    }

    std::optional<std::string> Resize(TScript& script, bool keep) {
        if (auto e = Count(1, 1, keep ? "WxH" : "WxH or P%")) return e;
        const std::string& v = w_.Values[0];
        TResizeParam p;
        p.KeepAspect = keep;
        // Only plain resize takes a percentage. resize-keep=50% goes to Size, finds no 'x' and is
        // refused.
        if (!keep && !v.empty() && v.back() == '%') {
            const auto percent = WholeNumber(v.substr(0, v.size() - 1), 1, 1000);
            if (!percent) return Bad(v, "a percentage from 1% to 1000%");
            // SizeMode 1 selects the percentage, so 'resize=50%' stores Percent 50.
            p.SizeMode = 1;
            p.Percent = static_cast<std::int32_t>(*percent);
        } else {
            long long w = 0, h = 0;
            if (!Size(v, 1, kMaxSide, w, h))
                return Bad(v, "a size WxH in whole pixels from 1 to 65535");
            p.Width = static_cast<double>(w);
            p.Height = static_cast<double>(h);
        }
        script.Add(std::make_unique<TResizeParam>(p));
        return std::nullopt;
    }

    std::optional<std::string> Rotate(TScript& script) {
        if (auto e = Count(1, 2, "DEGREES[:COLOUR]")) return e;
        // Angles are decimals, so rotate=12.5 is accepted; the value is narrowed to float.
        const auto angle = Decimal(w_.Values[0], -360, 360);
        if (!angle) return Bad(w_.Values[0], "an angle in degrees from -360 to 360");
        TRotateParam p;
        p.Angle = static_cast<float>(*angle);
        if (w_.Values.size() > 1) {
            const auto rgb = Colour(w_.Values[1]);
            if (!rgb) return Bad(w_.Values[1], "a colour (#RRGGBB, black or white)");
            // The corners' colour is kept as the windows keep it: 0x00BBGGRR.
            p.Background = (*rgb & 0xFFu) << 16 | (*rgb & 0xFF00u) | (*rgb >> 16 & 0xFFu);
        }
        script.Add(std::make_unique<TRotateParam>(p));
        return std::nullopt;
    }

    std::optional<std::string> Crop(TScript& script) {
        if (auto e = Count(1, 1, "WxH+X+Y")) return e;
        const std::string& v = w_.Values[0];
        const std::string what = "an area WxH+X+Y in whole pixels";
        const std::size_t plus = v.find('+');
        const std::size_t plus2 = plus == std::string::npos ? plus : v.find('+', plus + 1);
        long long w = 0, h = 0;
        // Crop sides may reach kMaxOffset, more than a resize allows. A missing second '+' ends
        // the parse here.
        if (plus2 == std::string::npos || !Size(v.substr(0, plus), 1, kMaxOffset, w, h))
            return Bad(v, what);
        const auto x = WholeNumber(v.substr(plus + 1, plus2 - plus - 1), 0, kMaxOffset);
        const auto y = WholeNumber(v.substr(plus2 + 1), 0, kMaxOffset);
        if (!x || !y) return Bad(v, what);
        TCropParam p;
        p.Left = static_cast<std::int32_t>(*x);
        p.Top = static_cast<std::int32_t>(*y);
        // Right and Bottom lie one past the area, so 100x50+10+20 gives 10,20 to 110,70. The sums
        // stay below 2000001, which fits int32.
        p.Right = static_cast<std::int32_t>(*x + w);
        p.Bottom = static_cast<std::int32_t>(*y + h);
        p.Width = static_cast<std::int32_t>(w);
        p.Height = static_cast<std::int32_t>(h);
        script.Add(std::make_unique<TCropParam>(p));
        return std::nullopt;
    }

    std::optional<std::string> Mirror(TScript& script) {
        if (auto e = Count(1, 1, "h, v or hv")) return e;
        const std::string v = LowerAscii(w_.Values[0]);
        TMirorParam p;
        if (v == "h") {
            // Flags are 1 for left-right, 2 for top-bottom and 3 for both; the letters are matched
            // without regard to case.
            p.Flags = 1;
        } else if (v == "v") {
            p.Flags = 2;
        } else if (v == "hv" || v == "vh") {
            p.Flags = 3;
        } else {
            return Bad(w_.Values[0], "h (left-right), v (top-bottom) or hv");
        }
        script.Add(std::make_unique<TMirorParam>(p));
        return std::nullopt;
    }

    std::optional<std::string> Border(TScript& script) {
        if (auto e = Count(1, 2, "WIDTH[:COLOUR]")) return e;
        const auto width = WholeNumber(w_.Values[0], 1, 10000);
        if (!width) return Bad(w_.Values[0], "a width in whole pixels from 1 to 10000");
        TBorderParam p;
        p.Border = true;
        p.BorderWidth = static_cast<std::int32_t>(*width);
        // Border colours are stored as 0xAARRGGBB with full alpha, unlike the rotate background:
        // #112233 gives 0xFF112233.
        p.BorderColor = 0xFF000000u;
        if (w_.Values.size() > 1) {
            const auto rgb = Colour(w_.Values[1]);
            if (!rgb) return Bad(w_.Values[1], "a colour (#RRGGBB, black or white)");
            p.BorderColor = 0xFF000000u | *rgb;
        }
        script.Add(std::make_unique<TBorderParam>(p));
        return std::nullopt;
    }

    std::optional<std::string> Frame(TScript& script) {
        // Offset and colour are optional, in that order, so a colour needs an offset before it, as
        // in frame=2:5:black.
        if (auto e = Count(1, 3, "LINES[:OFFSET[:COLOUR]]")) return e;
        const auto lines = WholeNumber(w_.Values[0], 1, 10000);
        if (!lines) return Bad(w_.Values[0], "a number of lines from 1 to 10000");
        TBorderParam p;
        p.Frame = true;
        p.FrameWidth = static_cast<std::int32_t>(*lines);
        // Defaults: five pixels in, opaque white.
        p.FrameOffset = 5;
        p.FrameColor = 0xFFFFFFFFu;
        if (w_.Values.size() > 1) {
            const auto offset = WholeNumber(w_.Values[1], 0, 10000);
            if (!offset) return Bad(w_.Values[1], "an offset in whole pixels from 0 to 10000");
            p.FrameOffset = static_cast<std::int32_t>(*offset);
        }
        if (w_.Values.size() > 2) {
            const auto rgb = Colour(w_.Values[2]);
            if (!rgb) return Bad(w_.Values[2], "a colour (#RRGGBB, black or white)");
            p.FrameColor = 0xFF000000u | *rgb;
        }
        script.Add(std::make_unique<TBorderParam>(p));
        return std::nullopt;
    }

    std::optional<std::string> Flag(TScript& script, const std::string& name) {
        // Even an empty value, as in 'grey=', is refused.
        if (w_.HasValue) return w_.Name + " takes no value";
        TColorParam p;
        (name == "negative" ? p.Negative : p.Gray) = true;
        script.Add(std::make_unique<TColorParam>(p));
        return std::nullopt;
    }

    // The member pointer picks the level field. The new TColorParam sets only that one, so
    // contrast=20 sets Contrast to 20 and leaves the other fields as the default TColorParam has
    // them.
    std::optional<std::string> Level(TScript& script, std::int32_t TColorParam::*field, int low,
                                     int high) {
        if (auto e = Count(1, 1, "N")) return e;
        const auto n = WholeNumber(w_.Values[0], low, high);
        if (!n)
            return Bad(w_.Values[0], "a whole number from " + std::to_string(low) + " to " +
                                         std::to_string(high));
        TColorParam p;
        p.*field = static_cast<std::int32_t>(*n);
        script.Add(std::make_unique<TColorParam>(p));
        return std::nullopt;
    }

    std::optional<std::string> Text(TScript& script) {
        if (auto e = Count(5, 7, "TEXT:X:Y:W:H[:COLOUR[:FONT]]")) return e;
        TTextParam p;
        p.Text = w_.Values[0];
        // The text is checked before the box, so an empty text is reported even when the numbers
        // are also wrong.
        if (p.Text.empty()) return w_.Name + ": the text is empty";
        if (!IsValidUtf8(p.Text)) return w_.Name + ": the text is not UTF-8";
        std::optional<long long> box[4];
        const char* names[] = {"X", "Y", "W", "H"};
        for (int i = 0; i < 4; ++i) {
            // X and Y may be 0, while W and H must be at least 1; Right and Bottom then become X+W
            // and Y+H.
            box[i] = WholeNumber(w_.Values[1 + i], i < 2 ? 0 : 1, kMaxOffset);
            if (!box[i])
                return Bad(w_.Values[1 + i], std::string("a whole number of pixels for ") +
                                                 names[i] + (i < 2 ? " from 0" : " from 1") +
                                                 " to 1000000");
        }
        p.Left = static_cast<std::int32_t>(*box[0]);
        p.Top = static_cast<std::int32_t>(*box[1]);
        p.Right = static_cast<std::int32_t>(*box[0] + *box[2]);
        p.Bottom = static_cast<std::int32_t>(*box[1] + *box[3]);
        p.Color = 0xFFFFFFFFu;
        if (w_.Values.size() > 5) {
            const auto rgb = Colour(w_.Values[5]);
            if (!rgb) return Bad(w_.Values[5], "a colour (#RRGGBB, black or white)");
            p.Color = 0xFF000000u | *rgb;
        }
        // Without a seventh piece the font is DejaVu Sans. A seventh piece left empty, as in
        // text=a:0:0:10:10:white:, is refused below.
        p.FontName = w_.Values.size() > 6 ? w_.Values[6] : "DejaVu Sans";
        if (p.FontName.empty()) return w_.Name + ": the font name is empty";
        script.Add(std::make_unique<TTextParam>(p));
        return std::nullopt;
    }

    const TWord& w_;
};

}  // namespace

TActionsParse ParseActions(std::string_view text, TScript& script) {
    TActionsParse result;
    std::vector<TWord> words;
    if (auto error = SplitWords(text, words)) {
        result.Error = *error;
        return result;
    }
    // Scratch script: on an error it is dropped together with whatever it already holds.
    TScript made;
    for (const TWord& w : words) {
        // The first failing action stops the parse. Its error names the action as written, not
        // lower-cased.
        if (auto error = TActionMaker(w).Make(made)) {
            result.Error = *error;
            return result;
        }
    }
    // Moved in order, after any actions already in the caller's script.
    for (auto& action : made.Actions) script.Actions.push_back(std::move(action));
    result.Ok = true;
    return result;
}

// Help text for --do. Its ranges and defaults repeat the numbers checked in the makers above, so a
// change to one belongs in both.
std::string ActionGrammarHelp() {
    return "Actions of --do, separated by commas, in the order they run:\n"
           "  resize=WxH             exactly W x H pixels (1..65535)\n"
           "  resize=P%              P percent of each side (1..1000)\n"
           "  resize-keep=WxH        fitted into a W x H box, keeping the proportions\n"
           "  rotate=DEG[:COLOUR]    clockwise by DEG degrees (-360..360), corners filled "
           "with COLOUR\n"
           "  crop=WxH+X+Y           keep W x H pixels from column X, row Y\n"
           "  mirror=h|v|hv          left-right, top-bottom, or both\n"
           "  border=WIDTH[:COLOUR]  a band WIDTH pixels wide (1..10000), black by default\n"
           "  frame=LINES[:OFFSET[:COLOUR]]  LINES one-pixel lines (1..10000) OFFSET pixels "
           "in\n"
           "                         (default 5), white by default\n"
           "  grey, negative         greyscale; negative\n"
           "  sepia=N                0..100\n"
           "  contrast=N, intensity=N  -255..255\n"
           "  text=TEXT:X:Y:W:H[:COLOUR[:FONT]]  TEXT fitted into the box, white in DejaVu "
           "Sans\n"
           "                         by default\n"
           "COLOUR is #RRGGBB, black or white. A value holding ',' or ':' is quoted: "
           "text='Paris, 2024':...\n"
           "(inside quotes, the quote doubled stands for itself).\n"
           "Example: --do \"resize-keep=1024x768,contrast=20,border=10:#000000\"\n";
}

}  // namespace pv
