// The small picture a file shows in the strip, made from the fastest good
// source there is for it, upright and in sRGB, fitted into Side x Side.
//
// Sources, fastest first: a fresh entry of the desktop's shared thumbnail
// cache, the thumbnail a camera stored in the file's EXIF block when it is at
// least as large as the tile, the JPEG decoded at one eighth, else the
// decoder process. A tile made from the file itself is written to the shared
// cache when Options.WriteCache is on.
//
// Thread-safe: calls share nothing but the colour transforms' cache, so the
// strip calls it from a pool of workers.
#pragma once

#include <string>

#include "base/Status.h"
#include "imaging/Bitmap32.h"

namespace pv {

enum class TTileSource { Cache, ExifThumbnail, JpegEighth, Decoder };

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
