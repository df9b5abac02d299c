#include "imaging/file/DecodeClient.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gnu/libc-version.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

#include "imaging/Bitmap32.h"
#include "imaging/file/decoder/SourceMetadata.h"

extern char** environ;

namespace pv::decoder {

namespace {

std::atomic<unsigned> gCpuSeconds{60};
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

// What the decoder may inherit of the environment: the locale (the allocator
// tuning it runs with is set apart). Agent sockets, display and bus addresses
// and everything else stay out.
bool KeptInDecoderEnvironment(const char* entry) {
    return std::strncmp(entry, "LANG=", 5) == 0 || std::strncmp(entry, "LANGUAGE=", 9) == 0 ||
           std::strncmp(entry, "LC_", 3) == 0;
}

// The C library's checking allocator, beside the C library itself: every
// block gets a check byte after its end, tested when the block is freed. The
// image library's loaders write past their row buffers on some damaged files
// without crashing; with it, such a write ends the decode (the decoder frees
// every buffer before it reports) instead of depending on what lay beyond the
// buffer. Empty when this system has none.
std::string CheckingAllocator() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&gnu_get_libc_version), &info) || !info.dli_fname)
        return {};
    std::string path = info.dli_fname;
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    path.resize(slash + 1);
    path += "libc_malloc_debug.so.0";
    return ::access(path.c_str(), R_OK) == 0 ? path : std::string();
}

}  // namespace

pid_t StartDecoderProcess(int socketEnd, std::string& reason) {
    const std::string program = DecoderPath();
    if (!IsExecutable(program)) {
        reason = "cannot read: image decoder not found (" + program + ")";
        return -1;
    }
    // Other threads open and close descriptors meanwhile, so the number that
    // socketpair handed out is anyone's guess (3 itself, or 0 to 2 when the
    // program runs with a standard stream closed). A copy above the range the
    // actions write to cannot be overwritten by them.
    const int childSocket = fcntl(socketEnd, F_DUPFD_CLOEXEC, kFirstFreeDescriptor);
    if (childSocket < 0) {
        reason =
            std::string("cannot read: cannot start the image decoder: ") + std::strerror(errno);
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, childSocket, kDecoderSocket);
    // The loaders' own chatter (libtiff warnings and the like) is not ours
    // to show; nor is the program's input theirs to read.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const std::string limit = "4096";
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("--address-space-mb"),
                    const_cast<char*>(limit.c_str()), nullptr};
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (KeptInDecoderEnvironment(*e)) env.emplace_back(*e);
    // Decoded frames are large and fresh in every forked child: transparent
    // huge pages make their first touch several times cheaper.
    env.emplace_back("GLIBC_TUNABLES=glibc.malloc.hugetlb=1");
    static const std::string checking = CheckingAllocator();
    if (!checking.empty()) {
        env.emplace_back("LD_PRELOAD=" + checking);
        env.emplace_back("MALLOC_CHECK_=3");
    }
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(childSocket);
    if (rc != 0) {
        reason = std::string("cannot read: cannot start the image decoder: ") + std::strerror(rc);
        return -1;
    }
    return pid;
}

