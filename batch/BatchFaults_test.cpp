// The batch pass under faults: a full disk, an output folder that cannot be
// written or disappears, a stop signal in the middle, many jobs at once.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>

#include "base/AtomicFile.h"
#include "batch/BatchRun.h"
#include "export/BatchEngine.h"
#include "imaging/file/FI_Image.h"
#include "script/uScriptFile.h"
#include "testsupport/core/StatusAssert.h"
#include "testsupport/core/TestFilesystem.h"

namespace pv {
namespace {

namespace fs = std::filesystem;

TBitmap32 Noise(int w, int h, unsigned seed) {
    TBitmap32 b(w, h);
    std::mt19937 rng(seed);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b.SetPixel(x, y, Color32(rng() & 255, rng() & 255, rng() & 255));
    return b;
}

// ASSERT inside a void helper only ends this helper, so a failed write still lets the test
// continue; the later checks on the outputs catch it.
void WriteImage(const fs::path& path, const TBitmap32& pixels, int format) {
    TFI_Image image;
    ASSERT_TRUE(image.AssignBitmap32(&pixels));
    // Quality 90 applies only to JPEG; the other formats get 0.
    ASSERT_TRUE(
        test::Succeeded(image.SaveToFile(path.string(), format, format == FormatJPEG ? 90 : 0)));
}

// The error code makes a missing folder yield an empty list instead of throwing, which the
// removed-folder case relies on.
std::vector<std::string> Entries(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    // ".filler" is left out so a folder holding only that entry counts as empty. The sorted result
    // lets two folders be compared directly.
    for (const auto& e : fs::directory_iterator(dir, ec))
        if (e.path().filename() != ".filler") names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class BatchFaults : public ::testing::Test {
protected:
    // The path holds the process id and the test's name so tests and parallel runs never share
    // files.
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("pv_faults_" + std::to_string(getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "src");
    }
    void TearDown() override {
        // Turns off any injected write fault so a failing test cannot leave it set for the next
        // one.
        SetWriteFaultForTesting(-1, 0);
        fs::remove_all(dir_);
    }

    // count noisy pictures of w x h as PNG, each with a frame action.
    std::string MakeSet(int count, int w, int h) {
        std::vector<std::unique_ptr<TImageScript>> images;
        for (int i = 0; i < count; ++i) {
            const fs::path path = dir_ / "src" / ("photo" + std::to_string(i) + ".png");
            WriteImage(path, Noise(w, h, static_cast<unsigned>(i)), FormatPNG);
            images.push_back(std::make_unique<TImageScript>(path.string()));
            TBorderParam frame;
            frame.Frame = true;
            frame.FrameWidth = 2;
            images.back()->AddAction(akBorder, frame);
        }
        // The script file lists every image with its action, and its path is what Run and the tool
        // take.
        const std::string file = (dir_ / "set.tvxScript").string();
        EXPECT_TRUE(WriteScriptFile(file, images).Ok);
        return file;
    }

    // RunBatch's return value is the exit code: 0 when all saved, 1 when any image failed.
    int Run(const std::string& script, const std::string& out, TOutputFormat format, int jobs = 1) {
        TBatchOptions o;
        o.ScriptFile = script;
        o.OutputDir = out;
        o.Format = format;
        o.Jobs = jobs;
        // Both streams are emptied so Lines sees only this run's report.
        out_.str("");
        err_.str("");
        return RunBatch(o, {out_, err_, false});
    }

    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        std::istringstream in(out_.str());
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    fs::path dir_;
    std::ostringstream out_, err_;
};

// 600 x 450 noise pictures are larger than the 200k filesystem in every format, so each save must
// fail. The output folder must end up with no partial file.
TEST_F(BatchFaults, AFullDiskFailsEveryImageAndLeavesNoFile) {
    const std::string script = MakeSet(3, 600, 450);
    test::TSmallFilesystem small("200k");
    // Without a mounted small filesystem, the full disk is simulated by injecting ENOSPC through
    // the write fault hook instead.
    const std::string out = small.Mounted() ? small.Dir() : (dir_ / "out").string();
    for (TOutputFormat format : {TOutputFormat::Jpeg, TOutputFormat::Png, TOutputFormat::Bmp}) {
        SCOPED_TRACE(OutputExtension(format));
        if (!small.Mounted()) SetWriteFaultForTesting(1000, ENOSPC);
        EXPECT_EQ(Run(script, out, format), 1);
        // The fault is removed right after each run so it cannot affect the next format's setup.
        SetWriteFaultForTesting(-1, 0);
        const auto lines = Lines();
        // One line per image, each naming the save problem and the system's reason.
        ASSERT_EQ(lines.size(), 3u);
        for (const auto& line : lines) {
            EXPECT_EQ(line.rfind("Problème lors de l'enregistrement de ", 0), 0u) << line;
            EXPECT_NE(line.find("No space left on device"), std::string::npos) << line;
        }
        EXPECT_TRUE(Entries(out).empty());
    }
}

// The expected reason depends on how read-only is obtained. A read-only remount reports a
// read-only file system; clearing write permission reports permission denied.
TEST_F(BatchFaults, AReadOnlyFolderFailsEveryImageWithTheSystemsReason) {
    const std::string script = MakeSet(2, 40, 30);
    test::TSmallFilesystem folder("1m");
    std::string out = (dir_ / "out").string();
    std::string reason = "Permission denied";
    if (folder.Mounted() &&
        ::mount(nullptr, folder.Dir().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0) {
        out = folder.Dir();
        reason = "Read-only file system";
    } else if (::geteuid() == 0) {
        GTEST_SKIP() << "root ignores folder permissions and cannot mount here";
    } else {
        fs::create_directories(out);
        fs::permissions(out, fs::perms::owner_read | fs::perms::owner_exec);
    }
    EXPECT_EQ(Run(script, out, TOutputFormat::Png), 1);
    for (const auto& line : Lines()) EXPECT_NE(line.find(reason), std::string::npos) << line;
    EXPECT_TRUE(Entries(out).empty());
    std::error_code ec;
    // Write permission is given back so TearDown can delete the folder; the error code ignores a
    // folder that is already gone.
    fs::permissions(out, fs::perms::owner_all, ec);
}

// With one job, results arrive in order, and the output folder is deleted as the second result is
// reported. So the first two images save, and the last two must fail on writing without recreating
// the folder.
TEST_F(BatchFaults, AnOutputFolderRemovedDuringThePassFailsTheRestCleanly) {
    MakeSet(4, 40, 30);
    std::vector<std::unique_ptr<TImageScript>> images;
    ASSERT_TRUE(LoadScriptFile((dir_ / "set.tvxScript").string(), images).Ok());
    std::vector<TBatchItem> items;
    // Each item points at the script held by the loaded image, so images must outlive the pass.
    for (const auto& image : images) items.push_back({image->FileName, &image->Script});
    const fs::path out = dir_ / "out";
    fs::create_directories(out);
    TBatchConfig config;
    config.OutputDir = out.string();
    config.Format = TOutputFormat::Png;
    config.Jobs = 1;
    std::vector<TBatchResult> results;
    TBatchHooks hooks;
    hooks.OnResult = [&](const TBatchResult& r) {
        results.push_back(r);
        if (r.Index == 1) fs::remove_all(out);
    };
    // Saved and Failed in the summary must agree with the per-image results: 2 and 2 out of 4.
    const TBatchSummary summary = RunBatchPass(items, config, hooks);
    ASSERT_EQ(results.size(), 4u);
    EXPECT_EQ(summary.Saved, 2u);
    EXPECT_EQ(summary.Failed, 2u);
    for (std::size_t i = 2; i < 4; ++i) {
        EXPECT_EQ(results[i].Status.Code, TStatusCode::CannotWrite);
        EXPECT_NE(results[i].Status.Detail.find("No such file or directory"), std::string::npos)
            << results[i].Status.Detail;
    }
    EXPECT_FALSE(fs::exists(out));
}

// Runs the tool as a child with its report on a pipe; answers the exit status
// and everything it printed. `stop` is called with the child's pid once the
// first report line arrived.
struct TChildRun {
    int Status = -1;
    std::string Out;
};

// If the pipe cannot be made, a default TChildRun with Status -1 and no output is returned.
TChildRun RunTool(const std::vector<std::string>& args, const std::function<void(pid_t)>& stop) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        // In the child, standard output becomes the write end of the pipe. Both original ends are
        // closed so only stdout keeps the pipe open.
        dup2(pipeFds[1], STDOUT_FILENO);
        close(pipeFds[0]);
        close(pipeFds[1]);
        std::vector<char*> argv;
        std::string program = PV_BATCH_PROGRAM;
        argv.push_back(program.data());
        // execv needs mutable char pointers, so the arguments are copied into strings that live
        // until exec.
        std::vector<std::string> copy = args;
        for (auto& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        // _exit skips the parent's copied cleanup if exec fails, and 127 marks the failure.
        _exit(127);
    }
    // The parent drops its write end; otherwise read would never see end of file after the child
    // exits.
    close(pipeFds[1]);
    TChildRun run;
    bool stopped = false;
    char buffer[4096];
    // Reads until end of file. A signal interrupting read is retried, and any other error stops
    // reading.
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        run.Out.append(buffer, static_cast<std::size_t>(n));
        // The stop callback runs once, after the first complete report line, so at least one image
        // has been reported.
        if (!stopped && run.Out.find('\n') != std::string::npos) {
            stopped = true;
            stop(pid);
        }
    }
    close(pipeFds[0]);
    // Waiting after the pipe closes collects the exit status and reaps the child.
    waitpid(pid, &run.Status, 0);
    return run;
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// 24 pictures of 700 x 500 at two jobs give a pass long enough for SIGTERM to land mid-way. The
// tool must then exit with 128 + SIGTERM, print an "Interrupted:" summary, and leave only complete
// files.
TEST_F(BatchFaults, SigtermStopsBetweenImagesAndLeavesNoTemporaryFile) {
    constexpr int kImages = 24;
    const std::string script = MakeSet(kImages, 700, 500);
    const fs::path out = dir_ / "out";
    const TChildRun run =
        RunTool({script, "-o", out.string(), "-f", "png", "-j", "2", "--language", "en"},
                [](pid_t pid) { kill(pid, SIGTERM); });
    ASSERT_TRUE(WIFEXITED(run.Status)) << run.Out;
    EXPECT_EQ(WEXITSTATUS(run.Status), 128 + SIGTERM) << run.Out;
    const auto lines = SplitLines(run.Out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("Interrupted: ", 0), 0u) << lines.back();
    std::size_t saved = 0;
    // Counts the report lines ending in " saved"; the summary must cite the same number out of 24,
    // and that many files must be present.
    for (const auto& line : lines)
        if (line.size() > 6 && line.compare(line.size() - 6, 6, " saved") == 0) ++saved;
    EXPECT_GE(saved, 1u);
    EXPECT_LT(saved, static_cast<std::size_t>(kImages));
    EXPECT_NE(lines.back().find(std::to_string(saved) + " of " + std::to_string(kImages)),
              std::string::npos)
        << lines.back();
    // Exactly the saved files are there, each complete.
    const auto names = Entries(out);
    // No ".tmp" name may remain, and each file present must load as an image, so nothing was cut
    // short.
    EXPECT_EQ(names.size(), saved);
    for (const auto& name : names) {
        EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
        TFI_Image image;
        EXPECT_TRUE(test::Succeeded(image.LoadFromFile((out / name).string()))) << name;
    }
}

// A second SIGINT 20 ms after the first must end the tool at once with 128 + SIGINT. Whatever
// files remain must still be whole and carry no temporary name.
TEST_F(BatchFaults, ASecondCtrlCEndsAtOnceWithNoTemporaryFile) {
    const std::string script = MakeSet(12, 700, 500);
    const fs::path out = dir_ / "out";
    const TChildRun run =
        RunTool({script, "-o", out.string(), "-f", "bmp", "-j", "2"}, [](pid_t pid) {
            kill(pid, SIGINT);
            usleep(20'000);
            kill(pid, SIGINT);
        });
    ASSERT_TRUE(WIFEXITED(run.Status)) << run.Out;
    EXPECT_EQ(WEXITSTATUS(run.Status), 128 + SIGINT);
    for (const auto& name : Entries(out)) {
        EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
        TFI_Image image;
        EXPECT_TRUE(test::Succeeded(image.LoadFromFile((out / name).string()))) << name;
    }
}

// Hundreds of small pictures of every kind the decoder handles, with four jobs
// on whatever cores there are: the same files as one job writes.
TEST_F(BatchFaults, ManySmallMixedImagesAtFourJobsMatchOneJob) {
    // 240 pictures cycle through PNG, BMP, TIFF and JPEG, sixty of each. Sizes vary from 6 to 45
    // wide and 6 to 35 high; for example, picture 7 is 15 x 23. A larger TIFF without actions is
    // added at the end.
    std::vector<std::unique_ptr<TImageScript>> images;
    const struct {
        const char* ext;
        int format;
    } kinds[] = {{"png", FormatPNG}, {"bmp", FormatBMP}, {"tif", FormatTIFF}, {"jpg", FormatJPEG}};
    for (int i = 0; i < 240; ++i) {
        const auto& kind = kinds[i % 4];
        const int w = 6 + (i * 7) % 40, h = 6 + (i * 11) % 30;
        const fs::path path = dir_ / "src" / ("img" + std::to_string(i) + "." + kind.ext);
        WriteImage(path, Noise(w, h, static_cast<unsigned>(i)), kind.format);
        images.push_back(std::make_unique<TImageScript>(path.string()));
        TBorderParam frame;
        frame.Frame = true;
        frame.FrameWidth = 1;
        images.back()->AddAction(akBorder, frame);
    }
    images.push_back(std::make_unique<TImageScript>((dir_ / "src/large.tif").string()));
    WriteImage(dir_ / "src/large.tif", Noise(900, 700, 99), FormatTIFF);
    const std::string script = (dir_ / "set.tvxScript").string();
    ASSERT_TRUE(WriteScriptFile(script, images).Ok);

    // One job gives the reference output; each four-job run must produce the same names and
    // byte-identical files.
    ASSERT_EQ(Run(script, (dir_ / "one").string(), TOutputFormat::Png, 1), 0) << out_.str();
    // Two rounds at four jobs give a timing-dependent difference a second chance to show.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const fs::path four = dir_ / ("four" + std::to_string(round));
        ASSERT_EQ(Run(script, four.string(), TOutputFormat::Png, 4), 0) << out_.str();
        const auto names = Entries(dir_ / "one");
        // The folder must hold one file per image, 241 in all, before the four-job folder is
        // compared with it.
        ASSERT_EQ(names.size(), images.size());
        ASSERT_EQ(Entries(four), names);
        for (const auto& name : names) {
            std::ifstream a(dir_ / "one" / name, std::ios::binary),
                b(four / name, std::ios::binary);
            const std::string bytesA((std::istreambuf_iterator<char>(a)), {});
            const std::string bytesB((std::istreambuf_iterator<char>(b)), {});
            ASSERT_EQ(bytesA, bytesB) << name;
        }
    }
}

}  // namespace
}  // namespace pv
