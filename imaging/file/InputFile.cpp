/*
 * Opens a named path for reading without letting a FIFO or device hold up the caller.
 * OpenInputDescriptor opens it non-blocking, rejects anything fstat does not report as a regular
 * file, then clears O_NONBLOCK. OpenInputFile wraps the descriptor in a stdio stream, and
 * ReadInputFile reads it whole under a byte cap. Each failure closes the descriptor it opened.
 */
#include "imaging/file/InputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace pv {
namespace {

// Code is set before the text, so if building the detail throws, the status still reads CannotRead
// and noexcept holds.
void SetReason(TStatus* status, const char* text) noexcept {
    if (!status) return;
    status->Code = TStatusCode::CannotRead;
    try {
        status->Detail = std::string("cannot read: ") + text;
    } catch (...) {
    }
}

}  // namespace

int OpenInputDescriptor(const std::string& path, TStatus* status) noexcept {
    // O_NONBLOCK: opening a FIFO waits for a writer, a device may wait for
    // its carrier; neither is a picture.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        SetReason(status, std::strerror(errno));
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        SetReason(status, std::strerror(errno));
        ::close(fd);
        return -1;
    }
    // fstat on the open descriptor judges the very file opened, so a symlink to a device is judged
    // by its target.
    if (!S_ISREG(st.st_mode)) {
        SetReason(status, "not a regular file");
        ::close(fd);
        return -1;
    }
    // A regular file never blocks; the readers expect plain reads all the same.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        SetReason(status, std::strerror(errno));
        ::close(fd);
        return -1;
    }
    return fd;
}

std::FILE* OpenInputFile(const std::string& path, TStatus* status) noexcept {
    const int fd = OpenInputDescriptor(path, status);
    if (fd < 0) return nullptr;
    std::FILE* f = ::fdopen(fd, "rb");
    if (!f) {
        SetReason(status, std::strerror(errno));
        ::close(fd);
    }
    return f;
}

bool ReadInputFile(const std::string& path, std::size_t maxBytes, std::string& bytes,
                   std::string& why) {
    bytes.clear();
    TStatus opened;
    const int fd = OpenInputDescriptor(path, &opened);
    if (fd < 0) {
        constexpr std::string_view kPrefix = "cannot read: ";
        why = std::move(opened.Detail);
        // Callers of this function get the bare reason, e.g. "not a regular file" without the
        // "cannot read: " prefix.
        if (why.rfind(kPrefix, 0) == 0) why.erase(0, kPrefix.size());
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        why = std::strerror(errno);
        ::close(fd);
        return false;
    }
    // Checking st_size first fails an oversized file before any reservation or read.
    if (static_cast<std::uint64_t>(st.st_size) > maxBytes) {
        why = "file too large";
        ::close(fd);
        return false;
    }
    bytes.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) {
            // The cap is checked again while reading, because the file may have grown since fstat.
            if (bytes.size() + static_cast<std::size_t>(got) > maxBytes) {
                why = "file too large";
                break;
            }
            bytes.append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0) {
            ::close(fd);
            return true;
        } else if (errno != EINTR) {
            why = std::strerror(errno);
            break;
        }
    }
    ::close(fd);
    // On every failure path the bytes are emptied, so no partial content reaches the caller.
    bytes.clear();
    return false;
}

}  // namespace pv