namespace {

constexpr const char* kBadReply = "cannot read: bad reply from the image decoder";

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
        const pid_t pid = StartDecoderProcess(pair[1], reason);
        close(pair[1]);
        if (pid < 0) {
            close(pair[0]);
            return false;
        }
        pid_ = pid;
        socket_ = pair[0];
        return true;
    }

    void Stop() {
        CloseChannel();
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }

    // Whether the process still runs and is ready for a request: one that
    // ended while idle is reaped, one that sent anything after its reply is
    // retired (a second reply would answer the next request).
    bool ReadyForRequest() {
        if (pid_ <= 0) return false;
        if (waitpid(pid_, nullptr, WNOHANG) != 0) {
            CloseChannel();
            pid_ = -1;
            return false;
        }
        char extra;
        const ssize_t more = recv(socket_, &extra, 1, MSG_DONTWAIT | MSG_PEEK);
        if (more > 0 || (more < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
            Stop();
            return false;
        }
        return true;
    }

    // Ends a process that broke the protocol; answers the reason given.
    std::string Retire(const char* reason) {
        Stop();
        return reason;
    }

    // Ends the process after a failed exchange and tells why it ended: its
    // own end when it was dying anyway, else the fallback.
    std::string Reap(const char* fallback) {
        CloseChannel();
        std::string why = fallback;
        if (pid_ > 0) {
            int status = 0;
            pid_t done = waitpid(pid_, &status, WNOHANG);
            // Give a dying process a moment to be reaped with its real cause.
            for (int i = 0; i < 50 && done == 0; ++i) {
                usleep(2000);
                done = waitpid(pid_, &status, WNOHANG);
            }
            if (done == 0) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
            } else if (WIFSIGNALED(status)) {
                why = "decoder crashed (signal " + std::to_string(WTERMSIG(status)) + ")";
            } else if (WIFEXITED(status)) {
                why = "decoder ended (status " + std::to_string(WEXITSTATUS(status)) + ")";
            }
        }
        pid_ = -1;
        return why;
    }

    // Sends the request with the buffer the decoder is to fill: a decode,
    // or with a previewSide a camera raw file's preview.
    bool Send(const std::string& path, const TImageLimits& limits, int buffer,
              std::uint32_t previewSide = 0) {
        Request q;
        q.MaxSide = limits.MaxSide;
        q.MaxPixels = limits.MaxPixels;
        q.PathLength = static_cast<std::uint32_t>(path.size());
        if (previewSide > 0) {
            q.Kind = kRawPreview;
            q.PreviewSide = previewSide;
        }
        return SendRequest(q, path, buffer);
    }

    // Sends a metadata job whose input the buffer holds.
    bool SendJob(wire::TJobKind kind, std::uint64_t inputSize, int buffer) {
        Request q;
        q.Kind = static_cast<std::uint32_t>(kind);
        q.InputSize = inputSize;
        return SendRequest(q, {}, buffer);
    }

    bool SendRequest(Request& q, const std::string& path, int buffer) {
        q.CpuSeconds = gCpuSeconds.load();
        cpuSeconds_ = q.CpuSeconds;
        q.Sequence = ++sequence_;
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
        return sendmsg(socket_, &m, MSG_NOSIGNAL) == static_cast<ssize_t>(message.size());
    }

    enum class TReceived { Reply, Failed, Stale };

    // Waits for the one reply to the last request. Failed with a reason when
    // the process died or hung, or when the reply is not exactly one reply of
    // the right size to that request (then the process is retired); Stale
    // when it is a well-formed reply to an earlier request, a second reply
    // that came late (the process is retired too, and the request may go to
    // a new one).
    TReceived Receive(Reply& reply, std::string& reason) {
        pollfd p{socket_, POLLIN, 0};
        int wait;
        do {
            wait = poll(&p, 1, static_cast<int>(ReplyWaitMilliseconds(cpuSeconds_)));
        } while (wait < 0 && errno == EINTR);
        if (wait == 0) {
            Reap("");
            reason = "decoder timed out";
            return TReceived::Failed;
        }
        ssize_t n;
        do {
            n = recv(socket_, &reply, sizeof reply, MSG_TRUNC);
        } while (n < 0 && errno == EINTR);
        if (n == 0) {
            reason = Reap("decoder ended");
            return TReceived::Failed;
        }
        if (n != static_cast<ssize_t>(sizeof reply) || reply.Magic != kMagic ||
            reply.Sequence != sequence_) {
            const bool stale = n == static_cast<ssize_t>(sizeof reply) && reply.Magic == kMagic &&
                               reply.Sequence < sequence_;
            reason = Retire(kBadReply);
            return stale ? TReceived::Stale : TReceived::Failed;
        }
        return TReceived::Reply;
    }

private:
    void CloseChannel() {
        if (socket_ >= 0) close(socket_);
        socket_ = -1;
    }

    pid_t pid_ = -1;
    int socket_ = -1;
    std::uint64_t sequence_ = 0;
    std::uint32_t cpuSeconds_ = 0;  // of the last request
};

