#include "batch/BatchArgs.h"

#include <limits>
#include <optional>

#include "base/TextCodec.h"

namespace pv {
namespace {

std::optional<long long> ParseNumber(const std::string& text) {
    if (text.empty() || text.size() > 12) return std::nullopt;
    long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

}  // namespace

std::string BatchUsage() {
    return "usage: photo-vantor-batch [options] SCRIPT.tvxScript\n"
           "  -o, --output DIR       folder for the new files (required; created when missing)\n"
           "  -f, --format FMT       jpeg (default), png, bmp or webp\n"
           "  -s, --suffix TEXT      added to each file name (default \"_retravaillée\")\n"
           "  -q, --quality N        JPEG quality 1..100 (default 100), WebP quality (default "
           "90)\n"
           "      --lossless         WebP without loss\n"
           "  -w, --weight KB        JPEG by target weight instead: the save wizard's search "
           "from quality 75\n"
           "  -c, --comment TEXT     JPEG comment segment written into every JPEG file\n"
           "  -j, --jobs N           images processed at once (default: the number of cores)\n"
           "      --strip-metadata   the files written keep nothing of their sources' EXIF, XMP,\n"
           "                         IPTC and colour profile (kept by default)\n"
           "      --strip-gps        they keep it all but the location\n"
           "      --no-auto-orient   pictures are not turned as their EXIF orientation says\n"
           "                         (for scripts recorded on unturned pictures)\n"
           "      --overwrite        replace files that exist (default: leave them and report "
           "them)\n"
           "      --apply-to FILE... run the first image's script over each of these images "
           "instead\n"
           "      --max-megapixels N larger images are refused without being decoded (default "
           "250)\n"
           "      --max-side N       so are images wider or taller than N pixels (default 65535)\n"
           "  -l, --list             print the script file's images and their actions, as the "
           "script list shows them, and exit\n"
           "      --language LANG    fr or en (default: French when the locale's messages are "
           "French, English otherwise)\n"
           "  -h, --help; --version\n"
           "\n"
           "--apply-to takes every argument up to the next option; give SCRIPT before it or end\n"
           "the list with --. Exit status: 0 every image saved, 1 some failed or were left,\n"
           "2 bad usage or an unreadable script file, 130 or 143 when stopped by Ctrl-C or\n"
           "SIGTERM: the images in progress are finished, no other starts, and no temporary\n"
           "file is left; a second Ctrl-C stops at once.\n";
}

TParsedArgs ParseBatchArguments(const std::vector<std::string>& args) {
    TParsedArgs parsed;
    TBatchOptions& o = parsed.Options;
    auto fail = [&](std::string message) {
        parsed.Outcome = TParseOutcome::Error;
        parsed.Error = std::move(message);
        return parsed;
    };
    bool quality = false, weight = false, comment = false, format = false, lossless = false;
    std::vector<std::string> positional;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
            positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        // --name=value is the same as --name value.
        std::optional<std::string> inlineValue;
        if (arg.rfind("--", 0) == 0) {
            const std::size_t eq = arg.find('=');
            if (eq != std::string::npos) {
                inlineValue = arg.substr(eq + 1);
                arg.erase(eq);
            }
        }
        auto is = [&](const char* shortName, const char* longName) {
            return (shortName && arg == shortName) || arg == longName;
        };
        std::string value;
        auto takeValue = [&]() -> bool {
            if (inlineValue) {
                value = *inlineValue;
                return true;
            }
            if (i + 1 >= args.size()) return false;
            value = args[++i];
            return true;
        };
        auto needsValue = [&] { return fail("option " + arg + " needs a value"); };

        if (is("-h", "--help")) {
            parsed.Outcome = TParseOutcome::Help;
            return parsed;
        } else if (is(nullptr, "--version")) {
            parsed.Outcome = TParseOutcome::Version;
            return parsed;
        } else if (is("-l", "--list")) {
            o.List = true;
        } else if (is(nullptr, "--overwrite")) {
            o.Overwrite = true;
        } else if (is(nullptr, "--lossless")) {
            o.Webp.Lossless = true;
            lossless = true;
        } else if (is(nullptr, "--strip-metadata")) {
            o.Metadata.Keep = false;
        } else if (is(nullptr, "--strip-gps")) {
            o.Metadata.StripGps = true;
        } else if (is(nullptr, "--no-auto-orient")) {
            o.AutoOrient = false;
        } else if (is("-o", "--output")) {
            if (!takeValue()) return needsValue();
            if (value.empty()) return fail("the output folder is empty");
            o.OutputDir = value;
        } else if (is("-f", "--format")) {
            if (!takeValue()) return needsValue();
            const std::string f = LowerAscii(value);
            if (f == "jpeg" || f == "jpg") {
                o.Format = TOutputFormat::Jpeg;
            } else if (f == "png") {
                o.Format = TOutputFormat::Png;
            } else if (f == "bmp") {
                o.Format = TOutputFormat::Bmp;
            } else if (f == "webp") {
                o.Format = TOutputFormat::Webp;
            } else {
                return fail("unknown format '" + value + "' (jpeg, png, bmp or webp)");
            }
            format = true;
        } else if (is("-s", "--suffix")) {
            if (!takeValue()) return needsValue();
            if (value.find('/') != std::string::npos) {
                return fail("the suffix '" + value + "' contains '/'");
            }
            o.Suffix = value;
        } else if (is("-q", "--quality")) {
            if (!takeValue()) return needsValue();
            const auto n = ParseNumber(value);
            if (!n || *n < 1 || *n > 100) {
                return fail("quality '" + value + "' is not a whole number from 1 to 100");
            }
            o.Jpeg.Quality = static_cast<int>(*n);
            o.Webp.Quality = static_cast<int>(*n);
            quality = true;
        } else if (is("-w", "--weight")) {
            if (!takeValue()) return needsValue();
            const auto n = ParseNumber(value);
            if (!n || *n < 1 || *n > std::numeric_limits<std::int32_t>::max()) {
                return fail("weight '" + value + "' is not a whole number of KB from 1");
            }
            o.Jpeg.Weight = *n;
            weight = true;
        } else if (is("-c", "--comment")) {
            if (!takeValue()) return needsValue();
            if (value.size() > 65533) {
                return fail("the comment takes " + std::to_string(value.size()) +
                            " bytes; a JPEG comment holds at most 65533");
            }
            o.Jpeg.ExifComment = value;
            comment = true;
        } else if (is("-j", "--jobs")) {
            if (!takeValue()) return needsValue();
            const auto n = ParseNumber(value);
            if (!n || *n < 1 || *n > 1024) {
                return fail("jobs '" + value + "' is not a whole number from 1 to 1024");
            }
            o.Jobs = static_cast<int>(*n);
        } else if (is(nullptr, "--max-megapixels")) {
            if (!takeValue()) return needsValue();
            const auto n = ParseNumber(value);
            if (!n || *n < 1 || *n > 4000) {
                return fail("--max-megapixels '" + value +
                            "' is not a whole number from 1 to 4000");
            }
            o.Limits.MaxPixels = static_cast<std::uint64_t>(*n) * 1'000'000;
        } else if (is(nullptr, "--max-side")) {
            if (!takeValue()) return needsValue();
            const auto n = ParseNumber(value);
            if (!n || *n < 1 || *n > 1'000'000) {
                return fail("--max-side '" + value +
                            "' is not a whole number of pixels from 1 to 1000000");
            }
            o.Limits.MaxSide = static_cast<std::uint32_t>(*n);
        } else if (is(nullptr, "--language")) {
            if (!takeValue()) return needsValue();
            const std::string lang = LowerAscii(value);
            if (lang != "fr" && lang != "en")
                return fail("unknown language '" + value + "' (fr or en)");
            o.Language = lang;
        } else if (is(nullptr, "--apply-to")) {
            if (inlineValue) o.ApplyTo.push_back(*inlineValue);
            while (i + 1 < args.size() && (args[i + 1].empty() || args[i + 1][0] != '-')) {
                o.ApplyTo.push_back(args[++i]);
            }
            if (o.ApplyTo.empty()) return fail("--apply-to needs at least one image");
        } else {
            return fail("unknown option " + arg);
        }
    }
    if (positional.empty()) return fail("no script file given");
    if (positional.size() > 1) {
        return fail("one script file expected, got '" + positional[0] + "' and '" + positional[1] +
                    "'");
    }
    o.ScriptFile = positional[0];
    if (quality && weight) return fail("--quality and --weight exclude each other");
    if (o.Format == TOutputFormat::Webp) {
        if (weight || comment) return fail("--weight and --comment apply to JPEG files only");
        if (quality && lossless) return fail("--quality and --lossless exclude each other");
    } else if (lossless) {
        return fail("--lossless applies to WebP files only");
    } else if (format && o.Format != TOutputFormat::Jpeg && (quality || weight || comment)) {
        return fail(
            "--quality, --weight and --comment apply to JPEG files only (--quality to WebP too)");
    }
    if (weight) {
        o.Jpeg.ByQuality = false;
        o.Jpeg.Quality = -1;
    }
    if (!o.List && o.OutputDir.empty()) return fail("no output folder given (-o DIR)");
    return parsed;
}

std::string ListScripts(const std::vector<std::unique_ptr<TImageScript>>& images) {
    return ListScripts(images, BatchTexts());
}

std::string ListScripts(const std::vector<std::unique_ptr<TImageScript>>& images,
                        const TMessageTexts& texts) {
    std::string text;
    for (const auto& image : images) {
        text += image->FileName + "\n";
        for (const auto& action : image->Script.Actions) {
            text += action->Enabled ? "  [x] " : "  [ ] ";
            text += texts.Format(
                action->Param ? ActionDisplayText(*action)
                              : TMessageText{{"rUnknownAction", {std::int64_t{action->Kind}}}});
            text += "\n";
        }
    }
    return text;
}

}  // namespace pv
