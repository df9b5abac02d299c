// The desktop's shared thumbnail cache, as file managers and picture viewers
// keep it: $XDG_CACHE_HOME/thumbnails (~/.cache/thumbnails when unset), one
// folder per size (normal 128, large 256, x-large 512, xx-large 1024 pixels
// on the longer side), each entry a PNG named after the MD5 digest of the
// file's URI and carrying that URI and the file's modification time, so that
// an entry of a file changed since is known as stale. Files that cannot be
// read get an entry under fail/photo-vantor/ instead, so that they are not
// tried again until they change.
//
// Entries come from other programs and are trusted for nothing: an entry is
// used only when it is a regular file (never through a symbolic link), of a
// bounded weight, a PNG no larger than its folder's size, whose URI and
// modification time are the file's; anything else reads as no entry.
// Entries are written to a temporary file (mode 0600) in their folder and
// renamed over the entry once complete, so a reader never sees half of one;
// folders are made with mode 0700. A cache that cannot be written means no
// entry, never an error for the caller.
//
// Thread-safe: calls share nothing; two writers of one entry leave one whole
// entry.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "imaging/Bitmap32.h"

namespace pv {

struct TCacheFolder {
    const char* Name;  // "normal", "large", "x-large", "xx-large"
    int Size;          // the longer side of its entries, at most
};

// The smallest size folder whose size covers side; null when none does (a
// side over 1024, or under 1).
const TCacheFolder* CacheFolderFor(int side) noexcept;

// The cache's folder: root when not empty, else $XDG_CACHE_HOME/thumbnails
// when that variable holds an absolute path, else ~/.cache/thumbnails; empty
// when there is no home either.
std::string ThumbnailCacheRoot(const std::string& root = {});

// The file's URI as the cache names it: "file://" and the absolute path
// ("." and ".." taken away, relative paths made absolute from the current
// folder), every byte but letters, digits and !$&'()*+,-./:=@_~ written as
// %XX.
std::string CacheUri(const std::string& path);

// The entry's file name: the MD5 digest of the URI in lower-case hex, ".png".
std::string CacheEntryName(const std::string& uri);

// What an entry says of its file.
struct TCacheEntryInfo {
    std::string Uri;
    std::int64_t MTime = 0;        // the file's modification time, whole seconds
    std::uint64_t FileSize = 0;    // Thumb::Size
    std::uint32_t ImageWidth = 0;  // the file's picture as shown; 0: not said
    std::uint32_t ImageHeight = 0;
};

// The picture of a fresh entry of `folder` for the file (URI and MTime as
// given); false, `out` empty, when there is none or it cannot be trusted.
bool ReadCacheEntry(const std::string& root, const TCacheFolder& folder,
                    const TCacheEntryInfo& file, TBitmap32& out);

// Writes the picture (sRGB, no side over folder.Size) as the file's entry of
// `folder`. False, nothing left behind, when it cannot be written.
bool WriteCacheEntry(const std::string& root, const TCacheFolder& folder,
                     const TCacheEntryInfo& file, const TBitmap32& picture);

// Whether a fresh failure entry says the file cannot be read; its reason
// (printable ASCII, at most 200 bytes) in *reason.
bool ReadFailEntry(const std::string& root, const TCacheEntryInfo& file, std::string* reason);
bool WriteFailEntry(const std::string& root, const TCacheEntryInfo& file,
                    const std::string& reason);

// The full path of an entry (for the tests and for file managers' users).
std::string CacheEntryPath(const std::string& root, const TCacheFolder& folder,
                           const std::string& uri);
std::string FailEntryPath(const std::string& root, const std::string& uri);

// Whether the path lies inside the cache's folder (its entries are never
// given entries of their own).
bool InsideCache(const std::string& root, const std::string& path);

// The PNG form of entries. Decoding refuses anything over maxSide on a side,
// with libpng's own limits on chunk sizes; its text chunks go to *texts.
bool DecodeCachePng(std::span<const std::uint8_t> png, int maxSide, TBitmap32& out,
                    std::map<std::string, std::string>* texts = nullptr);
std::vector<std::uint8_t> EncodeCachePng(
    const TBitmap32& picture, const std::vector<std::pair<std::string, std::string>>& texts);

}  // namespace pv