// A buffer for one request, made afresh so that nothing a decoder could
// still hold is ever read again; sealed once the reply arrived, so that its
// size and bytes stay what the checks saw.
class TRequestBuffer {
public:
    TRequestBuffer() : fd_(memfd_create("pv-decoder-buffer", MFD_CLOEXEC | MFD_ALLOW_SEALING)) {}
    ~TRequestBuffer() {
        if (fd_ >= 0) close(fd_);
    }
    TRequestBuffer(const TRequestBuffer&) = delete;
    TRequestBuffer& operator=(const TRequestBuffer&) = delete;

    int Fd() const { return fd_; }
    bool Seal() const {
        return fcntl(fd_, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) ==
               0;
    }

private:
    int fd_;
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

}  // namespace

// The reply must describe exactly what the memfd holds, within the limits.
bool Plausible(const Reply& r, int buffer, const TImageLimits& limits, std::string& reason) {
    const int bpp = r.BitsPerPixel;
    if (!(bpp == 1 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32) ||
        r.Width <= 0 || r.Height <= 0 || r.PaletteCount > 256 || r.TransparencyCount > 256 ||
        (bpp > 8 && (r.PaletteCount || r.TransparencyCount)) || r.Pitch < RowBytes(r.Width, bpp) ||
        r.Pitch > RowBytes(r.Width, bpp) + 64 ||
        r.PixelOffset != r.PaletteCount * 4ull + r.TransparencyCount) {
        reason = kBadReply;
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
        reason = kBadReply;
        return false;
    }
    // Metadata blocks lie after the rows, each within its bound, all within
    // the buffer.
    const auto state = r.Metadata;
    if (state != MetadataState::None && state != MetadataState::Read &&
        state != MetadataState::Lost) {
        reason = kBadReply;
        return false;
    }
    const std::uint64_t blocks = std::uint64_t{r.ExifSize} + r.XmpSize + r.IccSize;
    if (state == MetadataState::Read &&
        (r.Orientation < 1 || r.Orientation > 8 || r.ExifSize > kMaxExifBytes ||
         r.XmpSize > kMaxXmpBytes || r.IccSize > kMaxIccBytes ||
         (blocks > 0 &&
          (r.MetadataOffset < need || r.MetadataOffset > static_cast<std::uint64_t>(st.st_size) ||
           static_cast<std::uint64_t>(st.st_size) - r.MetadataOffset < blocks)))) {
        reason = kBadReply;
        return false;
    }
    return true;
}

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
#ifdef PV_INSTALL_HELPERDIR
    return std::string(PV_INSTALL_HELPERDIR) + "/photo-vantor-decoder";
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

void StopIdleWorkers() {
    std::vector<std::unique_ptr<TWorker>> idle;
    {
        std::lock_guard lock(gPoolMutex);
        idle.swap(Pool());
    }
    idle.clear();  // each one killed and reaped outside the lock
}

void SetCpuSeconds(unsigned seconds) { gCpuSeconds = seconds > 0 ? seconds : 1; }

namespace {

// One request about a file: its decode, or with a previewSide its raw
// preview.
TStatus DecodeRequest(const std::string& path, const TImageLimits& limits,
                      std::uint32_t previewSide, const TConsumer& consume) {
    TStatus out = TStatus::Failure(TStatusCode::CannotRead);
    if (path.empty() || path.size() > kMaxPath) {
        out.Detail = "cannot read: bad file name";
        return out;
    }
    auto worker = Borrow();
    std::unique_ptr<TRequestBuffer> buffer;
    Reply reply;
    // A process that died while idle fails its first send, and one that sent
    // a late second reply is found out by it; one fresh start is enough to
    // tell those from a file that kills every decoder. Each attempt has a
    // buffer of its own: a child of a retired process may still be writing
    // into the last one.
    bool exchanged = false;
    for (int attempt = 0; attempt < 2 && !exchanged; ++attempt) {
        if (!worker->ReadyForRequest() && !worker->Start(out.Detail)) return out;
        buffer = std::make_unique<TRequestBuffer>();
        if (buffer->Fd() < 0) {
            out.Detail = std::string("cannot read: cannot make the decoder's buffer: ") +
                         std::strerror(errno);
            GiveBack(std::move(worker));
            return out;
        }
        if (!worker->Send(path, limits, buffer->Fd(), previewSide)) {
            out.Detail = worker->Reap("decoder ended");
            continue;
        }
        const auto received = worker->Receive(reply, out.Detail);
        if (received == TWorker::TReceived::Failed) return out;
        exchanged = received == TWorker::TReceived::Reply;
    }
    if (!exchanged) return out;

    reply.Reason[sizeof reply.Reason - 1] = '\0';
    if (reply.Code != Status::Ok) {
        out.Detail = PrintableText(reply.Reason[0] ? reply.Reason : "cannot read");
        if (reply.Code == Status::TooLarge) out.Code = TStatusCode::ImageTooLarge;
        if (reply.Code == Status::NoMemory) out.Code = TStatusCode::OutOfMemory;
    } else if (!buffer->Seal()) {
        // Someone still maps the buffer for writing: nothing in it can be
        // trusted, nor the process that handed it back.
        out.Detail = worker->Retire(kBadReply);
        return out;
    } else if (Plausible(reply, buffer->Fd(), limits, out.Detail)) {
        if (consume(reply, TBufferReader(buffer->Fd()), out.Detail)) out = TStatus::Success();
    }
    GiveBack(std::move(worker));
    return out;
}

}  // namespace

