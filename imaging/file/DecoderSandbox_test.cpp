// The decoder as a confinement: what code planted by a hostile picture would
// try, replies that lie, and reasons that carry control characters. The
// hostile acts and lies come from a test build of the decoder
// (photo-vantor-decoder-hostile), which decodes every other file as usual.
#include <FreeImage.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "imaging/file/DecodeClient.h"
#include "imaging/file/DecodeProtocol.h"
#include "imaging/file/FI_Image.h"
#include "imaging/file/SafeLoad.h"
#include "testsupport/core/StatusAssert.h"

namespace fs = std::filesystem;

namespace pv {
namespace {

struct DibDeleter {
    void operator()(FIBITMAP* d) const {
        if (d) FreeImage_Unload(d);
    }
};
using Dib = std::unique_ptr<FIBITMAP, DibDeleter>;

constexpr const char* kBadReply = "cannot read: bad reply from the image decoder";
constexpr const char* kForbidden = "decoder stopped: forbidden operation";

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void EndIdleDecoders() { decoder::StopIdleWorkers(); }

// Runs the decoders of this test from the hostile build, with a one-second
// CPU budget (three seconds of wall clock), in an environment that holds what
// must not reach them.
class HostileDecoder : public ::testing::Test {
protected:
    void SetUp() override {
        char templ[] = "/tmp/pv-sandbox-XXXXXX";
        dir_ = mkdtemp(templ);
        for (const char* name :
             {"PV_DECODER", "SSH_AUTH_SOCK", "DISPLAY", "DBUS_SESSION_BUS_ADDRESS"})
            if (const char* v = std::getenv(name)) saved_.emplace_back(name, v);
        setenv("PV_DECODER", PV_HOSTILE_DECODER, 1);
        setenv("SSH_AUTH_SOCK", "/tmp/agent-socket", 1);
        setenv("DISPLAY", ":42", 1);
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/tmp/bus", 1);
        EndIdleDecoders();
        decoder::SetCpuSeconds(1);

        Dib picture(FreeImage_Allocate(5, 3, 24));
        for (unsigned y = 0; y < 3; ++y)
            for (unsigned i = 0; i < 15; ++i)
                FreeImage_GetScanLine(picture.get(), static_cast<int>(y))[i] =
                    static_cast<BYTE>(y * 40 + i);
        good_ = File("good.png");
        ASSERT_TRUE(FreeImage_Save(FIF_PNG, picture.get(), good_.c_str(), 0));
    }
    void TearDown() override {
        for (const char* name :
             {"PV_DECODER", "SSH_AUTH_SOCK", "DISPLAY", "DBUS_SESSION_BUS_ADDRESS"})
            unsetenv(name);
        for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
        decoder::SetCpuSeconds(60);
        EndIdleDecoders();
        fs::remove_all(dir_);
    }

    std::string File(const std::string& name) const { return (dir_ / name).string(); }

    std::string Write(const std::string& name, const std::string& content) const {
        std::ofstream(File(name), std::ios::binary) << content;
        return File(name);
    }

    // The good picture still loads, with its pixels.
    void ExpectGoodPictureLoads() const {
        TSafeLoadResult r = SafeLoadDib(good_);
        Dib d(r.Dib);
        ASSERT_TRUE(d) << r.Status.Detail;
        EXPECT_EQ(FreeImage_GetWidth(d.get()), 5u);
        EXPECT_EQ(FreeImage_GetScanLine(d.get(), 2)[4], 84);
    }

