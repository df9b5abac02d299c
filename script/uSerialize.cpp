/*
 * Implements the fixed-width field codec: writers format each value to exactly its width and
 * append it to a TByteWriter, and readers cut fields from a TByteReader with Take and then parse
 * or decode them. Integers go through FormatIntField and ParseIntField, which work on an unsigned
 * magnitude so the whole signed 64-bit range round-trips. Strings are decoded by DecodeStrField on
 * reading, and a write is refused when that decoding would change the value. Both objects keep
 * only their first failure and every read and write checks it first, so one bad field stops all
 * later ones.
 */
#include "script/uSerialize.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "base/TextCodec.h"

namespace pv {
namespace {

// Everything up to and including the space, plus DEL.
bool IsBlankOrControl(unsigned char c) noexcept { return c <= 0x20 || c == 0x7F; }

// The field's text for the user: printable, whatever bytes the file held.
std::string ShowFieldText(std::string_view raw) {
    // Multibyte UTF-8 bytes are all 0x80 or above and pass through unchanged; only ASCII controls
    // below 0x20 and DEL are escaped, so byte 0x01 shows as the four characters \x01.
    std::string text = Utf8OrCp1252(raw);
    std::string shown;
    shown.reserve(text.size());
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            shown += hex;
        } else {
            shown += static_cast<char>(c);
        }
    }
    return shown;
}

// The message quotes a field's first bytes only: a field that claims to
// run to the end of a large file must not copy the file into its message.
constexpr std::size_t kQuotedFieldBytes = 40;

// The length of the UTF-8 sequence a lead byte starts, 1 for any other byte.
std::size_t Utf8Length(unsigned char lead) noexcept {
    // For example, 0xC3 gives 2, 0xE2 gives 3 and 0xF0 gives 4, while continuation bytes 0x80 to
    // 0xBF fall through to 1.
    return lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
}

// Builds the integer conversion message from kIntConversionError, with the field's first 40 bytes
// in place of %s and an ellipsis when bytes were cut off.
std::string ConversionError(std::string_view raw) {
    std::size_t cut = std::min(raw.size(), kQuotedFieldBytes);
    if (cut < raw.size()) {
        // A UTF-8 character cut in two by the excerpt is left out whole.
        std::size_t start = cut;
        // raw[cut] is the first byte left out; while it is a continuation byte, step back, at most
        // three times, to reach the lead byte of the character the cut may split.
        while (start > 0 && cut - start < 3 &&
               (static_cast<unsigned char>(raw[start]) & 0xC0) == 0x80)
            --start;
        const std::size_t length = Utf8Length(static_cast<unsigned char>(raw[start]));
        // The partial character is dropped only when its whole sequence is valid UTF-8, runs past
        // the cut, and follows valid UTF-8; Windows-1252 bytes keep the cut at 40. Example: 39 'a'
        // then C3 A9: raw[40] is A9, start backs to 39, length 2, 41 > 40, so cut becomes 39.
        if (start + length > cut && IsValidUtf8(raw.substr(start, length)) &&
            IsValidUtf8(raw.substr(0, start)))
            cut = start;
    }
    std::string message = kIntConversionError;
    // ShowFieldText sees only the excerpt, so the choice between UTF-8 and Windows-1252 rests on
    // those bytes alone.
    message.replace(message.find("%s"), 2,
                    ShowFieldText(raw.substr(0, cut)) + (cut < raw.size() ? "\u2026" : ""));
    return message;
}

// An unnamed field appears as ? in write messages.
std::string FieldName(std::string_view field) {
    return field.empty() ? std::string("?") : std::string(field);
}

}  // namespace

void TByteWriter::Fail(TStatusCode code, std::string detail, std::vector<TFormatArg> args) {
    // Later failures return early, so the message names the field that failed first.
    if (Failed()) return;
    failure_.Status = TStatus::Failure(code, std::move(detail));
    failure_.Args = std::move(args);
}

void TByteReader::Fail(std::string message, std::size_t offset) {
    if (failed_) return;
    failed_ = true;
    error_ = std::move(message);
    errorOffset_ = offset;
}

std::optional<std::string_view> TByteReader::Take(std::size_t n) {
    if (failed_) return std::nullopt;
    // On a shortfall the error quotes every remaining byte, the offset is the current position,
    // and pos_ does not move.
    if (n > Remaining()) {
        Fail(ConversionError(
                 std::string_view(reinterpret_cast<const char*>(data_ + pos_), Remaining())),
             pos_);
        return std::nullopt;
    }
    std::string_view bytes(reinterpret_cast<const char*>(data_ + pos_), n);
    pos_ += n;
    return bytes;
}

std::string_view TrimFieldEnd(std::string_view text) noexcept {
    // Only the end is trimmed; leading blanks stay part of the value.
    while (!text.empty() && IsBlankOrControl(static_cast<unsigned char>(text.back()))) {
        text.remove_suffix(1);
    }
    return text;
}

std::string DecodeStrField(std::string_view raw) {
    const std::size_t zero = raw.find('\0');
    // Cutting at the zero byte comes before trimming, so the bytes after it go and the blanks
    // before it are then trimmed: "ab\0cd  " reads as "ab".
    if (zero != std::string_view::npos) raw = raw.substr(0, zero);
    raw = TrimFieldEnd(raw);
    return Utf8OrCp1252(raw);
}

