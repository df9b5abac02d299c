// Replacing a file so that readers and crashes see either the old file or the
// new one, never a mix: the new content goes to a temporary file in the same
// folder, is flushed to disk, and is renamed over the target.
//
// A symbolic link is followed: its target is replaced, the link stays
// (settings files kept elsewhere through a link), unless a
// TReplaceLinksScope lives on the calling thread. An existing file keeps its
// permission bits; a new one gets 0666 less the umask.
// Every step is checked (a short or failed write, fsync, close, rename): on
// failure the target is untouched, the temporary file is removed, and the
// reason with the system's error (English, for logs and batch reports) is
// stored in *error when given.
//
// Temporary files in flight are remembered, so that a program being stopped
// can remove them (RemovePendingTemporaryFiles).
// Thread-safe: distinct calls share nothing but that list.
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
// then is it flushed and renamed over path. The writer must check its own
// writes: prefer ReplaceFileAtomically with bytes made in memory.
bool ReplaceFileAtomicallyWith(const std::string& path,
                               const std::function<bool(const std::string& tempPath)>& write,
                               std::string* error = nullptr);

// While one lives on a thread, the writes above made on that thread put the
// new file in the place of a symbolic link found at the path: the link is
// replaced, its target never touched, and the new file takes the usual new
// file's permission bits. For outputs written into folders where someone
// else may have planted a link under an output's name. Scopes nest.
class TReplaceLinksScope {
public:
    TReplaceLinksScope();
    ~TReplaceLinksScope();
    TReplaceLinksScope(const TReplaceLinksScope&) = delete;
    TReplaceLinksScope& operator=(const TReplaceLinksScope&) = delete;

private:
    bool previous_;
};

// Removes every temporary file that a call above has created and not yet
// renamed or removed, and keeps any new one from being created or renamed
// until the process ends. For a program that is about to end on a signal;
// call it from an ordinary thread (it takes a lock), then exit.
void RemovePendingTemporaryFilesAndHold();

// Test seam: the next writes of ReplaceFileAtomically fail with the error
// number `error` once `bytes` bytes in all have been written, as a full disk
// does. A negative byte count turns the fault off.
void SetWriteFaultForTesting(std::int64_t bytes, int error);

}  // namespace pv
