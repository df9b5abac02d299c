// Replacing a file so that readers and crashes see either the old file or the
// new one, never a mix: the new content goes to a temporary file in the same
// folder, is flushed to disk, and is renamed over the target.
//
// A symbolic link is followed: its target is replaced, the link stays. An
// existing file keeps its permission bits; a new one gets 0666 less the umask.
// On failure the target is untouched, the temporary file is removed, and the
// reason (English, for logs and batch reports) is stored in *error when given.
// Thread-safe: distinct calls share nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace pv {

// Writes the bytes to path atomically.
bool ReplaceFileAtomically(const std::string& path, std::span<const std::uint8_t> bytes,
                           std::string* error = nullptr);

// Same protocol for writers that need a path of their own: write(tempPath)
// fills the temporary file (already created, empty) and answers success; only
// then is it flushed and renamed over path.
bool ReplaceFileAtomicallyWith(const std::string& path,
                               const std::function<bool(const std::string& tempPath)>& write,
                               std::string* error = nullptr);

}  // namespace pv