std::optional<std::string> FormatIntField(std::int64_t value, int width) {
    // A zero or negative width has room for no characters.
    if (width <= 0) return std::nullopt;
    const bool negative = value < 0;
    // The magnitude as unsigned, so that the most negative value has one too.
    const std::uint64_t magnitude =
        negative ? ~static_cast<std::uint64_t>(value) + 1 : static_cast<std::uint64_t>(value);
    std::string digits = std::to_string(magnitude);
    // A negative value spends one character on its sign. Example: -5 in width 3 has room 2, pads
    // "5" to "05" and gives "-05"; -100 needs 3 digits in room 2 and is refused.
    const std::size_t room = static_cast<std::size_t>(negative ? width - 1 : width);
    if (digits.size() > room) return std::nullopt;
    std::string text(room - digits.size(), '0');
    text += digits;
    if (negative) text.insert(text.begin(), '-');
    return text;
}

// Accumulates an unsigned magnitude capped at 2^63, which covers INT64_MIN, and rejects any
// non-digit, so blanks or a second sign fail.
std::optional<std::int64_t> ParseIntField(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    std::uint64_t magnitude = 0;
    constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const unsigned digit = static_cast<unsigned>(c - '0');
        // Checks that magnitude * 10 + digit stays within 2^63 before computing it:
        // 922337203685477580 followed by 8 reaches exactly 2^63 and passes, followed by 9 it
        // fails.
        if (magnitude > (kLimit - digit) / 10) return std::nullopt;
        magnitude = magnitude * 10 + digit;
    }
    // 2^63 is allowed only with a minus sign, where negating it gives INT64_MIN.
    if (!negative && magnitude == kLimit) return std::nullopt;
    return negative ? static_cast<std::int64_t>(~magnitude + 1)
                    : static_cast<std::int64_t>(magnitude);
}

bool WriteIntField(TByteWriter& s, std::int64_t value, int width, std::string_view field) {
    if (s.Failed()) return false;
    const auto text = FormatIntField(value, width);
    // Nothing is appended on failure; the status carries the field name, value and width as
    // message arguments.
    if (!text) {
        s.Fail(TStatusCode::ScriptNumberTooWide,
               "field " + FieldName(field) + " (" + std::to_string(value) + ") does not fit in " +
                   std::to_string(width) + " characters",
               {FieldName(field), value, std::int64_t{width}});
        return false;
    }
    s.Append(*text);
    return true;
}

bool WriteBoolField(TByteWriter& s, bool value, int width, std::string_view field) {
    return WriteIntField(s, value ? 1 : 0, width, field);
}

bool WriteStrField(TByteWriter& s, std::string_view value, int width, std::string_view field) {
    if (s.Failed()) return false;
    // A negative width is refused here before it could be cast to a size.
    if (width < 0 || value.size() > static_cast<std::size_t>(width)) {
        s.Fail(TStatusCode::ScriptTextTooLong,
               "field " + FieldName(field) + " (" + std::to_string(value.size()) +
                   " bytes) is longer than its " + std::to_string(width) + " bytes",
               {FieldName(field), static_cast<std::int64_t>(value.size()), std::int64_t{width}});
        return false;
    }
    // The value is stored only if decoding its own bytes gives it back; invalid UTF-8 fails this
    // because the reader would convert it as Windows-1252.
    if (DecodeStrField(value) != value) {
        s.Fail(TStatusCode::ScriptTextChanges,
               "field " + FieldName(field) +
                   " holds a zero byte, trailing blanks or control characters, or invalid "
                   "UTF-8, and would not read back as it is",
               {FieldName(field)});
        return false;
    }
    s.Append(value);
    // The blank padding vanishes on reading, because the reader trims trailing blanks.
    s.Append(std::string(static_cast<std::size_t>(width) - value.size(), ' '));
    return true;
}

bool ReadIntField(TByteReader& s, int width, std::int64_t& value) {
    // The offset is taken before Take consumes the field, so a parse error points at the field's
    // first byte.
    const std::size_t at = s.Offset();
    // A non-positive width takes zero bytes, which then fail to parse as empty text.
    const auto raw = s.Take(width > 0 ? static_cast<std::size_t>(width) : 0);
    if (!raw) return false;
    const auto parsed = ParseIntField(*raw);
    if (!parsed) {
        s.Fail(ConversionError(*raw), at);
        return false;
    }
    value = *parsed;
    return true;
}

bool ReadInt32Field(TByteReader& s, int width, std::int32_t& value) {
    const std::size_t at = s.Offset();
    const auto raw = s.Take(width > 0 ? static_cast<std::size_t>(width) : 0);
    if (!raw) return false;
    const auto parsed = ParseIntField(*raw);
    // The same as ReadIntField plus a range check; a value outside 32 bits uses the same
    // conversion message.
    if (!parsed || *parsed < std::numeric_limits<std::int32_t>::min() ||
        *parsed > std::numeric_limits<std::int32_t>::max()) {
        s.Fail(ConversionError(*raw), at);
        return false;
    }
    value = static_cast<std::int32_t>(*parsed);
    return true;
}

bool ReadBoolField(TByteReader& s, int width, bool& value) {
    std::int64_t n = 0;
    if (!ReadIntField(s, width, n)) return false;
    // Only exactly 1 is true, so 2 or 10 read as false.
    value = n == 1;
    return true;
}

bool ReadStrField(TByteReader& s, std::size_t width, std::string& value) {
    // There is no parse step, so a string field fails only when it runs past the end.
    const auto raw = s.Take(width);
    if (!raw) return false;
    value = DecodeStrField(*raw);
    return true;
}

}  // namespace pv
