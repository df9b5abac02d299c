/*
 * Replaces a file's contents so that readers see either the old file or the complete new one. The
 * bytes go into a hidden temporary file in the same folder and are flushed to disk. The temporary
 * is then renamed over the target, and the folder itself is flushed. Both entry points first
 * resolve a symbolic link, so the link's destination is replaced, and both remove the temporary on
 * any failure. ReplaceFileAtomically writes the bytes itself, while ReplaceFileAtomicallyWith
 * hands the temporary's path to a callback and flushes the file afterwards.
 */
#include "imaging/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

namespace pv {
namespace {

void SetError(std::string* error, const std::string& what) {
    if (error) *error = what;
}

std::string SysError(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

// The file a write to path really lands in: the end of any chain of links.
std::string ResolveTarget(const std::string& path) {
    std::error_code ec;
    std::filesystem::path p(path);
    // Only a path that is itself a link is resolved; if resolving fails, the path is used as
    // given.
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

// Creates an empty temporary file beside target; answers its fd and path.
int CreateTemp(const std::string& target, std::string& tempPath, std::string* error) {
    static std::atomic<unsigned> counter{0};
    std::random_device rd;
    const std::filesystem::path t(target);
    struct stat st {};
    const bool exists = ::stat(target.c_str(), &st) == 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[32];
        // Example: the target /a/photo.jpg gives /a/.photo.jpg.<8 hex digits><4 hex digits>.tmp.
        // O_EXCL makes a clash with an existing name fail with EEXIST, which tries a new name, up
        // to 100 times; any other error stops at once.
        std::snprintf(suffix, sizeof suffix, ".%08x%04x.tmp", rd(), counter++ & 0xFFFFu);
        std::string name = ".";
        name += t.filename().string();
        name += suffix;
        tempPath = (t.parent_path() / name).string();
        const int fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            // The temporary takes the existing target's permission bits, so the replacement keeps
            // them.
            if (exists) ::fchmod(fd, st.st_mode & 07777);
            return fd;
        }
        if (errno != EEXIST) break;
    }
    SetError(error, SysError("cannot create a temporary file for", target));
    return -1;
}

bool WriteAll(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The rename must reach the disk too, or a crash may bring the old name back.
void SyncFolder(const std::string& folder) {
    const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return;
    ::fsync(dfd);
    ::close(dfd);
}

bool Commit(const std::string& tempPath, const std::string& target, std::string* error) {
    const int fd = ::open(tempPath.c_str(), O_RDONLY | O_CLOEXEC);
    // The callback wrote through its own handle, so the file is reopened here only to flush its
    // data before the rename.
    if (fd < 0 || ::fsync(fd) != 0) {
        SetError(error, SysError("cannot flush", tempPath));
        if (fd >= 0) ::close(fd);
        return false;
    }
    ::close(fd);
    // The temporary and the target share a folder, so the rename replaces the target in one step.
    if (::rename(tempPath.c_str(), target.c_str()) != 0) {
        SetError(error, SysError("cannot replace", target));
        return false;
    }
    SyncFolder(FolderOf(target));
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
        // An exception from the callback counts as a failed write, just like an answer of false.
        ok = write(tempPath);
        if (!ok) SetError(error, "cannot write " + path);
    } catch (...) {
        SetError(error, "cannot write " + path);
    }
    if (ok) ok = Commit(tempPath, target, error);
    if (!ok) ::unlink(tempPath.c_str());
    return ok;
}

bool ReplaceFileAtomically(const std::string& path, std::span<const std::uint8_t> bytes,
                           std::string* error) {
    const std::string target = ResolveTarget(path);
    std::string tempPath;
    const int fd = CreateTemp(target, tempPath, error);
    if (fd < 0) return false;
    bool ok = WriteAll(fd, bytes) && ::fsync(fd) == 0;
    if (!ok) SetError(error, SysError("cannot write", tempPath));
    // A failing close also fails the write, but the first error message is kept if one was already
    // set.
    if (::close(fd) != 0 && ok) {
        SetError(error, SysError("cannot write", tempPath));
        ok = false;
    }
    if (ok) {
        if (::rename(tempPath.c_str(), target.c_str()) == 0) {
            SyncFolder(FolderOf(target));
        } else {
            SetError(error, SysError("cannot replace", target));
            ok = false;
        }
    }
    if (!ok) ::unlink(tempPath.c_str());
    return ok;
}

}  // namespace pv
