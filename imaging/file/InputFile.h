// Opening a picture the user named (on the command line, in a script file, in
// a batch list, in a chosen folder) for reading, without ever waiting: a
// FIFO, a device, a socket or a folder named as a picture fails at once with
// a clear reason instead of holding the program until something writes to it.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "base/Status.h"

namespace pv {

// The file opened for reading ("rb", closed on exec), or null with
// CannotRead in *status and the reason as its detail: "cannot read: not a
// regular file" for anything but a regular file, "cannot read: " and the
// system's words otherwise. The file is opened
// without blocking and checked before a byte is read; the caller closes the
// stream with std::fclose. Thread-safe.
std::FILE* OpenInputFile(const std::string& path, TStatus* status = nullptr) noexcept;

// The same as a descriptor (blocking reads, closed on exec); -1 on failure.
int OpenInputDescriptor(const std::string& path, TStatus* status = nullptr) noexcept;

// The whole of a regular file the user named that is not a picture (a script
// file, a list of files, a report), opened as above. False with the bare
// reason in `why` ("not a regular file", "file too large" beyond maxBytes,
// the system's words otherwise).
bool ReadInputFile(const std::string& path, std::size_t maxBytes, std::string& bytes,
                   std::string& why);

}  // namespace pv
