#include "imaging/file/DecodeClient.h"

#include <FreeImage.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "imaging/file/DecodeProtocol.h"
#include "imaging/file/SafeLoad.h"

namespace fs = std::filesystem;

namespace pv {
namespace {

struct DibDeleter {
    void operator()(FIBITMAP* d) const {
        if (d) FreeImage_Unload(d);
    }
};
using Dib = std::unique_ptr<FIBITMAP, DibDeleter>;

class TempDir {
public:
    TempDir() {
        char templ[] = "/tmp/pv-decodeclient-XXXXXX";
        path_ = mkdtemp(templ);
    }
    ~TempDir() { fs::remove_all(path_); }
    std::string File(const std::string& name) const { return (path_ / name).string(); }

private:
    fs::path path_;
};

// Writes a picture of the given kind whose every byte depends on seed.
std::string WritePicture(const TempDir& dir, const std::string& name, FREE_IMAGE_FORMAT fif, int w,
                         int h, int bpp, unsigned seed) {
    Dib dib(FreeImage_Allocate(w, h, bpp));
    std::mt19937 rng(seed);
    BYTE* bits = FreeImage_GetBits(dib.get());
    for (unsigned i = 0; i < FreeImage_GetPitch(dib.get()) * static_cast<unsigned>(h); ++i)
        bits[i] = static_cast<BYTE>(rng());
    if (bpp <= 8) {
        RGBQUAD* pal = FreeImage_GetPalette(dib.get());
        for (unsigned i = 0; i < FreeImage_GetColorsUsed(dib.get()); ++i)
            pal[i] = RGBQUAD{static_cast<BYTE>(rng()), static_cast<BYTE>(rng()),
                             static_cast<BYTE>(rng()), 0};
    }
    const std::string path = dir.File(name);
    EXPECT_TRUE(FreeImage_Save(fif, dib.get(), path.c_str(), 0)) << path;
    return path;
}

bool SamePixels(FIBITMAP* a, FIBITMAP* b) {
    if (!a || !b || FreeImage_GetWidth(a) != FreeImage_GetWidth(b) ||
        FreeImage_GetHeight(a) != FreeImage_GetHeight(b) ||
        FreeImage_GetBPP(a) != FreeImage_GetBPP(b))
        return false;
    const unsigned rowBytes = (FreeImage_GetWidth(a) * FreeImage_GetBPP(a) + 7) / 8;
    for (unsigned y = 0; y < FreeImage_GetHeight(a); ++y)
        if (std::memcmp(FreeImage_GetScanLine(a, static_cast<int>(y)),
                        FreeImage_GetScanLine(b, static_cast<int>(y)), rowBytes) != 0)
            return false;
    return true;
}

// Puts descriptors on chosen numbers for the length of a test and gives the
// numbers back to whatever held them before.
class TDescriptorPlacement {
public:
    ~TDescriptorPlacement() {
        for (int fd : placed_) close(fd);
        for (auto [target, saved] : saved_) {
            dup3(saved, target, O_CLOEXEC);
            close(saved);
        }
    }

