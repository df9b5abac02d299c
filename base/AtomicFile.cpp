#include "base/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <set>

namespace pv {
namespace {

// Temporary files that exist now, and whether the program is ending.
std::mutex gPendingLock;
std::set<std::string>& Pending() {
    static auto* pending = new std::set<std::string>();  // used until the very end
    return *pending;
}
bool gHeld = false;

// Set by TReplaceLinksScope: links at the path are replaced, not followed.
thread_local bool tReplaceLinks = false;

std::atomic<std::int64_t> gFaultBudget{-1};
std::atomic<int> gFaultError{ENOSPC};

void SetError(std::string* error, const std::string& what) {
    if (error) *error = what;
}

std::string SysError(const std::string& what, const std::string& path, int code) {
    return what + " " + path + ": " + std::strerror(code);
}

// The file a write to path really lands in: the end of any chain of links.
std::string ResolveTarget(const std::string& path) {
    if (tReplaceLinks) return path;
    std::error_code ec;
    std::filesystem::path p(path);
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(p, ec))) {
        auto resolved = std::filesystem::weakly_canonical(p, ec);
        if (!ec) return resolved.string();
    }
    return path;
}

std::string FolderOf(const std::string& path) {
    auto parent = std::filesystem::path(path).parent_path();
    return parent.empty() ? std::string(".") : parent.string();
}

// Creates an empty temporary file beside target and records it; answers its
// fd and path.
int CreateTemp(const std::string& target, std::string& tempPath, std::string* error) {
    static std::atomic<unsigned> counter{0};
    std::random_device rd;
    const std::filesystem::path t(target);
    struct stat st {};
    // A link being replaced lends nothing: its own bits are 0777.
    const bool exists = tReplaceLinks ? ::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)
                                      : ::stat(target.c_str(), &st) == 0;
    std::lock_guard guard(gPendingLock);
    if (gHeld) {
        SetError(error, "cannot write " + target + ": the program is ending");
        return -1;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ".%08x%04x.tmp", rd(), counter++ & 0xFFFFu);
        std::string name = ".";
        name += t.filename().string();
        name += suffix;
        tempPath = (t.parent_path() / name).string();
        const int fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            if (exists) ::fchmod(fd, st.st_mode & 07777);
            Pending().insert(tempPath);
            return fd;
        }
        if (errno != EEXIST) break;
    }
    SetError(error, SysError("cannot create a temporary file for", target, errno));
    return -1;
}

void RemoveTemp(const std::string& tempPath) {
    std::lock_guard guard(gPendingLock);
    ::unlink(tempPath.c_str());
    Pending().erase(tempPath);
}

// The injected fault, if any: how many of `wanted` bytes may still be written.
std::size_t Allowed(std::size_t wanted) {
    std::int64_t budget = gFaultBudget.load();
    if (budget < 0) return wanted;
    const auto n =
        static_cast<std::size_t>(std::min<std::int64_t>(budget, static_cast<std::int64_t>(wanted)));
    gFaultBudget -= static_cast<std::int64_t>(n);
    return n;
}

// Answers 0, or the error number of the write that failed.
int WriteAll(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const std::size_t allowed = Allowed(bytes.size() - done);
        if (allowed == 0) return gFaultError.load();
        const ssize_t n = ::write(fd, bytes.data() + done, allowed);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return ENOSPC;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

// The rename must reach the disk too, or a crash may bring the old name back.
void SyncFolder(const std::string& folder) {
    const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return;
    ::fsync(dfd);
    ::close(dfd);
}

// Renames the finished temporary file over the target, unless the program is
// ending (then the temporary file is removed by whoever holds the list).
bool Rename(const std::string& tempPath, const std::string& target, std::string* error) {
    std::lock_guard guard(gPendingLock);
    if (gHeld) {
        SetError(error, "cannot write " + target + ": the program is ending");
        return false;
    }
    if (::rename(tempPath.c_str(), target.c_str()) != 0) {
        SetError(error, SysError("cannot replace", target, errno));
        return false;
    }
    Pending().erase(tempPath);
    return true;
}

bool FlushFile(const std::string& tempPath, const std::string& target, std::string* error) {
    const int fd = ::open(tempPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) {
        SetError(error, SysError("cannot write", target, errno));
        if (fd >= 0) ::close(fd);
        return false;
    }
    ::close(fd);
    return true;
}

}  // namespace

bool ReplaceFileAtomicallyWith(const std::string& path,
                               const std::function<bool(const std::string& tempPath)>& write,
                               std::string* error) {
    const std::string target = ResolveTarget(path);
    std::string tempPath;
    const int fd = CreateTemp(target, tempPath, error);
    if (fd < 0) return false;
    ::close(fd);
    bool ok = false;
    try {
        ok = write(tempPath);
        if (!ok) SetError(error, "cannot write " + path);
    } catch (...) {
        SetError(error, "cannot write " + path);
    }
    ok = ok && FlushFile(tempPath, target, error) && Rename(tempPath, target, error);
    if (ok) {
        SyncFolder(FolderOf(target));
    } else {
        RemoveTemp(tempPath);
    }
    return ok;
}

bool ReplaceFileAtomically(const std::string& path, std::span<const std::uint8_t> bytes,
                           std::string* error) {
    const std::string target = ResolveTarget(path);
    std::string tempPath;
    const int fd = CreateTemp(target, tempPath, error);
    if (fd < 0) return false;
    int code = WriteAll(fd, bytes);
    if (code == 0 && ::fsync(fd) != 0) code = errno;
    if (::close(fd) != 0 && code == 0) code = errno;
    bool ok = code == 0;
    if (!ok) SetError(error, SysError("cannot write", target, code));
    ok = ok && Rename(tempPath, target, error);
    if (ok) {
        SyncFolder(FolderOf(target));
    } else {
        RemoveTemp(tempPath);
    }
    return ok;
}

TReplaceLinksScope::TReplaceLinksScope() : previous_(tReplaceLinks) { tReplaceLinks = true; }

TReplaceLinksScope::~TReplaceLinksScope() { tReplaceLinks = previous_; }

void RemovePendingTemporaryFilesAndHold() {
    // Once held, no temporary file is created or renamed any more, so what is
    // removed here stays removed.
    std::lock_guard guard(gPendingLock);
    gHeld = true;
    for (const auto& temp : Pending()) ::unlink(temp.c_str());
    Pending().clear();
}

void SetWriteFaultForTesting(std::int64_t bytes, int error) {
    gFaultError = error;
    gFaultBudget = bytes;
}

}  // namespace pv