TStatus Decode(const std::string& path, const TImageLimits& limits, const TConsumer& consume) {
    return DecodeRequest(path, limits, 0, consume);
}

TStatus DecodeRawPreview(const std::string& path, std::uint32_t minSide, const TImageLimits& limits,
                         TBitmap32& picture) {
    picture.Clear();
    // The preview comes as 24-bit rows, bottom-up, as the decoder packs every
    // picture.
    const auto take = [&picture](const Reply& h, const TBufferReader& data, std::string& why) {
        if (h.BitsPerPixel != 24 || h.Format != kFormatCameraRaw) {
            why = kBadReply;
            return false;
        }
        if (!picture.SetSizeUninitialized(h.Width, h.Height)) {
            why = TooLargeReason(static_cast<std::uint64_t>(h.Width),
                                 static_cast<std::uint64_t>(h.Height)) +
                  ": out of memory";
            return false;
        }
        std::vector<std::uint8_t> row(static_cast<std::size_t>(h.Width) * 3);
        for (int y = 0; y < h.Height; ++y) {
            if (!data.Read(row.data(), row.size(),
                           h.PixelOffset + h.Pitch * static_cast<std::uint64_t>(y))) {
                why = "cannot read: image decoder data lost";
                return false;
            }
            TColor32* to = picture.ScanLine(h.Height - 1 - y);
            for (int x = 0; x < h.Width; ++x) {
                const std::uint8_t* p = row.data() + static_cast<std::size_t>(x) * 3;
                to[x] = Color32(p[2], p[1], p[0]);  // blue, green, red in the rows
            }
        }
        return true;
    };
    TStatus out = DecodeRequest(path, limits, std::max<std::uint32_t>(minSide, 1), take);
    if (!out.Ok()) picture.Clear();
    return out;
}

