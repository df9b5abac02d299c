/*
 * Runs one photo-vantor-batch job from parsed options to exit status. Actions come from --do or a
 * script file, names from --apply-to and --files-from, and the list is cut to this run's shard and
 * to images not already saved according to --skip-done. It then either prints a dry-run plan or
 * creates the output folder and opens the report. Last, it runs the core batch pass, whose hooks
 * write one report record and one printed line per image, in order, and drive the progress bar.
 * Exit 2 means nothing was written; exit 1 means some image was not saved.
 */
#include "batch/BatchRun.h"

#include <filesystem>
#include <iostream>
#include <ostream>

#include "base/SafeFormat.h"
#include "batch/BatchActions.h"
#include "batch/BatchInputs.h"
#include "batch/BatchReport.h"
#include "batch/BatchTexts.h"
#include "export/BatchEngine.h"
#include "script/uScriptFile.h"

namespace pv {
namespace {

namespace fs = std::filesystem;

std::string Say(const char* key, std::initializer_list<TFormatArg> args) {
    // Looks up the text in the tool's language and fills its placeholders from args in order.
    return SafeFormat(BatchTexts().Text(key), args);
}

// Why an image was not saved, in the tool's language; the English detail of
// a read or write failure follows in brackets.
std::string Reason(const TBatchResult& r) {
    const TStatus& s = r.Status;
    // Read and write failures keep the English detail in brackets, and only when there is one.
    // Other codes use their fixed message when StatusMessageKey has one, and fall back to the bare
    // detail otherwise.
    switch (s.Code) {
        case TStatusCode::CannotRead:
            return Say("rReadError", {r.Source}) + (s.Detail.empty() ? "" : " (" + s.Detail + ")");
        case TStatusCode::CannotWrite:
            return Say("rWriteError", {}) + (s.Detail.empty() ? "" : " (" + s.Detail + ")");
        case TStatusCode::WeightUnreachable:
            return Say("rWeightUnreachable", {s.Detail});
        case TStatusCode::SameOutput:
            return Say("rSameOutput", {r.EarlierSource});
        default: {
            const char* key = StatusMessageKey(s.Code);
            return key ? Say(key, {}) : s.Detail;
        }
    }
}

// The report line of one image; empty for an image that never started.
std::string ReportLine(const TBatchResult& r) {
    // A cancelled image returns an empty string, which tells OnResult to print nothing for it. Its
    // report record is still written.
    switch (r.Outcome) {
        case TBatchOutcome::Saved:
            return Say("SaveOk", {r.Output});
        case TBatchOutcome::Left:
            return Say("rOutputExists", {r.Output});
        case TBatchOutcome::Failed:
            return Say("SaveKo", {r.Output}) + " : " + Reason(r);
        case TBatchOutcome::Cancelled:
            break;
    }
    return {};
}

std::string ProgressBar(std::size_t done, std::size_t total) {
    constexpr std::size_t kWidth = 30;
    // With zero images the bar is drawn full instead of dividing by zero. For example, 7 done of
    // 20 gives 7 * 30 / 20 = 10 '#' and 20 '.'.
    const std::size_t filled = total ? done * kWidth / total : kWidth;
    return "\r[" + std::string(filled, '#') + std::string(kWidth - filled, '.') + "] " +
           std::to_string(done) + "/" + std::to_string(total);
}

// Carriage return, then the ANSI erase-to-end-of-line sequence. This wipes the bar before a report
// line or a closing message takes its place.
constexpr const char* kClearLine = "\r\033[K";

// Every script-file failure maps to exit 2. A damaged file is reported with the byte offset where
// reading stopped.
int ScriptFileError(const TBatchOptions& options, const TScriptReadResult& read,
                    std::ostream& err) {
    err << "photo-vantor-batch: ";
    switch (read.Status) {
        case TScriptReadStatus::BadField:
            err << options.ScriptFile << ": damaged script file at byte " << read.Offset << ": "
                << read.Message << "\n";
            break;
        case TScriptReadStatus::NotScript:
            err << options.ScriptFile << ": " << Say("rInvalidScript", {}) << "\n";
            break;
        default:
            err << Say("rScriptReadError", {options.ScriptFile, read.Detail}) << "\n";
            break;
    }
    return 2;
}

// The images of this run: inputs (with their problems), and the script each runs.
struct TRunSet {
    std::vector<TBatchInput> Inputs;
    std::vector<const TScript*> Scripts;  // one per input
};

// What chooses an image's share: its output's name below the output folder,
// the same on every machine, and the same for two images that would write
// the same file.
std::string ShareKey(const TBatchItem& item, const TBatchConfig& config) {
    // Uses the same relative path the output would get. Two inputs that clash on one output
    // therefore land in one shard, where the clash can be seen.
    return RelativeOutputPath(item, config);
}

// Whether the run may go on; prints the problem on err otherwise.
bool Fail(std::ostream& err, const std::string& message) {
    err << "photo-vantor-batch: " << message << "\n";
    return false;
}

// The --apply-to names come first, then the names of --files-from in file order. A list that
// cannot be read stops the run.
bool GatherNames(const TBatchOptions& options, TBatchStreams& streams,
                 std::vector<std::string>& names) {
    names = options.ApplyTo;
    if (options.FilesFrom.empty()) return true;
    const TFileList list =
        ReadFileList(options.FilesFrom, options.NulSeparated, streams.In ? *streams.In : std::cin);
    if (!list.Ok) return Fail(streams.Err, list.Error);
    names.insert(names.end(), list.Names.begin(), list.Names.end());
    return true;
}

int SaveDoScript(const TBatchOptions& options, const TScript& script,
                 const std::vector<TBatchInput>& inputs, std::ostream& err) {
    // Inputs that gave no image are left out of the saved script. If every input was one of those,
    // the run fails with 2 rather than write an empty script file.
    std::vector<std::unique_ptr<TImageScript>> images;
    for (const TBatchInput& input : inputs) {
        if (!input.Problem.empty()) continue;
        images.push_back(std::make_unique<TImageScript>(input.Source));
        images.back()->Script = CopyScript(script);
    }
    if (images.empty()) {
        Fail(err, "--save-script: no image to save the script for");
        return 2;
    }
    const TScriptWriteResult written = WriteScriptFile(options.SaveScript, images);
    if (!written.Ok) {
        Fail(err, "cannot save the script file " + options.SaveScript + ": " + written.Message);
        return 2;
    }
    return 0;
}

// The dry run's line for one planned output.
std::string DryRunLine(const TBatchResult& r, const TBatchOptions& options, bool& writes) {
    // Sets writes only when the planned output would actually be written. symlink_status does not
    // follow links, so a link already at the output path, even a dangling one, counts as an
    // existing file.
    std::string line = r.Source + " -> " + r.Output;
    writes = false;
    std::error_code ec;
    if (r.Status.Code == TStatusCode::SameOutput) {
        line += "  (fails: " + r.EarlierSource + " writes this file first)";
    } else if (fs::exists(fs::symlink_status(r.Output, ec))) {
        if (options.Overwrite) {
            line += "  (replaces the file there)";
            writes = true;
        } else {
            line += "  (left: the file exists; --overwrite replaces it)";
        }
    } else {
        writes = true;
    }
    return line;
}

}  // namespace

int RunBatch(const TBatchOptions& options, TBatchStreams streams) {
    std::vector<std::unique_ptr<TImageScript>> images;
    TScript doScript;
    // When --do is given the script file is not read. doScript then serves every named image.
    if (!options.Do.empty()) {
        const TActionsParse parse = ParseActions(options.Do, doScript);
        if (!parse.Ok) {
            Fail(streams.Err, "--do: " + parse.Error);
            return 2;
        }
    } else {
        const TScriptReadResult read = LoadScriptFile(options.ScriptFile, images);
        if (!read.Ok()) return ScriptFileError(options, read, streams.Err);
        // Listing a script file prints its scripts and returns before any name is gathered or
        // folder made.
        if (options.List) {
            streams.Out << ListScripts(images) << std::flush;
            return 0;
        }
    }

    std::vector<std::string> names;
    if (!GatherNames(options, streams, names)) return 2;
    const bool fromNames = !options.Do.empty() || !names.empty();
    if (!options.Do.empty() && options.List) {
        // Without images, the actions alone.
        std::vector<std::unique_ptr<TImageScript>> listed;
        // With no names, a single entry with an empty name carries the actions. Its heading line
        // is empty, so substr(1) below removes the line break that would otherwise open the
        // output.
        if (names.empty()) listed.push_back(std::make_unique<TImageScript>(""));
        for (const std::string& name : names)
            listed.push_back(std::make_unique<TImageScript>(name));
        for (auto& image : listed) image->Script = CopyScript(doScript);
        const std::string text = ListScripts(listed);
        streams.Out << (names.empty() ? text.substr(1) : text) << std::flush;
        return 0;
    }

    TBatchConfig config;
    config.OutputDir = options.OutputDir;
    config.Format = options.Format;
    config.Suffix = options.Suffix;
    config.Jpeg = options.Jpeg;
    config.Webp = options.Webp;
    config.Avif = options.Avif;
    config.Metadata = options.Metadata;
    config.ToSrgb = options.ToSrgb;
    config.Jobs = options.Jobs;
    config.Overwrite = options.Overwrite;

    TRunSet set;
    if (fromNames) {
        // Applying to names without --do uses the script of the script file's first image, so the
        // file must hold at least one.
        if (options.Do.empty() && images.empty()) {
            Fail(streams.Err, options.ScriptFile +
                                  ": the script file holds no image whose script could be applied");
            return 2;
        }
        // Without folders to walk, each name's share is known before it is
        // looked at: only this share's names are.
        if (options.ShardCount > 1 && !options.Recursive && options.SaveScript.empty()) {
            std::vector<std::string> mine;
            for (std::string& name : names) {
                if (InShard(ShareKey({name, nullptr, false, {}}, config), options.ShardIndex,
                            options.ShardCount))
                    mine.push_back(std::move(name));
            }
            names = std::move(mine);
        }
        set.Inputs = ExpandInputs(names, options.Recursive);
        const TScript* script = options.Do.empty() ? &images[0]->Script : &doScript;
        set.Scripts.assign(set.Inputs.size(), script);
    } else {
        for (const auto& image : images) {
            // Each of the script file's images runs its own script, with no problem and no
            // subfolder.
            set.Inputs.push_back({image->FileName, "", ""});
            set.Scripts.push_back(&image->Script);
        }
    }
    if (!options.SaveScript.empty()) {
        if (const int status = SaveDoScript(options, doScript, set.Inputs, streams.Err))
            return status;
        // With --save-script and no output folder, the run ends once the script is saved.
        if (options.OutputDir.empty()) return 0;
    }

    // These settings are process-wide and must be in place before any image is read.
    SetImageLimits(options.Limits);
    SetAutoOrient(options.AutoOrient);

    TDoneSet earlier;
    if (!options.SkipDone.empty()) {
        // An unreadable earlier report stops the run. A line that is not a complete record only
        // draws a warning and is ignored.
        earlier = ReadDoneReport(options.SkipDone);
        if (!earlier.Ok) {
            Fail(streams.Err, earlier.Error);
            return 2;
        }
        for (std::size_t line : earlier.BadLines) {
            streams.Err << "photo-vantor-batch: " << options.SkipDone << ": line " << line
                        << " is not a complete report record; ignored\n";
        }
    }

    // This run's share, less what is done; a name that gives no image is
    // reported by the share its output's name would fall into.
    std::vector<TBatchItem> items;
    std::vector<const TBatchInput*> problems;
    std::size_t skipped = 0;
    // Inputs that gave no image are sharded too, so exactly one shard reports each of them.
    for (std::size_t i = 0; i < set.Inputs.size(); ++i) {
        const TBatchInput& input = set.Inputs[i];
        TBatchItem item{input.Source, set.Scripts[i], false, input.Subdir};
        if (!InShard(ShareKey(item, config), options.ShardIndex, options.ShardCount)) continue;
        if (input.Problem.empty()) {
            items.push_back(std::move(item));
        } else {
            problems.push_back(&input);
        }
    }
    if (!earlier.Saved.empty()) {
        // PlanBatchPass gives one result per item, in the same order. An item is skipped only when
        // its source and planned output appear together among the earlier saved records, so a
        // changed output path is run again.
        const std::vector<TBatchResult> planned = PlanBatchPass(items, config);
        std::vector<TBatchItem> left;
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (earlier.Saved.count({planned[i].Source, planned[i].Output})) {
                ++skipped;
            } else {
                left.push_back(std::move(items[i]));
            }
        }
        items = std::move(left);
    }
    if (skipped > 0) {
        streams.Err << "photo-vantor-batch: " << skipped << " image" << (skipped > 1 ? "s" : "")
                    << " saved by an earlier run (" << options.SkipDone << ") left out\n";
    }