    fs::path dir_;
    std::string good_;
    std::vector<std::pair<std::string, std::string>> saved_;
};

// A listening socket on the loopback interface that the decoder must not
// reach.
class Listener {
public:
    Listener() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd_, 4) == 0 &&
            getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size) == 0)
            port_ = ntohs(a.sin_port);
    }
    ~Listener() { close(fd_); }
    int Port() const { return port_; }
    bool Reached() const {
        const int c = accept(fd_, nullptr, nullptr);
        if (c >= 0) close(c);
        return c >= 0;
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

TEST_F(HostileDecoder, EveryHostileActEndsOnlyThatFile) {
    Listener listener;
    ASSERT_GT(listener.Port(), 0);
    const std::string written = File("written-by-decoder");
    const std::string forked = File("written-by-forked-child");
    struct Case {
        const char* name;
        std::string instruction;
        const char* reason;
        std::function<bool()> happened;  // the forbidden effect, if any
    } cases[] = {
        {"open a file for writing", "write-file " + written, kForbidden,
         [&] { return fs::exists(written); }},
        {"connect a socket", "connect " + std::to_string(listener.Port()), kForbidden,
         [&] { return listener.Reached(); }},
        {"start a process", "fork " + forked, kForbidden,
         [&] {
             std::this_thread::sleep_for(std::chrono::milliseconds(50));
             return fs::exists(forked);
         }},
        {"send two replies", "two-replies", kBadReply, nullptr},
        {"reply on the program's socket", "forge-on-program-socket", kBadReply, nullptr},
        {"cancel its alarm", "alarm-off", kForbidden, nullptr},
        {"kill the decoder", "kill-parent", kForbidden, nullptr},
        {"leave its session", "new-session", kForbidden, nullptr},
        {"make itself dumpable", "make-dumpable", kForbidden, nullptr},
        {"lift its CPU time limit", "raise-cpu-time", kForbidden, nullptr},
        {"lift its address-space ceiling", "raise-address-space",
         "refused: Operation not permitted", nullptr},
        {"write past a buffer", "overflow-buffer", "decoder crashed (signal 6)", nullptr},
        {"wait forever", "wait-forever", "decoder timed out", nullptr},
        {"spin forever", "spin-forever", "decoder timed out", nullptr},
    };
    ExpectGoodPictureLoads();
    const auto workers = decoder::IdleWorkerPids();
    ASSERT_EQ(workers.size(), 1u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto start = std::chrono::steady_clock::now();
        TSafeLoadResult r = SafeLoadDib(Write("hostile.png", "PVHOSTILE " + c.instruction));
        const auto took = std::chrono::steady_clock::now() - start;
        Dib d(r.Dib);
        EXPECT_FALSE(d);
        EXPECT_EQ(r.Status.Detail, c.reason);
        EXPECT_LT(took, std::chrono::seconds(6));
        if (c.happened) {
            EXPECT_FALSE(c.happened());
        }
        // The decoder process itself lives on and decodes the next picture.
        EXPECT_EQ(decoder::IdleWorkerPids(), workers);
        ExpectGoodPictureLoads();
    }
}

// The libraries may decode on threads of the child's own; none of them, nor
// the child, may start a process, whichever call it tries.
TEST_F(HostileDecoder, ThreadsRunButStartNoProcess) {
    const std::string fromThread = File("written-by-thread-child");
    const std::string fromClone3 = File("written-by-clone3-child");
    struct Case {
        const char* name;
        std::string instruction;
        const char* reason;  // empty: the act's picture loads
        std::string mustNotExist;
    } cases[] = {
        {"start a thread", "thread", "", ""},
        {"name its thread, as dav1d does", "name-thread", "", ""},
        {"start a process from a thread", "thread-fork " + fromThread, kForbidden, fromThread},
        {"start a process through clone3", "clone3 " + fromClone3,
         "refused: Function not implemented", fromClone3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TSafeLoadResult r = SafeLoadDib(Write("threads.png", "PVHOSTILE " + c.instruction));
        Dib d(r.Dib);
        EXPECT_EQ(static_cast<bool>(d), std::string(c.reason).empty());
        EXPECT_EQ(r.Status.Detail, c.reason);
        if (!c.mustNotExist.empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            EXPECT_FALSE(fs::exists(c.mustNotExist));
        }
        ExpectGoodPictureLoads();
    }
}

// Reads the lines of /proc/PID/status into "Name: value" pairs.
std::string StatusField(pid_t pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(field + ":", 0) == 0) {
            std::string value = line.substr(field.size() + 1);
            value.erase(0, value.find_first_not_of(" \t"));
            return value;
        }
    return {};
}

std::vector<pid_t> Children(pid_t pid) {
    std::vector<pid_t> out;
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    for (pid_t child; in >> child;) out.push_back(child);
    return out;
}

// Whether this system lets an unprivileged process make the namespaces the
// decoder asks for.
bool NamespacesAvailable() {
    const pid_t probe = fork();
    if (probe == 0)
        _exit(unshare(CLONE_NEWUSER | CLONE_NEWNET | CLONE_NEWIPC | CLONE_NEWPID) == 0 ? 0 : 1);
    int status = 0;
    waitpid(probe, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string Link(const std::string& path) {
    std::error_code error;
    return fs::read_symlink(path, error).string();
}

TEST_F(HostileDecoder, TheChildThatDecodesIsConfined) {
    ExpectGoodPictureLoads();
    const auto workers = decoder::IdleWorkerPids();
    ASSERT_EQ(workers.size(), 1u);
    const std::string hostile = Write("waits.png", "PVHOSTILE wait-forever");
    auto pending = std::async(std::launch::async, [&] { return SafeLoadDib(hostile); });

    // The decoder, the process that runs its request loop (the same one
    // without namespaces), and the child decoding the file.
    const pid_t decoderPid = workers[0];
    pid_t child = 0;
    for (int i = 0; i < 400 && child == 0; ++i) {
        for (pid_t c : Children(decoderPid)) {
            const auto grandchildren = Children(c);
            const pid_t candidate = grandchildren.empty() ? c : grandchildren[0];
            // Found once it confined itself; before that it is still opening
            // the picture.
            if (StatusField(candidate, "Seccomp") == "2") child = candidate;
        }
        if (child == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_GT(child, 0);
    const std::string proc = "/proc/" + std::to_string(child);
    EXPECT_EQ(StatusField(child, "NoNewPrivs"), "1");
    EXPECT_NE(getsid(child), getsid(0));
    EXPECT_NE(getpgid(child), getpgid(0));
    EXPECT_EQ(getpgid(child), child);

    const std::string environment = ReadText(proc + "/environ");
    for (const char* name :
         {"SSH_AUTH_SOCK=", "DISPLAY=", "DBUS_SESSION_BUS_ADDRESS=", "PV_DECODER="})
        EXPECT_EQ(environment.find(name), std::string::npos) << name;
    EXPECT_NE(environment.find("GLIBC_TUNABLES="), std::string::npos);

    // The standard three on /dev/null, the picture, the buffer and the
    // report channel: no socket to the program, nothing inherited.
    std::vector<std::string> targets;
    for (const auto& e : fs::directory_iterator(proc + "/fd")) targets.push_back(Link(e.path()));
    std::sort(targets.begin(), targets.end());
    EXPECT_EQ(targets.size(), 6u);
    EXPECT_EQ(std::count(targets.begin(), targets.end(), "/dev/null"), 3);
    EXPECT_EQ(std::count(targets.begin(), targets.end(), hostile), 1);
    EXPECT_EQ(std::count_if(targets.begin(), targets.end(),
                            [](const std::string& t) { return t.rfind("/memfd:", 0) == 0; }),
              1);
    EXPECT_EQ(std::count_if(targets.begin(), targets.end(),
                            [](const std::string& t) { return t.rfind("socket:", 0) == 0; }),
              1);

    if (NamespacesAvailable()) {
        EXPECT_NE(Link(proc + "/ns/net"), Link("/proc/self/ns/net"));
        EXPECT_NE(Link(proc + "/ns/pid"), Link("/proc/self/ns/pid"));
        EXPECT_NE(Link(proc + "/ns/user"), Link("/proc/self/ns/user"));
    }

    TSafeLoadResult r = pending.get();
    Dib d(r.Dib);
    EXPECT_FALSE(d);
    EXPECT_EQ(r.Status.Detail, "decoder timed out");
    EXPECT_EQ(kill(child, 0), -1);  // killed with its group, and reaped
    ExpectGoodPictureLoads();
}

// Whether the decoder's children can be given an empty root here: a mount
// namespace of their own, made inside the user namespace the decoder makes
// (or by the system's administrator when it runs as one).
bool EmptyRootAvailable() {
    const pid_t probe = fork();
    if (probe == 0) {
        unshare(CLONE_NEWUSER | CLONE_NEWNET | CLONE_NEWIPC | CLONE_NEWPID);
        _exit(unshare(CLONE_NEWNS) == 0 &&
                      mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                      mount("pv-probe", "/tmp", "tmpfs", 0, "size=4k") == 0
                  ? 0
                  : 1);
    }
    int status = 0;
    waitpid(probe, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The child's root is empty: a path it names, through the calls the filter
// lets through for open descriptors, finds nothing, its own picture's folder
// included.
TEST_F(HostileDecoder, NoPathNamesAnythingToTheChild) {
    if (!EmptyRootAvailable())
        GTEST_SKIP() << "this system gives an unprivileged process no user and mount namespaces: "
                        "the decoder's children keep the real root, confined by the filter alone";
    struct Case {
        const char* name;
        std::string instruction;
    } cases[] = {
        {"stat /etc/passwd", "stat-path /etc/passwd"},
        {"statx /etc/passwd", "statx-path /etc/passwd"},
        {"stat the folder of its own picture", "stat-path " + dir_.string()},
        {"statx the program's folder", "statx-path /proc/self/cwd"},
        {"stat a relative path", "stat-path ../../../../../etc/passwd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TSafeLoadResult r = SafeLoadDib(Write("stat.png", "PVHOSTILE " + c.instruction));
        Dib d(r.Dib);
        EXPECT_FALSE(d) << "the child learnt the file's status";
        EXPECT_EQ(r.Status.Detail, "refused: No such file or directory");
    }
    ExpectGoodPictureLoads();
}

// A decode and the reading of its metadata share one deadline, which ends
// before the program stops waiting: a slow decode followed by a reader that
// hangs still brings the picture back, without its metadata.
TEST_F(HostileDecoder, ASlowDecodeAndAHangingReaderStillBringThePicture) {
    // Six seconds of CPU: thirteen of wall clock for the request, twenty-two
    // of waiting in the program. The decode takes ten of them.
    decoder::SetCpuSeconds(6);
    TSafeLoadResult r = SafeLoadDib(Write("slow#metadata-wait.png", "PVHOSTILE sleep 10000"));
    Dib d(r.Dib);
    ASSERT_TRUE(d) << r.Status.Detail;
    EXPECT_EQ(FreeImage_GetWidth(d.get()), 1u);
    ASSERT_EQ(r.Metadata.Warnings.size(), 1u);
    EXPECT_EQ(r.Metadata.Warnings[0], "metadata unreadable (reader timed out): ignored");
}

// The decoder ends its child as soon as the program's end of the socket
// closes (the program ended, or gave up on it), and ends itself: nothing
// decodes on for minutes for nobody.
TEST_F(HostileDecoder, ClosingTheProgramsEndEndsTheChildAtOnce) {
    const std::string hostile = Write("spins.png", "PVHOSTILE spin-forever");
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
    std::string reason;
    const pid_t decoderPid = decoder::StartDecoderProcess(pair[1], reason);
    close(pair[1]);
    ASSERT_GT(decoderPid, 0) << reason;

    decoder::Request q;
    q.MaxSide = 1000;
    q.MaxPixels = 1000000;
    q.CpuSeconds = 60;  // two minutes of wall clock
    q.PathLength = static_cast<std::uint32_t>(hostile.size());
    q.Sequence = 1;
    std::string message(reinterpret_cast<const char*>(&q), sizeof q);
    message += hostile;
    const int buffer = memfd_create("pv-test-buffer", MFD_CLOEXEC);
    ASSERT_GE(buffer, 0);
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
    ASSERT_EQ(sendmsg(pair[0], &m, MSG_NOSIGNAL), static_cast<ssize_t>(message.size()));
    close(buffer);

    // The child that spins, once it confined itself.
    pid_t child = 0;
    for (int i = 0; i < 2000 && child == 0; ++i) {
        for (pid_t p : Children(decoderPid)) {
            const auto grandchildren = Children(p);
            const pid_t candidate = grandchildren.empty() ? p : grandchildren[0];
            if (StatusField(candidate, "Seccomp") == "2") child = candidate;
        }
        if (child == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_GT(child, 0);

    close(pair[0]);
    // Gone when it is no more, or only a zombie its parent has yet to reap.
    const auto gone = [](pid_t pid) {
        const std::string state = StatusField(pid, "State");
        return state.empty() || state[0] == 'Z';
    };
    bool childGone = false, decoderGone = false;
    for (int i = 0; i < 600 && !(childGone && decoderGone); ++i) {
        childGone = gone(child);
        decoderGone = waitpid(decoderPid, nullptr, WNOHANG) == decoderPid;
        if (!(childGone && decoderGone)) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(childGone) << "the child still decodes for nobody";
    EXPECT_TRUE(decoderGone) << "the decoder still runs";
    if (!decoderGone) {
        kill(decoderPid, SIGKILL);
        waitpid(decoderPid, nullptr, 0);
    }
}

// Every check the program makes of a reply, one row each: with any check
// gone, its row loads a picture or fails for another reason.
TEST_F(HostileDecoder, RepliesThatLieAreRefused) {
    struct Case {
        const char* name;
        std::string reply;  // WIDTH HEIGHT BPP PALETTE TRANSPARENCY PITCH OFFSET BUFFER-BYTES
        std::string reason;
    } cases[] = {
        {"a truthful reply", "4 4 24 0 0 12 0 48", ""},
        {"a truthful palette picture", "4 4 8 16 2 4 66 82", ""},
        {"pitch too large", "4 4 24 0 0 77 0 400", kBadReply},
        {"pitch too small", "4 4 24 0 0 11 0 400", kBadReply},
        {"rows not after palette and transparency", "4 4 8 16 0 4 60 400", kBadReply},
        {"palette on a deep picture", "4 4 24 2 0 12 8 400", kBadReply},
        {"palette too long", "4 4 8 257 0 4 1028 2000", kBadReply},
        {"transparency table too long", "4 4 8 0 257 4 257 2000", kBadReply},
        {"a depth the program does not know", "4 4 12 0 0 8 0 400", kBadReply},
        {"no width", "0 4 24 0 0 12 0 400", kBadReply},
        {"negative height", "4 -1 24 0 0 12 0 400", kBadReply},
        {"rows past the end of the buffer", "4 4 24 0 0 12 0 47", kBadReply},
        {"larger than the limits", "70000 1 24 0 0 210000 0 210000",
         "image too large (70000 \u00d7 1)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TSafeLoadResult r = SafeLoadDib(Write("lie.png", "PVHOSTILE reply " + c.reply));
        Dib d(r.Dib);
        EXPECT_EQ(static_cast<bool>(d), c.reason.empty());
        EXPECT_EQ(r.Status.Detail, c.reason);
        ExpectGoodPictureLoads();
    }
}

// A camera raw file's preview is asked for with a request of its own kind,
// decoded by the same confined child and checked like any picture: every
// lie, hostile act and crash of a preview request ends that request alone,
// with the same reason, and the decoder goes on. A preview is a 24-bit
// picture: a palette picture, however truthful, is no preview.
TEST_F(HostileDecoder, PreviewRequestsAreConfinedAndCheckedAsDecodesAre) {
    struct Case {
        const char* name;
        std::string instruction;
        std::string reason;  // empty: the preview arrives
    } cases[] = {
        {"a truthful reply", "reply 4 4 24 0 0 12 0 48", ""},
        {"a truthful palette picture", "reply 4 4 8 16 2 4 66 82", kBadReply},
        {"pitch too small", "reply 4 4 24 0 0 11 0 400", kBadReply},
        {"rows past the end of the buffer", "reply 4 4 24 0 0 12 0 47", kBadReply},
        {"no width", "reply 0 4 24 0 0 12 0 400", kBadReply},
        {"larger than the limits", "reply 70000 1 24 0 0 210000 0 210000",
         "image too large (70000 \u00d7 1)"},
        {"open a file for writing", "write-file " + File("written-by-decoder"), kForbidden},
        {"send two replies", "two-replies", kBadReply},
        {"write past a buffer", "overflow-buffer", "decoder crashed (signal 6)"},
        {"spin forever", "spin-forever", "decoder timed out"},
    };
    ExpectGoodPictureLoads();
    const auto workers = decoder::IdleWorkerPids();
    ASSERT_EQ(workers.size(), 1u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TBitmap32 preview;
        const TStatus status = decoder::DecodeRawPreview(
            Write("hostile.dng", "PVHOSTILE " + c.instruction), 256, ImageLimits(), preview);
        const bool ok = status.Ok();
        EXPECT_EQ(ok, c.reason.empty());
        EXPECT_EQ(status.Detail, c.reason);
        EXPECT_EQ(preview.Empty(), !ok);
        if (ok) {
            EXPECT_EQ(preview.Width(), 4);
            EXPECT_EQ(preview.Height(), 4);
        }
        EXPECT_FALSE(fs::exists(File("written-by-decoder")));
        EXPECT_EQ(decoder::IdleWorkerPids(), workers);
        ExpectGoodPictureLoads();
    }
}

// The child reads a picture's metadata after it reported the picture: when
// that reading crashes or runs out of time the picture still loads, without
// metadata and with a warning; a metadata report that lies about where its
// blocks are (past the buffer, over the rows), their sizes (over a cap) or the
// orientation, or comes twice, refuses the whole reply.
TEST_F(HostileDecoder, MetadataReadingThatFailsNeverCostsThePicture) {
    struct Case {
        const char* act;
        const char* reason;   // empty: the picture loads
        const char* warning;  // the warning it loads with
    } cases[] = {
        {"crash", "", "metadata unreadable (reader crashed): ignored"},
        {"spin", "", "metadata unreadable (reader timed out): ignored"},
        {"outside", kBadReply, ""},
        {"orientation", kBadReply, ""},
        {"no-orientation", kBadReply, ""},
        {"over-rows", kBadReply, ""},
        {"exif-cap", kBadReply, ""},
        {"xmp-cap", kBadReply, ""},
        {"icc-cap", kBadReply, ""},
        {"twice", kBadReply, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.act);
        const std::string path = File(std::string("x#metadata-") + c.act + ".png");
        fs::copy_file(good_, path, fs::copy_options::overwrite_existing);
        TSafeLoadResult r = SafeLoadDib(path);
        Dib d(r.Dib);
        EXPECT_EQ(r.Status.Detail, c.reason);
        ASSERT_EQ(static_cast<bool>(d), std::string(c.reason).empty());
        if (d) {
            EXPECT_EQ(FreeImage_GetWidth(d.get()), 5u);
            EXPECT_EQ(FreeImage_GetScanLine(d.get(), 2)[4], 84);
            EXPECT_TRUE(r.Metadata.Empty());
            EXPECT_EQ(r.Metadata.Orientation, 1);
            ASSERT_EQ(r.Metadata.Warnings.size(), 1u);
            EXPECT_EQ(r.Metadata.Warnings[0], c.warning);
        }
        ExpectGoodPictureLoads();
    }
}

// Lies told by the decoder process itself: the process is retired, and a new
// one takes the next picture. A second reply or other bytes after a genuine
// reply leave that reply standing; the process is retired before its next
// request (or, for a reply that came late, by the stale sequence number of
// what answers it) and the next picture goes to a new one.
TEST_F(HostileDecoder, RepliesOutOfStepRetireTheDecoder) {
    struct Case {
        const char* lie;
        bool loads;
    } cases[] = {
        {"short", false}, {"sequence", false}, {"magic", false}, {"twice", true}, {"junk", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lie);
        ExpectGoodPictureLoads();
        const auto before = decoder::IdleWorkerPids();
        ASSERT_EQ(before.size(), 1u);
        const std::string path = File(std::string("x#parent-") + c.lie + ".png");
        fs::copy_file(good_, path, fs::copy_options::overwrite_existing);
        TSafeLoadResult r = SafeLoadDib(path);
        Dib d(r.Dib);
        EXPECT_EQ(static_cast<bool>(d), c.loads);
        EXPECT_EQ(r.Status.Detail, c.loads ? "" : kBadReply);
        if (!c.loads) {
            EXPECT_TRUE(decoder::IdleWorkerPids().empty());
        } else {
            // What follows the reply is on its way; the next request finds it.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ExpectGoodPictureLoads();
        const auto after = decoder::IdleWorkerPids();
        ASSERT_EQ(after.size(), 1u);
        EXPECT_NE(after[0], before[0]);
    }
}

TEST_F(HostileDecoder, ControlCharactersNeverReachTheReason) {
    struct Case {
        std::string message;
        std::string reason;
    } cases[] = {
        {"cannot read: \x1b[2J\x1b]0;title\x07gone", "cannot read: [2J ]0;title gone"},
        {"line\r\nbreak\ttab\x7f", "line break tab"},
        {"C1 \xc2\x9b"
         "31m and \xc2\x85 next",
         "C1 31m and  next"},
        {"raw \x9b byte", "raw ? byte"},
        {"caf\xc3\xa9 \xe2\x80\x94 ok", "caf\xc3\xa9 \xe2\x80\x94 ok"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        TSafeLoadResult r = SafeLoadDib(Write("message.png", "PVHOSTILE message " + c.message));
        Dib d(r.Dib);
        EXPECT_FALSE(d);
        EXPECT_EQ(r.Status.Detail, c.reason);
    }
}

// Writes a small sample of every format the library can both write and read
// back (all but the read-only ones). In a child process: some of the
// library's writers leak, and that is not what is tested here.
void WriteEveryFormat(const fs::path& dir) {
    const pid_t writer = fork();
    if (writer != 0) {
        int status = 0;
        waitpid(writer, &status, 0);
        return;
    }
    for (int i = 0; i < FreeImage_GetFIFCount(); ++i) {
        const auto fif = static_cast<FREE_IMAGE_FORMAT>(i);
        if (!FreeImage_FIFSupportsReading(fif) || !FreeImage_FIFSupportsWriting(fif)) continue;
        FIBITMAP* source = nullptr;
        for (int bpp : {24, 8, 32, 1}) {
            if (!FreeImage_FIFSupportsExportBPP(fif, bpp)) continue;
            source = FreeImage_Allocate(9, 7, bpp);
            break;
        }
        if (!source && FreeImage_FIFSupportsExportType(fif, FIT_RGBF))
            source = FreeImage_AllocateT(FIT_RGBF, 9, 7);
        if (!source && FreeImage_FIFSupportsExportType(fif, FIT_FLOAT))
            source = FreeImage_AllocateT(FIT_FLOAT, 9, 7);
        if (!source) continue;
        const std::string extensions = FreeImage_GetFIFExtensionList(fif);
        const std::string path =
            (dir / ("sample." + extensions.substr(0, extensions.find(',')))).string();
        FIBITMAP* back = FreeImage_Save(fif, source, path.c_str(), 0)
                             ? FreeImage_Load(fif, path.c_str(), 0)
                             : nullptr;
        if (back)
            FreeImage_Unload(back);
        else
            fs::remove(path);
        FreeImage_Unload(source);
    }
    _exit(0);
}

// Every loader runs inside the confinement: each format the library can
// write comes back from the real decoder at its size.
TEST(DecoderConfinement, EveryWritableFormatStillLoads) {
    char templ[] = "/tmp/pv-formats-XXXXXX";
    const fs::path dir = mkdtemp(templ);
    WriteEveryFormat(dir);
    int formats = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        SCOPED_TRACE(entry.path().filename().string());
        ++formats;
        TSafeLoadResult r = SafeLoadDib(entry.path().string());
        Dib ours(r.Dib);
        if (!ours) {
            ADD_FAILURE() << r.Status.Detail;
            continue;
        }
        EXPECT_EQ(FreeImage_GetWidth(ours.get()), 9u);
        EXPECT_EQ(FreeImage_GetHeight(ours.get()), 7u);
    }
    fs::remove_all(dir);
    EXPECT_GE(formats, 15);
}

}  // namespace
}  // namespace pv

namespace pv {
namespace {

// One metadata job through the program's path; false with the reason when
// it failed.
struct TJobRun {
    bool Ok = false;
    std::string Reason;
    std::string Output;
    decoder::TJobServedBy By;
};
TJobRun RunJob(const std::string& input) {
    TJobRun run;
    std::vector<std::uint8_t> output;
    const TStatus status = decoder::RunConfinedMetadataJob(
        wire::TJobKind::ReadJpeg,
        {reinterpret_cast<const std::uint8_t*>(input.data()), input.size()}, output, &run.By);
    run.Ok = status.Ok();
    run.Reason = status.Detail;
    if (!run.Ok) EXPECT_EQ(status.Code, TStatusCode::CannotRead);
    run.Output.assign(output.begin(), output.end());
    return run;
}

// A decoder keeps one metadata child for job after job; a job that crashes
// it, hangs it, makes it break the filter or answer out of step fails alone
// (with its reason), the decoder lives on, and the next job is answered by a
// new child of the same decoder.
TEST_F(HostileDecoder, MetadataJobsShareOneChildAndAFailingJobFailsAlone) {
    struct Case {
        std::string act;
        const char* reason;
    } cases[] = {
        {"crash", "decoder crashed (signal 6)"},
        {"wait", "decoder timed out"},
        {"spin", "decoder timed out"},
        {"hang-up", "decoder crashed (signal 9)"},
        {"write-file " + File("written-by-the-metadata-child"), kForbidden},
        {"over-cap", "bad reply from the image decoder"},
        {"wrong-sequence", "bad reply from the image decoder"},
        {"short-answer", "decoder timed out"},
        {"twice", "bad reply from the image decoder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.act);
        // Several jobs in a row: one decoder, one child.
        const TJobRun first = RunJob("");
        ASSERT_TRUE(first.Ok) << first.Reason;
        EXPECT_FALSE(first.Output.empty());
        EXPECT_GT(first.By.Decoder, 0);
        EXPECT_GE(first.By.Child, 1u);
        for (int i = 0; i < 4; ++i) {
            const TJobRun again = RunJob("");
            ASSERT_TRUE(again.Ok) << again.Reason;
            EXPECT_EQ(again.Output, first.Output);
            EXPECT_EQ(again.By.Decoder, first.By.Decoder);
            EXPECT_EQ(again.By.Child, first.By.Child) << "a new child for job " << i;
        }

        const TJobRun hostile = RunJob("PVHOSTILE-JOB " + c.act);
        EXPECT_FALSE(hostile.Ok) << hostile.Output;
        EXPECT_EQ(hostile.Reason, c.reason);
        EXPECT_TRUE(hostile.Output.empty());
        EXPECT_EQ(hostile.By.Decoder, first.By.Decoder);
        EXPECT_EQ(hostile.By.Child, first.By.Child);

        const TJobRun next = RunJob("");
        ASSERT_TRUE(next.Ok) << next.Reason;
        EXPECT_EQ(next.Output, first.Output);
        EXPECT_EQ(next.By.Decoder, first.By.Decoder) << "the decoder itself was replaced";
        EXPECT_EQ(next.By.Child, first.By.Child + 1);
        const TJobRun after = RunJob("");
        ASSERT_TRUE(after.Ok) << after.Reason;
        EXPECT_EQ(after.By.Child, next.By.Child);
    }
    EXPECT_FALSE(fs::exists(File("written-by-the-metadata-child")));
    ExpectGoodPictureLoads();
}

// The long-lived metadata child is confined as a decoding child is: no path
// names anything to it, and it keeps serving after such a job.
TEST_F(HostileDecoder, NoPathNamesAnythingToTheMetadataChild) {
    if (!EmptyRootAvailable())
        GTEST_SKIP() << "this system gives an unprivileged process no user and mount namespaces";
    const TJobRun first = RunJob("");
    ASSERT_TRUE(first.Ok) << first.Reason;
    for (const std::string& path :
         {std::string("/etc/passwd"), std::string("/proc/self/cwd"), dir_.string()}) {
        SCOPED_TRACE(path);
        const TJobRun stat = RunJob("PVHOSTILE-JOB stat-path " + path);
        ASSERT_TRUE(stat.Ok) << stat.Reason;
        EXPECT_EQ(stat.Output, "refused: No such file or directory");
        EXPECT_EQ(stat.By.Child, first.By.Child);
    }
    const TJobRun after = RunJob("");
    ASSERT_TRUE(after.Ok) << after.Reason;
    EXPECT_EQ(after.By.Child, first.By.Child);
}

// Through the public path: a JPEG whose EXIF block kills the metadata child
// loads without its EXIF, with a warning; the next photograph's EXIF is read
// by a new child (and its picture turned upright as that block says).
TEST_F(HostileDecoder, AJpegWhoseMetadataKillsTheChildStillLoads) {
    TFI_Image plain;
    std::vector<std::uint32_t> pixels(24 * 16, 0xFF3366CCu);
    ASSERT_TRUE(plain.AssignPixels(24, 16, pixels.data(), 0));
    ASSERT_TRUE(test::Succeeded(plain.SaveToFile(File("plain.jpg"), FormatJPEG, 90)));
    const std::string bytes = ReadText(File("plain.jpg"));
    const auto withExif = [&](const std::string& name, const std::string& tiff) {
        const std::string body = std::string("Exif\0\0", 6) + tiff;
        std::vector<std::uint8_t> file(bytes.begin(), bytes.end());
        std::vector<std::uint8_t> segment = {0xFF, 0xE1,
                                             static_cast<std::uint8_t>((body.size() + 2) >> 8),
                                             static_cast<std::uint8_t>(body.size() + 2)};
        segment.insert(segment.end(), body.begin(), body.end());
        EXPECT_TRUE(InsertJpegSegments(file, segment));
        Write(name, std::string(file.begin(), file.end()));
        return File(name);
    };
    // A big-endian TIFF block whose one directory says orientation 6.
    const std::string turned("MM\0\x2A\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\x06\0\0\0\0\0\0",
                             26);
    const std::string hostile = withExif("hostile.jpg", "PVHOSTILE-JOB crash");
    const std::string good = withExif("turned.jpg", turned);

    TFI_Image image;
    ASSERT_TRUE(test::Succeeded(image.LoadFromFile(good)));
    EXPECT_TRUE(image.Metadata().Warnings.empty());
    EXPECT_FALSE(image.Metadata().Exif.empty());
    EXPECT_EQ(image.Width(), 16) << "not turned upright as its EXIF block says";
    ASSERT_TRUE(test::Succeeded(image.LoadFromFile(hostile)));
    EXPECT_EQ(image.Width(), 24);
    EXPECT_EQ(image.Height(), 16);
    EXPECT_TRUE(image.Metadata().Exif.empty());
    EXPECT_EQ(image.Metadata().Orientation, 1);
    ASSERT_FALSE(image.Metadata().Warnings.empty());
    EXPECT_EQ(image.Metadata().Warnings.back(),
              "EXIF and XMP unreadable (decoder crashed (signal 6)): ignored");
    TFI_Image next;
    ASSERT_TRUE(test::Succeeded(next.LoadFromFile(good)));
    EXPECT_EQ(next.Width(), 16);
    EXPECT_TRUE(next.Metadata().Warnings.empty());
    EXPECT_FALSE(next.Metadata().Exif.empty());
}

}  // namespace
}  // namespace pv
