#include "imaging/DecodeClient.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

extern char** environ;

namespace pv::decoder {

namespace {

std::atomic<unsigned> gCpuSeconds{60};
std::atomic<unsigned> gWallSeconds{120};

std::string ExecutableFolder() {
    char buffer[4096];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return {};
    std::string path(buffer, static_cast<std::size_t>(n));
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool IsExecutable(const std::string& path) { return !path.empty() && access(path.c_str(), X_OK) == 0; }

// One running decoder process and its end of the socket pair.
class TWorker {
public:
    ~TWorker() { Stop(); }

    bool Running() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }

    bool Start(std::string& reason) {
        const std::string program = DecoderPath();
        if (!IsExecutable(program)) {
            reason = "cannot read: image decoder not found (" + program + ")";
            return false;
        }
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
            reason = std::string("cannot read: ") + std::strerror(errno);
            return false;
        }
        // The child's end must not already be descriptor 3, or dup2 would keep
        // its close-on-exec flag.
        const int childEnd = fcntl(pair[1], F_DUPFD_CLOEXEC, 10);
        close(pair[1]);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, childEnd, 3);
        // The loaders' own chatter (libtiff warnings and the like) is not ours
        // to show.
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const std::string limit = "4096";
        char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("--address-space-mb"),
                        const_cast<char*>(limit.c_str()), nullptr};
        pid_t pid = -1;
        const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        close(childEnd);
        if (rc != 0) {
            close(pair[0]);
            reason = std::string("cannot read: cannot start the image decoder: ") + std::strerror(rc);
            return false;
        }
        pid_ = pid;
        socket_ = pair[0];
        return true;
    }

    void Stop() {
        if (socket_ >= 0) close(socket_);
        socket_ = -1;
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }

    // Ends the process after a failed exchange and tells why it ended.
    std::string Reap(const char* fallback) {
        if (socket_ >= 0) close(socket_);
        socket_ = -1;
        std::string why = fallback;
        if (pid_ > 0) {
            int status = 0;
            pid_t done = waitpid(pid_, &status, WNOHANG);
            if (done == 0) {
                // Give a dying process a moment to be reaped with its real cause.
                for (int i = 0; i < 50 && done == 0; ++i) {
                    usleep(2000);
                    done = waitpid(pid_, &status, WNOHANG);
                }
                if (done == 0) {
                    kill(pid_, SIGKILL);
                    waitpid(pid_, &status, 0);
                }
            }
            if (WIFSIGNALED(status))
                why = "decoder crashed (signal " + std::to_string(WTERMSIG(status)) + ")";
            else if (WIFEXITED(status))
                why = "decoder ended (status " + std::to_string(WEXITSTATUS(status)) + ")";
        }
        pid_ = -1;
        return why;
    }

    bool Send(const std::string& path, const TImageLimits& limits) {
        Request q;
        q.MaxSide = limits.MaxSide;
        q.MaxPixels = limits.MaxPixels;
        q.CpuSeconds = gCpuSeconds.load();
        q.PathLength = static_cast<std::uint32_t>(path.size());
        std::string message(reinterpret_cast<const char*>(&q), sizeof q);
        message += path;
        return send(socket_, message.data(), message.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(message.size());
    }

    // Waits for the reply; false with a reason when the process died or hung.
    bool Receive(Reply& reply, int& fd, std::string& reason) {
        fd = -1;
        pollfd p{socket_, POLLIN, 0};
        const int wait = poll(&p, 1, static_cast<int>(gWallSeconds.load() * 1000));
        if (wait == 0) {
            reason = Reap("decoder timed out");
            if (reason.rfind("decoder crashed", 0) == 0) reason = "decoder timed out";
            return false;
        }
        iovec io{&reply, sizeof reply};
        msghdr msg{};
        msg.msg_iov = &io;
        msg.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        ssize_t n;
        do {
            n = recvmsg(socket_, &msg, MSG_CMSG_CLOEXEC);
        } while (n < 0 && errno == EINTR);
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS &&
                c->cmsg_len == CMSG_LEN(sizeof(int)))
                std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
        }
        if (n != static_cast<ssize_t>(sizeof reply) || (msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) ||
            reply.Magic != kMagic) {
            if (fd >= 0) close(fd);
            fd = -1;
            reason = Reap(n == 0 ? "decoder ended" : "cannot read: bad reply from the image decoder");
            return false;
        }
        return true;
    }

private:
    pid_t pid_ = -1;
    int socket_ = -1;
};

std::mutex gPoolMutex;
std::vector<std::unique_ptr<TWorker>>& Pool() {
    static auto* pool = new std::vector<std::unique_ptr<TWorker>>();  // lives to the end
    return *pool;
}

std::unique_ptr<TWorker> Borrow() {
    std::lock_guard lock(gPoolMutex);
    auto& pool = Pool();
    if (pool.empty()) return std::make_unique<TWorker>();
    auto w = std::move(pool.back());
    pool.pop_back();
    return w;
}

void GiveBack(std::unique_ptr<TWorker> w) {
    if (!w->Running()) return;
    std::lock_guard lock(gPoolMutex);
    Pool().push_back(std::move(w));
}