    // The dry run creates no folder and writes no file. It exits 0 only when no name failed and
    // every planned output would be written.
    if (options.DryRun) {
        bool all = problems.empty();
        for (const TBatchInput* input : problems)
            streams.Out << input->Source << ": " << input->Problem << "\n";
        for (const TBatchResult& r : PlanBatchPass(items, config)) {
            bool writes = false;
            streams.Out << DryRunLine(r, options, writes) << "\n";
            all = all && writes;
        }
        streams.Out << std::flush;
        return all ? 0 : 1;
    }

    // The output folder first, so that the report may go into it; the
    // folders made here go again when the report cannot be opened.
    std::vector<fs::path> made;
    std::error_code ec;
    // Records, deepest first, each missing folder between the output folder and the first existing
    // ancestor. It stops at a root, whose parent is itself.
    for (fs::path p = options.OutputDir; !p.empty() && !fs::exists(p, ec) && !ec;
         p = p.parent_path()) {
        made.push_back(p);
        if (p == p.parent_path()) break;
    }
    fs::create_directories(options.OutputDir, ec);
    // This checks the result rather than create_directories' answer. It also catches a path that
    // already exists as a regular file.
    if (!fs::is_directory(options.OutputDir, ec)) {
        streams.Err << "photo-vantor-batch: cannot create the output folder " << options.OutputDir
                    << (ec ? ": " + ec.message() : std::string()) << "\n";
        return 2;
    }
    TReportFile report;
    std::string reportError;
    if (!options.Report.empty() && !report.Open(options.Report, reportError)) {
        Fail(streams.Err, "cannot write the report " + options.Report + ": " + reportError);
        // Going deepest first, each folder is removed after its children.
        for (const fs::path& folder : made) fs::remove(folder, ec);  // only empty ones go
        return 2;
    }
    bool reportFailed = false;
    // After the first failed append the report is dropped and a single warning is printed. The
    // images go on, and the exit status becomes 1.
    auto record = [&](const std::string& line) {
        if (!report.IsOpen() || reportFailed) return;
        if (!report.Append(line, reportError)) {
            reportFailed = true;
            Fail(streams.Err, "cannot write the report " + options.Report + ": " + reportError +
                                  "; the images go on without it");
        }
    };

