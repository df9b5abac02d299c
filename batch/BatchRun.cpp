#include "batch/BatchRun.h"

#include <filesystem>
#include <ostream>

#include "base/SafeFormat.h"
#include "batch/BatchTexts.h"
#include "export/BatchEngine.h"
#include "script/uScriptFile.h"

namespace pv {
namespace {

namespace fs = std::filesystem;

std::string Say(const char* key, std::initializer_list<TFormatArg> args) {
    return SafeFormat(BatchTexts().Text(key), args);
}

// Why an image was not saved, in the tool's language; the English detail of
// a read or write failure follows in brackets.
std::string Reason(const TBatchResult& r) {
    const TStatus& s = r.Status;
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
    const std::size_t filled = total ? done * kWidth / total : kWidth;
    return "\r[" + std::string(filled, '#') + std::string(kWidth - filled, '.') + "] " +
           std::to_string(done) + "/" + std::to_string(total);
}

constexpr const char* kClearLine = "\r\033[K";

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

}  // namespace

int RunBatch(const TBatchOptions& options, TBatchStreams streams) {
    std::vector<std::unique_ptr<TImageScript>> images;
    const TScriptReadResult read = LoadScriptFile(options.ScriptFile, images);
    if (!read.Ok()) return ScriptFileError(options, read, streams.Err);
    if (options.List) {
        streams.Out << ListScripts(images) << std::flush;
        return 0;
    }

    SetImageLimits(options.Limits);
    SetAutoOrient(options.AutoOrient);
    std::vector<TBatchItem> items;
    if (!options.ApplyTo.empty()) {
        if (images.empty()) {
            streams.Err << "photo-vantor-batch: " << options.ScriptFile
                        << ": the script file holds no image whose script could be applied\n";
            return 2;
        }
        for (const auto& source : options.ApplyTo) items.push_back({source, &images[0]->Script});
    } else {
        for (const auto& image : images) items.push_back({image->FileName, &image->Script});
    }

    std::error_code ec;
    fs::create_directories(options.OutputDir, ec);
    if (!fs::is_directory(options.OutputDir, ec)) {
        streams.Err << "photo-vantor-batch: cannot create the output folder " << options.OutputDir
                    << (ec ? ": " + ec.message() : std::string()) << "\n";
        return 2;
    }

    TBatchConfig config;
    config.OutputDir = options.OutputDir;
    config.Format = options.Format;
    config.Suffix = options.Suffix;
    config.Jpeg = options.Jpeg;
    config.Webp = options.Webp;
    config.Metadata = options.Metadata;
    config.Jobs = options.Jobs;
    config.Overwrite = options.Overwrite;

    TBatchHooks hooks;
    hooks.Cancel = streams.Cancel;
    hooks.OnResult = [&](const TBatchResult& r) {
        const std::string line = ReportLine(r);
        if (line.empty()) return;
        if (streams.Progress) streams.Err << kClearLine << std::flush;
        streams.Out << line << "\n";
        for (const std::string& warning : r.Warnings) streams.Out << "  " << warning << "\n";
        streams.Out << std::flush;
    };
    hooks.OnProgress = [&](std::size_t done, std::size_t total) {
        if (streams.Progress) streams.Err << kClearLine << ProgressBar(done, total) << std::flush;
    };
    if (streams.Progress && !items.empty())
        streams.Err << ProgressBar(0, items.size()) << std::flush;
    const TBatchSummary summary = RunBatchPass(items, config, hooks);
    if (streams.Progress && !items.empty()) streams.Err << kClearLine << std::flush;
    if (summary.Cancelled > 0) {
        streams.Out << Say("rBatchInterrupted", {static_cast<std::int64_t>(summary.Saved),
                                                 static_cast<std::int64_t>(items.size())})
                    << "\n"
                    << std::flush;
    }
    return summary.Saved == items.size() ? 0 : 1;
}

}  // namespace pv
