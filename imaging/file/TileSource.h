// The small picture a file shows in the strip, made from the fastest good
// source there is for it, upright and in sRGB, fitted into Side x Side.
//
// Sources, fastest first: a fresh entry of the desktop's shared thumbnail
// cache (imaging/file/ThumbnailCache.h), the thumbnail a camera stored in the
// file's EXIF block when it is at least as large as the tile and has the
// picture's shape, the JPEG decoded at one eighth, the preview a camera
// stored in its raw file (decoded in the decoder process), else the decoder
// process.
// With Options.WriteCache, a tile made from the file is first made at the
// size of the cache folder that covers Side (128, 256, 512 or 1024) and
// written there, so that file managers can show it too, unless the file
// changed while it was read; a file that cannot be read gets a failure entry,
// and a fresh failure entry answers CannotRead at once. The cache is left
// alone when pictures are not turned upright (AutoOrient() off), since its
// entries are upright, and for files inside the cache itself.
//
// Thread-safe: calls share nothing but the colour transforms' cache, so the
// strip calls it from a pool of workers.
#pragma once

#include <cstdint>
#include <string>

#include "base/Status.h"
#include "imaging/Bitmap32.h"

namespace pv {

// Cache: a fresh entry of the shared cache (or its record of a file that
// cannot be read); ExifThumbnail: the camera's thumbnail; JpegEighth: the
// JPEG decoded at one eighth (or at the smallest of 1/4, 1/2, full size that
// covers the tile when an eighth does not); RawPreview: the preview embedded in
// a camera raw file; Decoder: the decoder process.
enum class TTileSource { Cache, ExifThumbnail, JpegEighth, Decoder, RawPreview };

// The camera's thumbnail is used only when its shape is the picture's within
// this share (a padded 4:3 thumbnail of a 16:9 picture is not), and when its
// frame header says no more than this on a side.
inline constexpr double kExifThumbnailShapeTolerance = 0.03;
inline constexpr std::uint32_t kExifThumbnailMaxSide = 4096;

struct TTileOptions {
    int Side = 128;           // the tile fits Side x Side
    bool ReadCache = true;    // use the shared thumbnail cache when fresh
    bool WriteCache = false;  // add what was made to the shared cache
    // The cache's folder; empty for $XDG_CACHE_HOME/thumbnails (or
    // ~/.cache/thumbnails).
    std::string CacheRoot;
};

struct TTile {
    TBitmap32 Picture;  // upright, sRGB, no side over Options.Side
    TTileSource Source = TTileSource::Decoder;
};

// CannotRead with the reason for a file that gives no picture.
TStatus MakeTile(const std::string& path, const TTileOptions& options, TTile& out);

}  // namespace pv