std::uint64_t RowBytes(std::int32_t width, std::int32_t bpp) {
    return (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(bpp) + 7) / 8;
}

// The reply must describe exactly what the memfd holds, within the limits.
bool Plausible(const Reply& r, int fd, const TImageLimits& limits, std::string& reason) {
    const int bpp = r.BitsPerPixel;
    if (!(bpp == 1 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32) ||
        r.Width <= 0 || r.Height <= 0 || r.PaletteCount > 256 || r.TransparencyCount > 256 ||
        (bpp > 8 && (r.PaletteCount || r.TransparencyCount)) || r.Pitch < RowBytes(r.Width, bpp) ||
        r.Pitch > RowBytes(r.Width, bpp) + 64 ||
        r.PixelOffset != r.PaletteCount * 4ull + r.TransparencyCount) {
        reason = "cannot read: bad reply from the image decoder";
        return false;
    }
    if (!WithinLimits(static_cast<std::uint64_t>(r.Width), static_cast<std::uint64_t>(r.Height), limits)) {
        reason = TooLargeReason(static_cast<std::uint64_t>(r.Width), static_cast<std::uint64_t>(r.Height));
        return false;
    }
    struct stat st {};
    const std::uint64_t need = r.PixelOffset + r.Pitch * static_cast<std::uint64_t>(r.Height);
    if (fd < 0 || fstat(fd, &st) != 0 || static_cast<std::uint64_t>(st.st_size) != need) {
        reason = "cannot read: bad reply from the image decoder";
        return false;
    }
    const int seals = fcntl(fd, F_GET_SEALS);
    if (seals < 0 || !(seals & F_SEAL_WRITE) || !(seals & F_SEAL_SHRINK)) {
        reason = "cannot read: bad reply from the image decoder";
        return false;
    }
    return true;
}

}  // namespace

TDecodedImage::TDecodedImage(TDecodedImage&& other) noexcept : Header(other.Header), Fd(other.Fd) {
    other.Fd = -1;
}

TDecodedImage& TDecodedImage::operator=(TDecodedImage&& other) noexcept {
    if (this != &other) {
        if (Fd >= 0) close(Fd);
        Header = other.Header;
        Fd = other.Fd;
        other.Fd = -1;
    }
    return *this;
}

TDecodedImage::~TDecodedImage() {
    if (Fd >= 0) close(Fd);
}

bool TDecodedImage::Read(void* target, std::uint64_t size, std::uint64_t offset) const {
    auto* p = static_cast<char*>(target);
    while (size > 0) {
        const ssize_t n = pread(Fd, p, size, static_cast<off_t>(offset));
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            return false;
        }
        p += n;
        size -= static_cast<std::uint64_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

std::string DecoderPath() {
    if (const char* env = std::getenv("PV_DECODER"); env && *env) return env;
    const std::string beside = ExecutableFolder() + "/photo-vantor-decoder";
    if (IsExecutable(beside)) return beside;
#ifdef PV_INSTALL_BINDIR
    return std::string(PV_INSTALL_BINDIR) + "/photo-vantor-decoder";
#else
    return beside;
#endif
}

std::vector<pid_t> IdleWorkerPids() {
    std::lock_guard lock(gPoolMutex);
    std::vector<pid_t> pids;
    for (const auto& w : Pool())
        if (w->Running()) pids.push_back(w->Pid());
    return pids;
}

void SetTimeouts(unsigned cpuSeconds, unsigned wallSeconds) {
    gCpuSeconds = cpuSeconds;
    gWallSeconds = wallSeconds;
}

TDecodeOutcome Decode(const std::string& path, const TImageLimits& limits) {
    TDecodeOutcome out;
    if (path.empty() || path.size() > kMaxPath) {
        out.Reason = "cannot read: bad file name";
        return out;
    }
    auto worker = Borrow();
    Reply reply;
    int fd = -1;
    // A process that died while idle fails its first send; one fresh start is
    // enough to tell that from a file that kills every decoder.
    bool exchanged = false;
    for (int attempt = 0; attempt < 2 && !exchanged; ++attempt) {
        if (!worker->Running() && !worker->Start(out.Reason)) return out;
        if (!worker->Send(path, limits)) {
            out.Reason = worker->Reap("decoder ended");
            continue;
        }
        if (!worker->Receive(reply, fd, out.Reason)) {
            GiveBack(std::move(worker));
            return out;
        }
        exchanged = true;
    }
    if (!exchanged) return out;
    GiveBack(std::move(worker));

    TDecodedImage image;
    image.Fd = fd;
    image.Header = reply;
    image.Header.Reason[sizeof image.Header.Reason - 1] = '\0';
    if (reply.Code != Status::Ok) {
        out.Reason = image.Header.Reason[0] ? image.Header.Reason : "cannot read";
        return out;
    }
    if (!Plausible(reply, fd, limits, out.Reason)) return out;
    out.Ok = true;
    out.Image = std::move(image);
    return out;
}

}  // namespace pv::decoder