    // Moves fd to target (closing fd); answers target.
    int Place(int fd, int target) {
        if (fd == target) return target;
        if (fcntl(target, F_GETFD) >= 0 && !saved_.count(target))
            saved_[target] = fcntl(target, F_DUPFD_CLOEXEC, 200);
        EXPECT_EQ(dup3(fd, target, O_CLOEXEC), target);
        close(fd);
        placed_.push_back(target);
        return target;
    }

private:
    std::map<int, int> saved_;
    std::vector<int> placed_;
};

// The program's side of one exchange, spoken directly: the request with its
// buffer, then the reply, which must echo the sequence number.
bool DecodeThrough(int socket, const std::string& path, FIBITMAP* expected, std::string& why) {
    const int buffer = memfd_create("test-buffer", MFD_CLOEXEC);
    decoder::Request q;
    q.MaxSide = 65535;
    q.MaxPixels = 1u << 30;
    q.CpuSeconds = 20;
    q.PathLength = static_cast<std::uint32_t>(path.size());
    q.Sequence = 77;
    std::string message(reinterpret_cast<const char*>(&q), sizeof q);
    message += path;
    iovec part{message.data(), message.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr m{};
    m.msg_iov = &part;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&m);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &buffer, sizeof buffer);
    const bool sent = sendmsg(socket, &m, MSG_NOSIGNAL) == static_cast<ssize_t>(message.size());
    decoder::Reply r;
    const bool replied = sent && recv(socket, &r, sizeof r, 0) == static_cast<ssize_t>(sizeof r);
    std::vector<char> row(sizeof r);
    bool ok = false;
    if (!sent) {
        why = "send failed";
    } else if (!replied) {
        why = "no reply";
    } else if (r.Reason[sizeof r.Reason - 1] = '\0'; r.Code != decoder::Status::Ok) {
        why = r.Reason;
    } else if (r.Sequence != q.Sequence) {
        why = "sequence " + std::to_string(r.Sequence);
    } else {
        const unsigned rowBytes =
            (FreeImage_GetWidth(expected) * FreeImage_GetBPP(expected) + 7) / 8;
        row.resize(rowBytes);
        ok = true;
        for (int y = 0; ok && y < r.Height; ++y) {
            if (pread(buffer, row.data(), rowBytes,
                      static_cast<off_t>(r.PixelOffset + r.Pitch * y)) !=
                    static_cast<ssize_t>(rowBytes) ||
                std::memcmp(row.data(), FreeImage_GetScanLine(expected, y), rowBytes) != 0) {
                why = "wrong pixels in row " + std::to_string(y);
                ok = false;
            }
        }
    }
    close(buffer);
    return ok;
}

// Descriptors a process holds, from /proc.
std::vector<int> OpenDescriptors(pid_t pid) {
    std::vector<int> fds;
    for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
        fds.push_back(std::stoi(e.path().filename().string()));
    std::sort(fds.begin(), fds.end());
    return fds;
}

// The process that runs the request loop: the decoder itself, or its one
// child when it made namespaces of its own.
pid_t RequestLoopProcess(pid_t decoder) {
    const std::string base = "/proc/" + std::to_string(decoder);
    for (int i = 0; i < 200; ++i) {
        std::ifstream children(base + "/task/" + std::to_string(decoder) + "/children");
        pid_t child = 0;
        if (children >> child) return child;
        if (fs::exists(base + "/fd/3")) {
            // No namespaces: the decoder holds the socket itself.
            std::ifstream ns(base + "/status");
            std::string line;
            bool single = true;
            while (std::getline(ns, line))
                if (line.rfind("NSpid:", 0) == 0) single = line.find('\t', 7) == std::string::npos;
            if (single) return decoder;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return decoder;
}

TEST(DecoderStart, DescriptorsArriveWhateverTheirNumbersInTheProgram) {
    TempDir dir;
    const std::string path = WritePicture(dir, "tiny.png", FIF_PNG, 10, 10, 24, 7);
    Dib expected(FreeImage_Load(FIF_PNG, path.c_str(), 0));
    ASSERT_TRUE(expected);

    struct Case {
        const char* name;
        int socketAt;  // -1: wherever the system puts it
        int strayAt;   // a descriptor without close-on-exec, -1: none
    } cases[] = {
        {"socket on 3", 3, -1},
        {"socket on 4, stray on 3", 4, 3},
        {"socket high, stray on 3", -1, 3},
        {"socket on 3, stray on 4", 3, 4},
        {"socket high, stray on 5", -1, 5},
        {"socket high", -1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The test's own descriptors go high first, so that placing one on 3
        // or 4 cannot overwrite another.
        const auto high = [](int fd) {
            const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 50);
            close(fd);
            return moved;
        };
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
        const int socket = high(pair[0]);
        int childEnd = high(pair[1]);
        ASSERT_GE(socket, 0);
        pid_t pid = -1;
        std::string reason;
        {
            TDescriptorPlacement placement;
            if (c.strayAt >= 0) {
                // A file another job left open without close-on-exec.
                placement.Place(open("/dev/null", O_RDONLY | O_CLOEXEC), c.strayAt);
                fcntl(c.strayAt, F_SETFD, 0);
            }
            if (c.socketAt >= 0) childEnd = placement.Place(childEnd, c.socketAt);
            pid = decoder::StartDecoderProcess(childEnd, reason);
            if (c.socketAt < 0) close(childEnd);
        }
        ASSERT_GT(pid, 0) << reason;
        std::string why;
        EXPECT_TRUE(DecodeThrough(socket, path, expected.get(), why)) << why;
        // The request loop holds the standard three and the socket, nothing
        // else.
        EXPECT_EQ(OpenDescriptors(RequestLoopProcess(pid)), (std::vector<int>{0, 1, 2, 3}));
        close(socket);  // the decoder ends when its socket closes
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
}

// Sends one request for the path with a fresh buffer and answers the reply
// (Magic 0 when none came).
decoder::Reply Exchange(int socket, decoder::Request q, const std::string& path) {
    const int buffer = memfd_create("test-buffer", MFD_CLOEXEC);
    q.PathLength = static_cast<std::uint32_t>(path.size());
    std::string message(reinterpret_cast<const char*>(&q), sizeof q);
    message += path;
    iovec part{message.data(), message.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr m{};
    m.msg_iov = &part;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&m);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &buffer, sizeof buffer);
    decoder::Reply r;
    r.Magic = 0;
    if (sendmsg(socket, &m, MSG_NOSIGNAL) != static_cast<ssize_t>(message.size()) ||
        recv(socket, &r, sizeof r, 0) != static_cast<ssize_t>(sizeof r))
        r.Magic = 0;
    r.Reason[sizeof r.Reason - 1] = '\0';
    close(buffer);
    return r;
}

// Each request kind as the decoder reads it: a decode (kind 0, no preview
// side), a raw preview (kind kRawPreview with a path, no job input), and
// requests mixing the two, which are refused whole.
TEST(DecoderStart, EachRequestKindIsReadAsItsOwn) {
    TempDir dir;
    const std::string png = WritePicture(dir, "tiny.png", FIF_PNG, 6, 4, 24, 3);
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
    std::string reason;
    const pid_t pid = decoder::StartDecoderProcess(pair[1], reason);
    close(pair[1]);
    ASSERT_GT(pid, 0) << reason;
    struct Case {
        const char* name;
        std::uint32_t kind, previewSide;
        std::uint64_t inputSize;
        decoder::Status code;
        const char* reason;
    } cases[] = {
        {"a decode", 0, 0, 0, decoder::Status::Ok, ""},
        {"a preview of a file that is no raw file", decoder::kRawPreview, 128, 0,
         decoder::Status::NoPreview, "no usable preview: not a camera raw file"},
        {"a preview of any size", decoder::kRawPreview, 0, 0, decoder::Status::NoPreview,
         "no usable preview: not a camera raw file"},
        {"a decode with a preview side", 0, 128, 0, decoder::Status::BadRequest, "bad request"},
        {"a preview with a job's input", decoder::kRawPreview, 128, 16, decoder::Status::BadRequest,
         "bad request"},
        {"an unknown kind", 0x101, 0, 0, decoder::Status::BadRequest, "bad request"},
    };
    std::uint64_t sequence = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        decoder::Request q;
        q.MaxSide = 65535;
        q.MaxPixels = 1u << 30;
        q.CpuSeconds = 20;
        q.Sequence = ++sequence;
        q.Kind = c.kind;
        q.PreviewSide = c.previewSide;
        q.InputSize = c.inputSize;
        const decoder::Reply r = Exchange(pair[0], q, png);
        ASSERT_EQ(r.Magic, decoder::kMagic);
        EXPECT_EQ(r.Sequence, q.Sequence);
        EXPECT_EQ(r.Code, c.code);
        EXPECT_STREQ(r.Reason, c.reason);
        if (c.code == decoder::Status::Ok) {
            EXPECT_EQ(r.Width, 6);
            EXPECT_EQ(r.Height, 4);
        }
    }
    close(pair[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Jobs that start their decoders at the same moment, while other threads open
// and close files, each get their own picture back, byte for byte.
// Kills every idle decoder and waits until each has really ended (a zombie
// waiting to be reaped, or gone): a killed process still runs until the
// kernel schedules its exit, which on a busy machine takes a while, and a
// request sent meanwhile would see it die as if the file had killed it.
void KillIdleDecoders() {
    const auto pids = decoder::IdleWorkerPids();
    for (pid_t pid : pids) kill(pid, SIGKILL);
    for (pid_t pid : pids) {
        const std::string stat = "/proc/" + std::to_string(pid) + "/stat";
        for (int wait = 0; wait < 1000; ++wait) {
            std::ifstream in(stat);
            std::string line;
            if (!std::getline(in, line)) break;  // reaped
            const auto close = line.rfind(')');
            if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z')
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
}

TEST(DecoderStart, ManyThreadsAtOnceGetTheirOwnPictures) {
    TempDir dir;
    struct Picture {
        std::string path;
        Dib expected;
    };
    std::vector<Picture> pictures;
    auto add = [&](const std::string& name, FREE_IMAGE_FORMAT fif, int w, int h, int bpp) {
        const std::string path =
            WritePicture(dir, name, fif, w, h, bpp, static_cast<unsigned>(pictures.size() + 1));
        pictures.push_back({path, Dib(FreeImage_Load(fif, path.c_str(), 0))});
        ASSERT_TRUE(pictures.back().expected) << name;
    };
    add("frame_10x10.png", FIF_PNG, 10, 10, 24);
    add("frame_6x6.png", FIF_PNG, 6, 6, 24);
    add("palette.png", FIF_PNG, 9, 5, 8);
    add("wide.bmp", FIF_BMP, 301, 17, 24);
    add("large.tif", FIF_TIFF, 900, 700, 24);

    constexpr int kThreads = 4;
    constexpr int kRounds = 30;
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::string firstFailure;
    std::mutex failureLock;
    // Opens and closes low descriptors all the time, as a batch job reading
    // its sources and writing its outputs does.
    std::thread churn([&] {
        while (!stop) {
            const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd >= 0) close(fd);
        }
    });
    for (int round = 0; round < kRounds; ++round) {
        // Every decoder dies between rounds, so the next round starts new ones
        // from several threads at once.
        KillIdleDecoders();
        std::vector<std::thread> jobs;
        for (int t = 0; t < kThreads; ++t) {
            jobs.emplace_back([&, t] {
                for (std::size_t i = 0; i < pictures.size(); ++i) {
                    const auto& p = pictures[(i + static_cast<std::size_t>(t)) % pictures.size()];
                    TSafeLoadResult r = SafeLoadDib(p.path);
                    Dib got(r.Dib);
                    if (!SamePixels(got.get(), p.expected.get())) {
                        std::lock_guard guard(failureLock);
                        if (failures++ == 0)
                            firstFailure =
                                p.path + ": " +
                                (r.Status.Detail.empty() ? "wrong pixels" : r.Status.Detail);
                    }
                }
            });
        }
        for (auto& j : jobs) j.join();
    }
    stop = true;
    churn.join();
    EXPECT_EQ(failures.load(), 0) << "first: " << firstFailure;
}

}  // namespace
}  // namespace pv

namespace pv {
namespace {

// A file that damages memory inside the image library must fail (or load)
// the same way whatever the decoder did before it: the warm process keeps no
// history that a forked child could inherit.
TEST(DecoderStart, AnOutcomeDoesNotDependOnThePreviousFiles) {
    const fs::path corpus = fs::path(PV_TESTDATA_DIR) / "damaged-images";
    if (!fs::exists(corpus)) GTEST_SKIP() << "no damaged-image corpus at " << corpus;
    TempDir dir;
    std::vector<std::string> before;
    // Paths of many lengths, so that whatever the warm process keeps per
    // request comes in many sizes.
    for (int length = 1; length <= 200; length += 12)
        before.push_back(WritePicture(dir,
                                      std::string(static_cast<std::size_t>(length), 'p') + ".png",
                                      FIF_PNG, 12, 7, 24, static_cast<unsigned>(length)));
    for (const auto& entry : fs::directory_iterator(corpus)) {
        if (entry.path().filename() == "README.md") continue;
        SCOPED_TRACE(entry.path().string());
        KillIdleDecoders();
        TSafeLoadResult fresh = SafeLoadDib(entry.path().string());
        Dib first(fresh.Dib);
        for (const auto& other : before) {
            Dib warmup(SafeLoadDib(other).Dib);
            ASSERT_TRUE(warmup);
            Dib missing(SafeLoadDib(other + ".missing").Dib);
            ASSERT_FALSE(missing);
        }
        {
            TSafeLoadResult again = SafeLoadDib(entry.path().string());
            Dib second(again.Dib);
            EXPECT_EQ(static_cast<bool>(first), static_cast<bool>(second)) << again.Status.Detail;
            EXPECT_EQ(fresh.Status.Code, again.Status.Code);
            EXPECT_EQ(fresh.Status.Detail, again.Status.Detail);
        }
    }
}

}  // namespace
}  // namespace pv
