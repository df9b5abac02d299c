#include "imaging/DecodeClient.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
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
// A buffer grown past this is given back to the system after use.
constexpr std::uint64_t kKeptBufferBytes = 256ull << 20;

// Descriptors the spawn's actions never write to.
constexpr int kFirstFreeDescriptor = 10;

std::string ExecutableFolder() {
    char buffer[4096];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return {};
    std::string path(buffer, static_cast<std::size_t>(n));
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool IsExecutable(const std::string& path) {
    return !path.empty() && access(path.c_str(), X_OK) == 0;
}

}  // namespace

pid_t StartDecoderProcess(int socketEnd, int buffer, std::string& reason) {
    const std::string program = DecoderPath();
    if (!IsExecutable(program)) {
        reason = "cannot read: image decoder not found (" + program + ")";
        return -1;
    }
    // The spawn's actions run one after the other in the child: dup2(a, 3)
    // then dup2(b, 4). Were b itself descriptor 3, the first action would
    // replace it with the socket and the decoder would get the socket twice.
    // Other threads open and close descriptors meanwhile, so the numbers that
    // socketpair and memfd_create hand out are anyone's guess: both ends are
    // first copied above the range the actions write to.
    const int childSocket = fcntl(socketEnd, F_DUPFD_CLOEXEC, kFirstFreeDescriptor);
    const int childBuffer = fcntl(buffer, F_DUPFD_CLOEXEC, kFirstFreeDescriptor);
    if (childSocket < 0 || childBuffer < 0) {
        reason =
            std::string("cannot read: cannot start the image decoder: ") + std::strerror(errno);
        if (childSocket >= 0) close(childSocket);
        if (childBuffer >= 0) close(childBuffer);
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, childSocket, kDecoderSocket);
    posix_spawn_file_actions_adddup2(&actions, childBuffer, kDecoderBuffer);
    // The loaders' own chatter (libtiff warnings and the like) is not ours
    // to show.
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const std::string limit = "4096";
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("--address-space-mb"),
                    const_cast<char*>(limit.c_str()), nullptr};
    // Decoded frames are large and fresh in every forked child: transparent
    // huge pages make their first touch several times cheaper.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "GLIBC_TUNABLES=", 15) != 0) env.emplace_back(*e);
    env.emplace_back("GLIBC_TUNABLES=glibc.malloc.hugetlb=1");
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(childSocket);
    close(childBuffer);
    if (rc != 0) {
        reason = std::string("cannot read: cannot start the image decoder: ") + std::strerror(rc);
        return -1;
    }
    return pid;
}

namespace {

// One running decoder process and its end of the socket pair.
class TWorker {
public:
    ~TWorker() { Stop(); }

    bool Running() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }

    bool Start(std::string& reason) {
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
            reason =
                std::string("cannot read: cannot start the image decoder: ") + std::strerror(errno);
            return false;
        }
        const int buffer = memfd_create("pv-decoder-buffer", MFD_CLOEXEC);
        if (buffer < 0) {
            reason =
                std::string("cannot read: cannot start the image decoder: ") + std::strerror(errno);
            close(pair[0]);
            close(pair[1]);
            return false;
        }
        const pid_t pid = StartDecoderProcess(pair[1], buffer, reason);
        close(pair[1]);
        if (pid < 0) {
            close(pair[0]);
            close(buffer);
            return false;
        }
        pid_ = pid;
        socket_ = pair[0];
        buffer_ = buffer;
        return true;
    }

    int Buffer() const { return buffer_; }

    // Gives a large buffer's memory back once the image was taken.
    void TrimBuffer() {
        struct stat st {};
        if (buffer_ >= 0 && fstat(buffer_, &st) == 0 &&
            static_cast<std::uint64_t>(st.st_size) > kKeptBufferBytes)
            (void)!ftruncate(buffer_, 0);  // only memory is at stake
    }

    void Stop() {
        CloseChannels();
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }

    // Ends the process after a failed exchange and tells why it ended.
    std::string Reap(const char* fallback) {
        CloseChannels();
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
    bool Receive(Reply& reply, std::string& reason) {
        pollfd p{socket_, POLLIN, 0};
        const int wait = poll(&p, 1, static_cast<int>((gCpuSeconds.load() * 2 + 10) * 1000));
        if (wait == 0) {
            Reap("");
            reason = "decoder timed out";
            return false;
        }
        ssize_t n;
        do {
            n = recv(socket_, &reply, sizeof reply, 0);
        } while (n < 0 && errno == EINTR);
        if (n != static_cast<ssize_t>(sizeof reply) || reply.Magic != kMagic) {
            reason =
                Reap(n == 0 ? "decoder ended" : "cannot read: bad reply from the image decoder");
            return false;
        }
        return true;
    }

private:
    void CloseChannels() {
        if (socket_ >= 0) close(socket_);
        if (buffer_ >= 0) close(buffer_);
        socket_ = buffer_ = -1;
    }

    pid_t pid_ = -1;
    int socket_ = -1;
    int buffer_ = -1;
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
bool Plausible(const Reply& r, int buffer, const TImageLimits& limits, std::string& reason) {
    const int bpp = r.BitsPerPixel;
    if (!(bpp == 1 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32) ||
        r.Width <= 0 || r.Height <= 0 || r.PaletteCount > 256 || r.TransparencyCount > 256 ||
        (bpp > 8 && (r.PaletteCount || r.TransparencyCount)) || r.Pitch < RowBytes(r.Width, bpp) ||
        r.Pitch > RowBytes(r.Width, bpp) + 64 ||
        r.PixelOffset != r.PaletteCount * 4ull + r.TransparencyCount) {
        reason = "cannot read: bad reply from the image decoder";
        return false;
    }
    if (!WithinLimits(static_cast<std::uint64_t>(r.Width), static_cast<std::uint64_t>(r.Height),
                      limits)) {
        reason = TooLargeReason(static_cast<std::uint64_t>(r.Width),
                                static_cast<std::uint64_t>(r.Height));
        return false;
    }
    struct stat st {};
    const std::uint64_t need = r.PixelOffset + r.Pitch * static_cast<std::uint64_t>(r.Height);
    if (buffer < 0 || fstat(buffer, &st) != 0 || static_cast<std::uint64_t>(st.st_size) < need) {
        reason = "cannot read: bad reply from the image decoder";
        return false;
    }
    return true;
}

}  // namespace

bool TBufferReader::Read(void* target, std::uint64_t size, std::uint64_t offset) const {
    auto* p = static_cast<char*>(target);
    while (size > 0) {
        const ssize_t n = pread(fd_, p, size, static_cast<off_t>(offset));
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            return false;  // the buffer shrank under us: the image is lost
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

void SetCpuSeconds(unsigned seconds) { gCpuSeconds = seconds > 0 ? seconds : 1; }

TDecodeOutcome Decode(const std::string& path, const TImageLimits& limits,
                      const TConsumer& consume) {
    TDecodeOutcome out;
    if (path.empty() || path.size() > kMaxPath) {
        out.Reason = "cannot read: bad file name";
        return out;
    }
    auto worker = Borrow();
    Reply reply;
    // A process that died while idle fails its first send; one fresh start is
    // enough to tell that from a file that kills every decoder.
    bool exchanged = false;
    for (int attempt = 0; attempt < 2 && !exchanged; ++attempt) {
        if (!worker->Running() && !worker->Start(out.Reason)) return out;
        if (!worker->Send(path, limits)) {
            out.Reason = worker->Reap("decoder ended");
            continue;
        }
        if (!worker->Receive(reply, out.Reason)) return out;
        exchanged = true;
    }
    if (!exchanged) return out;

    reply.Reason[sizeof reply.Reason - 1] = '\0';
    if (reply.Code != Status::Ok) {
        out.Reason = reply.Reason[0] ? reply.Reason : "cannot read";
    } else if (Plausible(reply, worker->Buffer(), limits, out.Reason)) {
        out.Ok = consume(reply, TBufferReader(worker->Buffer()), out.Reason);
    }
    worker->TrimBuffer();
    GiveBack(std::move(worker));
    return out;
}

}  // namespace pv::decoder
