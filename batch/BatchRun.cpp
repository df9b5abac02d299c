#include "batch/BatchRun.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <ostream>
#include <thread>
#include <unordered_map>

#include "imaging/FI_Image.h"
#include "script/uScriptFile.h"

namespace pv {
namespace {

namespace fs = std::filesystem;

enum class TOutcome { Saved, Failed, Left };

struct TJob {
    std::string Source;
    const TScript* Script = nullptr;
    std::string Output;
    std::string Rejected;  // why the job fails before it starts; empty otherwise
};

struct TJobResult {
    TOutcome Outcome = TOutcome::Failed;
    std::string Line;
};

TJobResult Saved(const std::string& path) {
    return {TOutcome::Saved, "Enregistrement réussit de " + path};
}

TJobResult Failed(const std::string& path, const std::string& why) {
    std::string line = "Problème lors de l'enregistrement de " + path;
    if (!why.empty()) line += " : " + why;
    return {TOutcome::Failed, line};
}

TJobResult Left(const std::string& path) {
    return {TOutcome::Left, "Enregistrement de " + path +
                                " annulé : le fichier existe déjà (--overwrite pour le remplacer)"};
}

// Loads the source into `image` and leaves the script's result in `frame`.
bool LoadAndRun(TFI_Image& image, const std::string& source, const TScript& script,
                TBitmap32& frame, TBitmap32& scratch, std::string* why) {
    image.ReleaseImage();
    if (!image.LoadFromFile(source) || !image.Bitmap()) {
        if (why) {
            *why = "lecture de " + source + " impossible";
            if (!image.LastError().empty()) *why += " (" + image.LastError() + ")";
        }
        return false;
    }
    // The loaded pixels become the frame without a copy; the bridge's copies
    // are released before the script runs so that a job holds as few
    // full-size buffers as possible.
    frame.Swap(*image.Bitmap());
    image.ReleaseImage();
    // Keep-aspect resizes write their result size back: each image gets its
    // own copy of the script so that images do not depend on one another.
    TScript copy = CopyScript(script);
    copy.Run(frame, frame, &scratch);
    return true;
}

// One job thread's state, kept from one image to the next.
class TWorker {
public:
    TJobResult Process(const TJob& job, const TBatchOptions& options) {
        if (!job.Rejected.empty()) return Failed(job.Output, job.Rejected);
        std::error_code ec;
        if (!options.Overwrite && fs::exists(job.Output, ec)) return Left(job.Output);
        try {
            std::string why;
            if (!LoadAndRun(image_, job.Source, *job.Script, frame_, scratch_, &why)) {
                return Failed(job.Output, why);
            }
            if (frame_.Empty()) return Failed(job.Output, "le script ne laisse aucune image");
            if (!image_.AssignBitmap32(&frame_)) return Failed(job.Output, "mémoire insuffisante");
            const bool saved = SaveOutput(image_, job.Output, options.Format, options.Jpeg, &why);
            image_.ReleaseImage();
            return saved ? Saved(job.Output) : Failed(job.Output, why);
        } catch (const std::exception& e) {
            image_.ReleaseImage();
            return Failed(job.Output, e.what());
        }
    }

private:
    TFI_Image image_;
    TBitmap32 frame_;
    TBitmap32 scratch_;
};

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
            err << options.ScriptFile << ": " << read.Message << "\n";
            break;
        default:
            err << read.Message << "\n";
            break;
    }
    return 2;
}

}  // namespace

bool RenderImage(const std::string& sourcePath, const TScript& script, TBitmap32& result,
                 std::string* why) {
    TFI_Image image;
    TBitmap32 scratch;
    return LoadAndRun(image, sourcePath, script, result, scratch, why);
}

int RunBatch(const TBatchOptions& options, TBatchStreams streams) {
    std::vector<std::unique_ptr<TImageScript>> images;
    const TScriptReadResult read = LoadScriptFile(options.ScriptFile, images);
    if (!read.Ok()) return ScriptFileError(options, read, streams.Err);
    if (options.List) {
        streams.Out << ListScripts(images) << std::flush;
        return 0;
    }

    SetImageLimits(options.Limits);
    std::vector<TJob> jobs;
    if (!options.ApplyTo.empty()) {
        if (images.empty()) {
            streams.Err << "photo-vantor-batch: " << options.ScriptFile
                        << ": the script file holds no image whose script could be applied\n";
            return 2;
        }
        for (const auto& source : options.ApplyTo)
            jobs.push_back({source, &images[0]->Script, {}, {}});
    } else {
        for (const auto& image : images) jobs.push_back({image->FileName, &image->Script, {}, {}});
    }

    std::error_code ec;
    fs::create_directories(options.OutputDir, ec);
    if (!fs::is_directory(options.OutputDir, ec)) {
        streams.Err << "photo-vantor-batch: cannot create the output folder " << options.OutputDir
                    << (ec ? ": " + ec.message() : std::string()) << "\n";
        return 2;
    }

    // Two images aiming at the same file: the later one fails instead of
    // silently replacing the earlier one's result.
    std::unordered_map<std::string, std::size_t> firstByOutput;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        jobs[i].Output =
            OutputPath(options.OutputDir, jobs[i].Source, options.Suffix, options.Format);
        auto [it, fresh] = firstByOutput.try_emplace(jobs[i].Output, i);
        if (!fresh) {
            jobs[i].Rejected = "même fichier de sortie que l'image " + jobs[it->second].Source;
        }
    }

    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t threads =
        std::min<std::size_t>(options.Jobs > 0 ? static_cast<std::size_t>(options.Jobs) : cores,
                              std::max<std::size_t>(jobs.size(), 1));

    std::mutex lock;
    std::vector<std::optional<TJobResult>> results(jobs.size());
    std::size_t printed = 0, done = 0;
    bool anyFailed = false;
    std::atomic<std::size_t> next{0};

    if (streams.Progress && !jobs.empty()) streams.Err << ProgressBar(0, jobs.size()) << std::flush;
    auto work = [&] {
        TWorker worker;
        for (std::size_t i = next++; i < jobs.size(); i = next++) {
            TJobResult result = worker.Process(jobs[i], options);
            std::lock_guard<std::mutex> guard(lock);
            anyFailed |= result.Outcome != TOutcome::Saved;
            results[i] = std::move(result);
            ++done;
            if (streams.Progress) streams.Err << kClearLine << std::flush;
            // Lines go out in input order as soon as every earlier one is known.
            while (printed < results.size() && results[printed]) {
                streams.Out << results[printed]->Line << "\n";
                results[printed].reset();
                ++printed;
            }
            streams.Out << std::flush;
            if (streams.Progress) streams.Err << ProgressBar(done, jobs.size()) << std::flush;
        }
    };
    if (threads <= 1) {
        work();
    } else {
        std::vector<std::thread> pool;
        for (std::size_t t = 0; t < threads; ++t) pool.emplace_back(work);
        for (auto& thread : pool) thread.join();
    }
    if (streams.Progress && !jobs.empty()) streams.Err << kClearLine << std::flush;
    return anyFailed ? 1 : 0;
}

}  // namespace pv