namespace {

bool WriteAll(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        const ssize_t n = pwrite(fd, bytes.data() + at, bytes.size() - at, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += static_cast<std::size_t>(n);
    }
    return true;
}

bool RunJobInDecoder(wire::TJobKind kind, std::span<const std::uint8_t> input,
                     std::vector<std::uint8_t>& output, std::string& reason,
                     TJobServedBy* servedBy) {
    output.clear();
    if (input.size() > wire::kMaxJobInput) {
        reason = "metadata too large (" + std::to_string(input.size()) + " bytes)";
        return false;
    }
    auto worker = Borrow();
    std::unique_ptr<TRequestBuffer> buffer;
    Reply reply;
    bool exchanged = false;
    // As for a picture: one fresh start when the process died while idle.
    for (int attempt = 0; attempt < 2 && !exchanged; ++attempt) {
        if (!worker->ReadyForRequest() && !worker->Start(reason)) return false;
        buffer = std::make_unique<TRequestBuffer>();
        if (buffer->Fd() < 0 || !WriteAll(buffer->Fd(), input)) {
            reason = std::string("cannot make the decoder's buffer: ") + std::strerror(errno);
            GiveBack(std::move(worker));
            return false;
        }
        if (!worker->SendJob(kind, input.size(), buffer->Fd())) {
            reason = worker->Reap("decoder ended");
            continue;
        }
        const auto received = worker->Receive(reply, reason);
        if (received == TWorker::TReceived::Failed) return false;
        exchanged = received == TWorker::TReceived::Reply;
    }
    if (!exchanged) return false;
    if (servedBy) *servedBy = {worker->Pid(), reply.JobChild};
    reply.Reason[sizeof reply.Reason - 1] = '\0';
    if (reply.Code != Status::Ok) {
        reason = PrintableText(reply.Reason[0] ? reply.Reason : "metadata job failed");
        GiveBack(std::move(worker));
        return false;
    }
    if (!buffer->Seal()) {
        reason = worker->Retire(kBadReply);
        return false;
    }
    // The answer lies right after the input, within its bound and the buffer.
    struct stat st {};
    const std::uint64_t start = JobOutputOffset(input.size());
    if (fstat(buffer->Fd(), &st) != 0 || reply.OutputOffset != start ||
        reply.OutputSize > wire::kMaxJobOutput || static_cast<std::uint64_t>(st.st_size) < start ||
        static_cast<std::uint64_t>(st.st_size) - start < reply.OutputSize) {
        reason = kBadReply;
        GiveBack(std::move(worker));
        return false;
    }
    output.resize(static_cast<std::size_t>(reply.OutputSize));
    const bool read =
        output.empty() || TBufferReader(buffer->Fd()).Read(output.data(), output.size(), start);
    GiveBack(std::move(worker));
    if (!read) {
        output.clear();
        reason = kBadReply;
    }
    return read;
}

}  // namespace

TStatus RunConfinedMetadataJob(wire::TJobKind kind, std::span<const std::uint8_t> input,
                               std::vector<std::uint8_t>& output, TJobServedBy* servedBy) {
    std::string reason;
    if (RunJobInDecoder(kind, input, output, reason, servedBy)) return TStatus::Success();
    return TStatus::Failure(TStatusCode::CannotRead, std::move(reason));
}

bool TakeMetadata(const Reply& h, const TBufferReader& data, TImageMetadata& m) {
    for (const char* p = h.Notes; *p;) {
        const char* end = std::strchr(p, '\n');
        std::string note = end ? std::string(p, end) : std::string(p);
        note = PrintableText(std::move(note));
        if (!note.empty()) m.Warnings.push_back(std::move(note));
        if (!end) break;
        p = end + 1;
    }
    if (h.Metadata != MetadataState::Read) return true;
    std::uint64_t at = h.MetadataOffset;
    for (auto [target, size] : {std::pair{&m.Exif, h.ExifSize}, std::pair{&m.Xmp, h.XmpSize},
                                std::pair{&m.Icc, h.IccSize}}) {
        target->resize(size);
        if (size && !data.Read(target->data(), size, at)) return false;
        at += size;
    }
    m.Orientation = h.Orientation;
    return true;
}

std::string PrintableText(std::string text) {
    std::string out;
    out.reserve(text.size());
    const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = byte(i);
        // The length of a well-formed UTF-8 sequence starting here, 0 if none.
        std::size_t length = c < 0x80                 ? 1
                             : c >= 0xC2 && c <= 0xDF ? 2
                             : c >= 0xE0 && c <= 0xEF ? 3
                             : c >= 0xF0 && c <= 0xF4 ? 4
                                                      : 0;
        if (i + length > text.size()) length = 0;
        for (std::size_t k = 1; k < length; ++k)
            if ((byte(i + k) & 0xC0) != 0x80) length = 0;
        const bool control = (length == 1 && (c < 0x20 || c == 0x7F)) ||
                             (length == 2 && c == 0xC2 && byte(i + 1) <= 0x9F);
        if (control) {
            if (!out.empty() && out.back() != ' ') out += ' ';
        } else if (length == 0) {
            out += '?';  // not text at all
        } else {
            out.append(text, i, length);
        }
        i += length ? length : 1;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

}  // namespace pv::decoder
