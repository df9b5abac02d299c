/*
 * Turns the batch tool's command line into TBatchOptions. Each argument starting with '-' is
 * looked up in the kOptions table; the row's arity decides how many of the following arguments it
 * consumes, and its Take function checks the value and writes it into the shared TParseState,
 * which also notes which options were given. After the last argument, ParseBatchArguments assigns
 * the positional arguments to the script file or, with --do, to the images, rejects options that
 * do not fit together, resolves --shard from environment variables, and requires an output folder
 * whenever images will be written. ListScripts prints each image with its actions for --list.
 */
#include "batch/BatchArgs.h"

#include <cstdlib>
#include <limits>
#include <optional>

#include "base/TextCodec.h"
#include "batch/BatchActions.h"

namespace pv {
namespace {

// Only ASCII digits are accepted, with no sign or space, so "-1" and "+3" are refused here and the
// callers' lower bounds only have to reject 0. The 12-digit cap keeps the value below 10^12, far
// from overflowing long long. Leading zeros pass: "007" gives 7.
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

// The --do grammar from ActionGrammarHelp is appended after the options.
std::string BatchUsage() {
    return "usage: photo-vantor-batch [options] SCRIPT.tvxScript\n"
           "       photo-vantor-batch [options] --do ACTIONS IMAGE...\n"
           "  -o, --output DIR       folder for the new files (required; created when missing)\n"
           "  -f, --format FMT       jpeg (default), png, bmp, webp or avif\n"
           "  -s, --suffix TEXT      added to each file name (default \"_retravaillée\")\n"
           "  -q, --quality N        JPEG quality 1..100 (default 100), WebP quality (default "
           "90),\n"
           "                         AVIF quality (default 80)\n"
           "      --lossless         WebP without loss\n"
           "  -w, --weight KB        JPEG by target weight instead: the save wizard's search "
           "from quality 75\n"
           "  -c, --comment TEXT     JPEG comment segment written into every JPEG file\n"
           "  -j, --jobs N           images processed at once (default: the number of cores)\n"
           "      --strip-metadata   the files written keep nothing of their sources' EXIF, XMP,\n"
           "                         IPTC and colour profile (kept by default)\n"
           "      --strip-gps        they keep it all but the location\n"
           "      --to-srgb          colours converted from each picture's colour profile to "
           "sRGB, the\n"
           "                         files given sRGB's profile (default: pixels and profile "
           "as they are)\n"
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
           "      --do ACTIONS       run these actions (below) over the images given, without a "
           "script file\n"
           "      --save-script FILE write the script file of --do for the images given (it "
           "opens in the\n"
           "                         program); without -o nothing else is done\n"
           "      --files-from LIST  the images named in LIST, one a line ('-': standard "
           "input)\n"
           "  -0, --null             the names in LIST end with a NUL byte instead of a line "
           "break\n"
           "  -r, --recursive        a folder gives every picture below it; the output folder "
           "mirrors\n"
           "                         its subfolders\n"
           "  -n, --dry-run          print each source and the file it would give, conflicts "
           "included;\n"
           "                         write nothing\n"
           "      --shard K/N        take the K-th (1..N) of N shares of the images, chosen by a "
           "stable\n"
           "                         hash of each output's name: N runs write what one run "
           "writes\n"
           "      --shard slurm      the share of this task of a Slurm job array "
           "(SLURM_ARRAY_TASK_ID,\n"
           "                         _MIN, _STEP and _COUNT)\n"
           "      --shard index/N    the share JOB_COMPLETION_INDEX (0..N-1) names, as in an "
           "indexed Job\n"
           "      --report FILE      append one JSON line per image to FILE (source, output, "
           "status,\n"
           "                         reason, detail, bytes, quality, ms)\n"
           "      --skip-done FILE   leave out the images a report FILE says were saved to "
           "the same output\n"
           "  -h, --help; --version\n"
           "\n"
           "--apply-to takes every argument up to the next option; give SCRIPT before it or end\n"
           "the list with --. Exit status: 0 every image saved, 1 some failed or were left,\n"
           "2 bad usage or an unreadable script file, 130 or 143 when stopped by Ctrl-C or\n"
           "SIGTERM: the images in progress are finished, no other starts, and no temporary\n"
           "file is left; a second Ctrl-C stops at once. A name that gives no image (a "
           "folder\n"
           "without --recursive) counts as a failure; a report that cannot be written makes "
           "the status 1.\n"
           "\n" +
           ActionGrammarHelp();
}

namespace {

// What the options seen so far ask for, beyond the options themselves.
struct TParseState {
    // Take functions write the options straight through this reference.
    TBatchOptions& O;
    // Looked up only when --shard is resolved after the loop.
    TEnvironment Environment;
    // Help or Version set by a flag stops the reading of arguments at once.
    TParseOutcome Outcome = TParseOutcome::Run;
    // These record that an option was given, not its value, so the checks after the loop can tell
    // an explicit choice from a default: "-f png -q 80" is refused, while "-q 80" alone passes.
    bool Quality = false, Weight = false, Comment = false, Format = false, Lossless = false;
    std::optional<std::string> Shard{};  // as given; resolved once every option is known
};

using TError = std::optional<std::string>;

enum class TArity {
    Flag,   // no value
    Value,  // the next argument, or "=value"
    // The list ends at the next argument starting with '-', so a bare "-" also ends it; an empty
    // argument does not.
    List,   // every argument up to the next option
};

struct TOptionRow {
    const char* Short;  // null when the option has no short form
    const char* Long;
    TArity Arity;
    // Flags receive an empty value; any message returned becomes the parse error.
    TError (*Take)(TParseState& s, const std::string& value);
};

// Matching is case-insensitive and "jpg" is accepted for JPEG; the error quotes the value as
// typed.
TError TakeFormat(TParseState& s, const std::string& value) {
    const std::string f = LowerAscii(value);
    if (f == "jpeg" || f == "jpg") {
        s.O.Format = TOutputFormat::Jpeg;
    } else if (f == "png") {
        s.O.Format = TOutputFormat::Png;
    } else if (f == "bmp") {
        s.O.Format = TOutputFormat::Bmp;
    } else if (f == "webp") {
        s.O.Format = TOutputFormat::Webp;
    } else if (f == "avif") {
        s.O.Format = TOutputFormat::Avif;
    } else {
        return "unknown format '" + value + "' (jpeg, png, bmp, webp or avif)";
    }
    s.Format = true;
    return std::nullopt;
}

// One number sets the JPEG, WebP and AVIF quality alike; whether --quality fits the chosen format
// is checked after the loop. "0" and "101" are refused.
TError TakeQuality(TParseState& s, const std::string& value) {
    const auto n = ParseNumber(value);
    if (!n || *n < 1 || *n > 100)
        return "quality '" + value + "' is not a whole number from 1 to 100";
    s.O.Jpeg.Quality = static_cast<int>(*n);
    s.O.Webp.Quality = static_cast<int>(*n);
    s.O.Avif.Quality = static_cast<int>(*n);
    s.Quality = true;
    return std::nullopt;
}

TError TakeWeight(TParseState& s, const std::string& value) {
    const auto n = ParseNumber(value);
    // ParseNumber alone would allow up to 999999999999; this bound keeps the weight within the
    // 32-bit int range.
    if (!n || *n < 1 || *n > std::numeric_limits<std::int32_t>::max())
        return "weight '" + value + "' is not a whole number of KB from 1";
    s.O.Jpeg.Weight = *n;
    s.Weight = true;
    return std::nullopt;
}

TError TakeComment(TParseState& s, const std::string& value) {
    // A JPEG COM segment has a 16-bit length that counts its own two bytes, leaving at most 65533
    // bytes of text.
    if (value.size() > 65533) {
        return "the comment takes " + std::to_string(value.size()) +
               " bytes; a JPEG comment holds at most 65533";
    }
    s.O.Jpeg.ExifComment = value;
    s.Comment = true;
    return std::nullopt;
}

TError TakeJobs(TParseState& s, const std::string& value) {
    const auto n = ParseNumber(value);
    if (!n || *n < 1 || *n > 1024)
        return "jobs '" + value + "' is not a whole number from 1 to 1024";
    s.O.Jobs = static_cast<int>(*n);
    return std::nullopt;
}

TError TakeMaxMegapixels(TParseState& s, const std::string& value) {
    const auto n = ParseNumber(value);
    if (!n || *n < 1 || *n > 4000)
        return "--max-megapixels '" + value + "' is not a whole number from 1 to 4000";
    // The product can reach 4000 * 1000000 = 4e9, beyond 32 bits, hence the 64-bit multiplication.
    s.O.Limits.MaxPixels = static_cast<std::uint64_t>(*n) * 1'000'000;
    return std::nullopt;
}

TError TakeMaxSide(TParseState& s, const std::string& value) {
    const auto n = ParseNumber(value);
    if (!n || *n < 1 || *n > 1'000'000)
        return "--max-side '" + value + "' is not a whole number of pixels from 1 to 1000000";
    s.O.Limits.MaxSide = static_cast<std::uint32_t>(*n);
    return std::nullopt;
}

TError TakeLanguage(TParseState& s, const std::string& value) {
    const std::string lang = LowerAscii(value);
    // The stored language is lowercased, so "FR" is kept as "fr".
    if (lang != "fr" && lang != "en") return "unknown language '" + value + "' (fr or en)";
    s.O.Language = lang;
    return std::nullopt;
}

TError TakeDo(TParseState& s, const std::string& value) {
    // The actions are parsed into a throwaway script only to check them now; the options keep the
    // text itself.
    TScript script;
    const TActionsParse parse = ParseActions(value, script);
    if (!parse.Ok) return "--do: " + parse.Error;
    if (script.Actions.empty()) return "--do: no action given";
    // A repeated --do is joined with a comma: "--do grey --do sepia=40" stores "grey,sepia=40",
    // the same as one --do naming both.
    s.O.Do = s.O.Do.empty() ? value : s.O.Do + "," + value;
    return std::nullopt;
}

TError NotEmpty(const std::string& value, const char* what) {
    if (value.empty()) return std::string(what) + " is empty";
    return std::nullopt;
}

// FindOption scans these rows in order and takes the first match; lambdas without captures convert
// to the plain Take function pointer.
const TOptionRow kOptions[] = {
    {"-h", "--help", TArity::Flag,
     [](TParseState& s, const std::string&) -> TError {
         s.Outcome = TParseOutcome::Help;
         return std::nullopt;
     }},
    {nullptr, "--version", TArity::Flag,
     [](TParseState& s, const std::string&) -> TError {
         s.Outcome = TParseOutcome::Version;
         return std::nullopt;
     }},
    {"-l", "--list", TArity::Flag,
     [](TParseState& s, const std::string&) -> TError {
         s.O.List = true;
         return std::nullopt;
     }},
    {nullptr, "--overwrite", TArity::Flag,
     [](TParseState& s, const std::string&) -> TError {
         s.O.Overwrite = true;
         return std::nullopt;
     }},
    {nullptr, "--lossless", TArity::Flag,
     [](TParseState& s, const std::string&) -> TError {
         s.O.Webp.Lossless = true;
         s.Lossless = true;
         return std::nullopt;
     }},
    {nullptr, "--strip-metadata", TArity::Flag,
     [](TParseState& s, const std::string&) -> TError {
         s.O.Metadata.Keep = false;
         return std::nullopt;
     }},
    {nullptr, "--strip-gps", TArity::Flag,
     [](TParseState& s, const std::string&) -> TError {
         s.O.Metadata.StripGps = true;
         return std::nullopt;
     }},
    {nullptr, "--to-srgb", TArity::Flag,
     [](TParseState& s, const std::string&) -> TError {
         s.O.ToSrgb = true;
         return std::nullopt;
     }},
    {nullptr, "--no-auto-orient", TArity::Flag,
     [](TParseState& s, const std::string&) -> TError {
         s.O.AutoOrient = false;
         return std::nullopt;
     }},
    {"-o", "--output", TArity::Value,
     [](TParseState& s, const std::string& value) -> TError {
         if (value.empty()) return "the output folder is empty";
         s.O.OutputDir = value;
         return std::nullopt;
     }},
    {"-f", "--format", TArity::Value, &TakeFormat},
    {"-s", "--suffix", TArity::Value,
     [](TParseState& s, const std::string& value) -> TError {
         // The suffix is added to each output file name, so a '/' in it is refused; "_v2" passes.
         if (value.find('/') != std::string::npos) return "the suffix '" + value + "' contains '/'";
         s.O.Suffix = value;
         return std::nullopt;
     }},
    {"-q", "--quality", TArity::Value, &TakeQuality},
    {"-w", "--weight", TArity::Value, &TakeWeight},
    {"-c", "--comment", TArity::Value, &TakeComment},
    {"-j", "--jobs", TArity::Value, &TakeJobs},
    {nullptr, "--max-megapixels", TArity::Value, &TakeMaxMegapixels},
    {nullptr, "--max-side", TArity::Value, &TakeMaxSide},
    {nullptr, "--language", TArity::Value, &TakeLanguage},
    {nullptr, "--apply-to", TArity::List,
     [](TParseState& s, const std::string& value) -> TError {
         // Called once for each argument the List arity takes, so every image is appended in
         // order.
         s.O.ApplyTo.push_back(value);
         return std::nullopt;
     }},
    {nullptr, "--do", TArity::Value, &TakeDo},
    {nullptr, "--save-script", TArity::Value,
     [](TParseState& s, const std::string& value) -> TError {
         if (auto e = NotEmpty(value, "the --save-script file name")) return e;
         s.O.SaveScript = value;
         return std::nullopt;
     }},
    {nullptr, "--files-from", TArity::Value,
     [](TParseState& s, const std::string& value) -> TError {
         // The empty check comes first, so an empty name cannot be stored and slip past the check
         // for a second --files-from.
         if (auto e = NotEmpty(value, "the --files-from file name")) return e;
         if (!s.O.FilesFrom.empty()) return std::string("--files-from is given twice");
         s.O.FilesFrom = value;
         return std::nullopt;
     }},
    {"-0", "--null", TArity::Flag,
     [](TParseState& s, const std::string&) -> TError {
         s.O.NulSeparated = true;
         return std::nullopt;
     }},
    {"-r", "--recursive", TArity::Flag,
     [](TParseState& s, const std::string&) -> TError {
         s.O.Recursive = true;
         return std::nullopt;
     }},
    {"-n", "--dry-run", TArity::Flag,
     [](TParseState& s, const std::string&) -> TError {
         s.O.DryRun = true;
         return std::nullopt;
     }},
    {nullptr, "--shard", TArity::Value,
     [](TParseState& s, const std::string& value) -> TError {
         // Kept raw and replaced by a later --shard; only the last one given is resolved.
         s.Shard = value;
         return std::nullopt;
     }},
    {nullptr, "--report", TArity::Value,
     [](TParseState& s, const std::string& value) -> TError {
         if (auto e = NotEmpty(value, "the --report file name")) return e;
         s.O.Report = value;
         return std::nullopt;
     }},
    {nullptr, "--skip-done", TArity::Value,
     [](TParseState& s, const std::string& value) -> TError {
         if (auto e = NotEmpty(value, "the --skip-done file name")) return e;
         s.O.SkipDone = value;
         return std::nullopt;
     }},
};

// A row without a short form matches only its long name; for "--name=value" the value has already
// been cut off, but a short option written with '=' is searched as typed and not found.
const TOptionRow* FindOption(const std::string& arg) {
    for (const TOptionRow& row : kOptions)
        if ((row.Short && arg == row.Short) || arg == row.Long) return &row;
    return nullptr;
}

// "K/N", "slurm" or "index/N" into 1-based K of N.
TError ResolveShard(const std::string& given, TEnvironment env, int& index, int& count) {
    constexpr long long kMaxShards = 100000;
    // Gives nullopt both when the variable is unset and when it is not a plain number.
    auto variable = [&](const char* name) -> std::optional<long long> {
        const char* v = env(name);
        if (!v) return std::nullopt;
        return ParseNumber(v);
    };
    const std::size_t slash = given.find('/');
    // With no slash this is the whole text.
    const std::string left = given.substr(0, slash);
    // Only ID and COUNT are required; MIN defaults to 0 and STEP to 1 when unset, but a set value
    // that is not a number is refused.
    if (given == "slurm") {
        const char* id = env("SLURM_ARRAY_TASK_ID");
        const char* n = env("SLURM_ARRAY_TASK_COUNT");
        if (!id || !n)
            return std::string(
                "--shard slurm: SLURM_ARRAY_TASK_ID and SLURM_ARRAY_TASK_COUNT are not both "
                "set (not a task of a Slurm job array?)");
        const auto taskId = variable("SLURM_ARRAY_TASK_ID");
        const auto taskCount = variable("SLURM_ARRAY_TASK_COUNT");
        const auto taskMin = env("SLURM_ARRAY_TASK_MIN") ? variable("SLURM_ARRAY_TASK_MIN")
                                                         : std::optional<long long>(0);
        const auto step = env("SLURM_ARRAY_TASK_STEP") ? variable("SLURM_ARRAY_TASK_STEP")
                                                       : std::optional<long long>(1);
        // The task must sit on the array's grid, ID = MIN + m * STEP with m < COUNT. Example: MIN
        // 1, STEP 2, COUNT 3 and ID 5 give m = 2, so share 3 of 3; ID 4 leaves a remainder of 1
        // and is refused.
        if (!taskId || !taskCount || !taskMin || !step || *step < 1 || *taskCount < 1 ||
            *taskCount > kMaxShards || *taskId < *taskMin || (*taskId - *taskMin) % *step != 0 ||
            (*taskId - *taskMin) / *step >= *taskCount)
            return "--shard slurm: task " + std::string(id) + " of " + n +
                   " does not make a share (SLURM_ARRAY_TASK_MIN, _STEP and _COUNT must "
                   "describe the array)";
        index = static_cast<int>((*taskId - *taskMin) / *step + 1);
        count = static_cast<int>(*taskCount);
        return std::nullopt;
    }
    if (slash == std::string::npos) return "--shard '" + given + "' is not K/N, slurm or index/N";
    // "3/" leaves an empty N, which ParseNumber refuses.
    const auto n = ParseNumber(given.substr(slash + 1));
    if (!n || *n < 1 || *n > kMaxShards)
        return "--shard '" + given + "': the count N is not a whole number from 1 to 100000";
    // JOB_COMPLETION_INDEX counts from 0, so one is added: with N = 4, index 3 is share 4 of 4,
    // and index 4 is refused.
    if (left == "index") {
        const char* v = env("JOB_COMPLETION_INDEX");
        if (!v) return std::string("--shard index/N: JOB_COMPLETION_INDEX is not set");
        const auto k = ParseNumber(v);
        if (!k || *k >= *n)
            return "--shard " + given + ": JOB_COMPLETION_INDEX '" + v +
                   "' is not a whole number from 0 to " + std::to_string(*n - 1);
        index = static_cast<int>(*k + 1);
        count = static_cast<int>(*n);
        return std::nullopt;
    }
    // "2/5" gives share 2 of 5; "0/5" and "6/5" are refused, as is "a/5".
    const auto k = ParseNumber(left);
    if (!k) return "--shard '" + given + "' is not K/N, slurm or index/N";
    if (*k < 1 || *k > *n)
        return "--shard '" + given + "': K counts from 1 to " + std::to_string(*n);
    index = static_cast<int>(*k);
    count = static_cast<int>(*n);
    return std::nullopt;
}

}  // namespace

// Arguments are read left to right; the first error ends parsing with Outcome Error and its
// message.
TParsedArgs ParseBatchArguments(const std::vector<std::string>& args, TEnvironment environment) {
    TParsedArgs parsed;
    TBatchOptions& o = parsed.Options;
    // Returns a copy of the parsed result, so each caller returns it at once.
    auto fail = [&](std::string message) {
        parsed.Outcome = TParseOutcome::Error;
        parsed.Error = std::move(message);
        return parsed;
    };
    // The unary + turns the capture-less lambda into a plain function pointer so both branches of
    // the conditional share one type; getenv is used when no lookup is passed.
    TParseState state{o, environment ? environment : +[](const char* name) -> const char* {
                          return std::getenv(name);
                      }};
    std::vector<std::string> positional;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        // Anything after "--", an empty argument, a word not starting with '-', or a lone "-" is
        // positional.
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
        // Only long options split at the first '=': "--suffix=a=b" gives the value "a=b", and
        // "--output=" gives an empty value, which its row refuses.
        if (arg.rfind("--", 0) == 0) {
            const std::size_t eq = arg.find('=');
            if (eq != std::string::npos) {
                inlineValue = arg.substr(eq + 1);
                arg.erase(eq);
            }
        }
        const TOptionRow* row = FindOption(arg);
        if (!row) return fail("unknown option " + arg);
        TError error;
        switch (row->Arity) {
            case TArity::Flag:
                if (inlineValue) return fail("option " + arg + " takes no value");
                error = row->Take(state, {});
                break;
            case TArity::Value:
                // An inline value takes precedence; otherwise the next argument is taken even when
                // it starts with '-', so "-o -x" names the folder "-x".
                if (inlineValue) {
                    error = row->Take(state, *inlineValue);
                } else if (i + 1 < args.size()) {
                    error = row->Take(state, args[++i]);
                } else {
                    return fail("option " + arg + " needs a value");
                }
                break;
            case TArity::List: {
                // An inline value counts as one image. An empty list is refused unless an earlier
                // --apply-to already gave images, so "--apply-to a.jpg --apply-to" passes.
                std::size_t taken = 0;
                if (inlineValue) {
                    error = row->Take(state, *inlineValue);
                    ++taken;
                }
                while (!error && i + 1 < args.size() &&
                       (args[i + 1].empty() || args[i + 1][0] != '-')) {
                    error = row->Take(state, args[++i]);
                    ++taken;
                }
                if (!error && taken == 0 && o.ApplyTo.empty())
                    return fail(arg + " needs at least one image");
                break;
            }
        }
        if (error) return fail(*error);
        // --help and --version end parsing here, skipping the checks below, so they need no script
        // file or output folder.
        if (state.Outcome != TParseOutcome::Run) {
            parsed.Outcome = state.Outcome;
            return parsed;
        }
    }
    // Without --do exactly one positional argument is allowed, and it is the script file.
    if (o.Do.empty()) {
        if (positional.empty()) return fail("no script file given");
        if (positional.size() > 1) {
            return fail("one script file expected, got '" + positional[0] + "' and '" +
                        positional[1] + "'");
        }
        o.ScriptFile = positional[0];
        // Without --do there are no actions to save.
        if (!o.SaveScript.empty()) return fail("--save-script saves the actions of --do");
    } else {
        // With --do there is no script file: every other argument is an image.
        o.ApplyTo.insert(o.ApplyTo.end(), positional.begin(), positional.end());
    }
    if (state.Quality && state.Weight) return fail("--quality and --weight exclude each other");
    // Branch order matters: WebP and AVIF each have their own limits, --lossless outside WebP
    // fails first, and only an explicitly given PNG or BMP format refuses quality, weight and
    // comment.
    if (o.Format == TOutputFormat::Webp) {
        if (state.Weight || state.Comment)
            return fail("--weight and --comment apply to JPEG files only");
        if (state.Quality && state.Lossless)
            return fail("--quality and --lossless exclude each other");
    } else if (state.Lossless) {
        return fail("--lossless applies to WebP files only");
    } else if (o.Format == TOutputFormat::Avif) {
        if (state.Weight || state.Comment)
            return fail("--weight and --comment apply to JPEG files only");
    } else if (state.Format && o.Format != TOutputFormat::Jpeg &&
               (state.Quality || state.Weight || state.Comment)) {
        return fail(
            "--quality, --weight and --comment apply to JPEG files only (--quality to WebP and "
            "AVIF too)");
    }
    // A target weight switches JPEG from a fixed quality to the weight search, with the quality
    // marked as -1.
    if (state.Weight) {
        o.Jpeg.ByQuality = false;
        o.Jpeg.Quality = -1;
    }
    if (o.NulSeparated && o.FilesFrom.empty()) return fail("-0 reads the list of --files-from");
    // Resolved after the loop, so the environment is read once, for the last --shard given.
    if (state.Shard) {
        if (auto error = ResolveShard(*state.Shard, state.Environment, o.ShardIndex, o.ShardCount))
            return fail(*error);
    }
    // With --do, positional arguments were already moved into ApplyTo above, so they count here.
    const bool images = !o.ApplyTo.empty() || !o.FilesFrom.empty();
    // --do without images is allowed only for --list or --save-script, and the next check still
    // demands images for --save-script.
    if (!o.Do.empty() && !images && !o.List && o.SaveScript.empty())
        return fail("no image given for --do (images, --apply-to or --files-from)");
    if (!o.SaveScript.empty() && !images)
        return fail("--save-script needs the images the script file is for");
    // Saving the script alone, or listing, writes no image.
    const bool writesImages = !o.List && (o.SaveScript.empty() || !o.OutputDir.empty());
    if (writesImages && o.OutputDir.empty()) return fail("no output folder given (-o DIR)");
    return parsed;
}

std::string ListScripts(const std::vector<std::unique_ptr<TImageScript>>& images) {
    // Uses BatchTexts for the message texts; the overload below takes them as a parameter.
    return ListScripts(images, BatchTexts());
}

// Each image's file name takes one line, followed by one indented line per action marked "[x]" or
// "[ ]" by Enabled; an action without a parameter is shown through rUnknownAction with its Kind
// number.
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