    // Names that gave no image are reported before any image result.
    for (const TBatchInput* input : problems) {
        streams.Err << "photo-vantor-batch: " << input->Source << ": " << input->Problem << "\n";
        record(ProblemRecord(input->Source, input->Problem));
    }

    TBatchHooks hooks;
    hooks.Cancel = streams.Cancel;
    hooks.OnResult = [&](const TBatchResult& r) {
        record(ReportRecord(r));
        const std::string line = ReportLine(r);
        if (line.empty()) return;
        // Wipes the bar so the printed line does not follow a partly drawn bar when both streams
        // share a terminal.
        if (streams.Progress) streams.Err << kClearLine << std::flush;
        streams.Out << line << "\n";
        for (const std::string& warning : r.Warnings) streams.Out << "  " << warning << "\n";
        streams.Out << std::flush;
    };
    hooks.OnProgress = [&](std::size_t done, std::size_t total) {
        if (streams.Progress) streams.Err << kClearLine << ProgressBar(done, total) << std::flush;
    };
    // A 0/N bar is drawn before the pass starts and is cleared after it ends.
    if (streams.Progress && !items.empty())
        streams.Err << ProgressBar(0, items.size()) << std::flush;
    const TBatchSummary summary = RunBatchPass(items, config, hooks);
    if (streams.Progress && !items.empty()) streams.Err << kClearLine << std::flush;
    if (summary.Cancelled > 0) {
        // Counts saved images against all images of this run's pass.
        streams.Out << Say("rBatchInterrupted", {static_cast<std::int64_t>(summary.Saved),
                                                 static_cast<std::int64_t>(items.size())})
                    << "\n"
                    << std::flush;
    }
    // Exit 0 needs every item saved, no name without an image and an intact report. Left, failed
    // and cancelled images all give 1.
    return summary.Saved == items.size() && problems.empty() && !reportFailed ? 0 : 1;
}

}  // namespace pv
