#include "imaging/file/TileSource.h"

#include <FreeImage.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <ctime>
#include <memory>
#include <vector>

#include "imaging/ColourProfile.h"
#include "imaging/Geometry.h"
#include "imaging/file/DecodeClient.h"
#include "imaging/file/FI_Image.h"
#include "imaging/file/InputFile.h"
#include "imaging/file/JpegCodec.h"
#include "imaging/file/Metadata.h"
#include "imaging/file/ThumbnailCache.h"

namespace pv {

namespace {

TStatus Fail(std::string why) {
    return TStatus::Failure(TStatusCode::CannotRead, why.empty() ? "cannot read" : std::move(why));
}

// The size of a w x h picture fitted into side x side, its shape kept.
void FittedSize(int w, int h, int side, int& fw, int& fh) {
    if (w >= h) {
        fw = side;
        fh = std::max(1, static_cast<int>(std::lround(static_cast<double>(h) * side / w)));
    } else {
        fh = side;
        fw = std::max(1, static_cast<int>(std::lround(static_cast<double>(w) * side / h)));
    }
}

// target := source fitted into side x side (a tent-like B-spline, every
// source pixel counted). Works on our own bitmaps: no copy through the image
// library, which cost as much as a fifth of a tile made from the eighth.
bool Reduce(const TBitmap32& source, int side, TBitmap32& target) {
    if (source.Empty() || side <= 0) return false;
    int w = 0, h = 0;
    FittedSize(source.Width(), source.Height(), side, w, h);
    if (!target.SetSizeUninitialized(w, h)) return false;
    Resample(target, source, TResampleKernel::CubicBSpline);
    target.SetColourProfile(source.ColourProfile());
    return true;
}

// Fits the picture into side x side; a picture already small enough is kept.
bool FitInto(TBitmap32& picture, int side) {
    if (picture.Width() <= side && picture.Height() <= side) return true;
    TBitmap32 reduced;
    if (!Reduce(picture, side, reduced)) return false;
    picture.Swap(reduced);
    return true;
}

bool HasJpegName(const std::string& path) {
    const std::size_t dot = path.find_last_of("./");
    if (dot == std::string::npos || path[dot] != '.') return false;
    std::string ext = path.substr(dot + 1);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == "jpg" || ext == "jpeg" || ext == "jpe" || ext == "jfif";
}

// Whether two sizes have the same shape: a camera that pads a 16:9 picture
// with black bars into a 4:3 thumbnail gives a thumbnail that does not show
// the picture's frame.
bool SameShape(std::uint32_t w1, std::uint32_t h1, std::uint32_t w2, std::uint32_t h2) {
    if (w1 == 0 || h1 == 0 || w2 == 0 || h2 == 0) return false;
    const double a = static_cast<double>(w1) / h1, b = static_cast<double>(w2) / h2;
    return std::fabs(a / b - 1.0) <= kExifThumbnailShapeTolerance;
}

// What a made picture is, before it is fitted to the tile.
struct TMade {
    TBitmap32 Picture;  // upright, sRGB
    TTileSource Source = TTileSource::Decoder;
    std::uint32_t Width = 0, Height = 0;  // the file's picture as shown; 0: unknown
};

// The camera's thumbnail when it covers the tile and has the picture's shape.
bool FromExifThumbnail(const TJpegHead& head, int side, int wanted, TMade& made) {
    const std::span<const std::uint8_t> thumbnail = head.Thumbnail();
    std::uint32_t tw = 0, th = 0;
    if (thumbnail.empty() || !JpegFrameSize(thumbnail, tw, th)) return false;
    if (std::max(tw, th) < static_cast<std::uint32_t>(side)) return false;
    if (!SameShape(tw, th, head.Width, head.Height)) return false;
    TImageLimits limits;
    limits.MaxSide = kExifThumbnailMaxSide;
    limits.MaxPixels = std::uint64_t{kExifThumbnailMaxSide} * kExifThumbnailMaxSide;
    const int cover = std::max(tw, th) >= static_cast<std::uint32_t>(wanted) ? wanted : side;
    if (!DecodeEmbeddedJpeg(thumbnail.data(), thumbnail.size(), cover, made.Picture, limits).Ok())
        return false;
    // The thumbnail is stored as the picture is: turned as the file says.
    if (AutoOrient() && !ApplyOrientation(made.Picture, head.Orientation)) return false;
    ConvertToSrgb(made.Picture, head.Profile);
    made.Source = TTileSource::ExifThumbnail;
    return true;
}

TStatus FromJpeg(const std::string& path, int side, int wanted, TMade& made) {
    // The head tells the picture's size and where the camera's thumbnail is;
    // a file whose head cannot be read goes to the decode, which says why.
    TJpegHead head;
    const int fd = OpenInputDescriptor(path);
    bool haveHead = false;
    if (fd >= 0) {
        haveHead = ReadJpegHead(fd, head).Ok();
        ::close(fd);
    }
    if (haveHead) {
        const bool turned = AutoOrient() && head.Orientation >= 5;
        made.Width = turned ? head.Height : head.Width;
        made.Height = turned ? head.Width : head.Height;
        if (FromExifThumbnail(head, side, wanted, made)) return TStatus::Success();
    }
    std::vector<std::uint8_t> profile;
    const TStatus decoded = DecodeJpegReduced(path, wanted, made.Picture, &profile);
    if (!decoded.Ok()) return Fail(decoded.Detail);
    ConvertToSrgb(made.Picture, profile);
    made.Source = TTileSource::JpegEighth;
    return TStatus::Success();
}

// Camera raw files by their name, as the open dialog lists them: the image
// library's raw extensions and CR3.
bool HasCameraRawName(const std::string& path) {
    const std::size_t dot = path.find_last_of("./");
    if (dot == std::string::npos || path[dot] != '.') return false;
    std::string ext = path.substr(dot + 1);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == "cr3" || FreeImage_GetFIFFromFilename(path.c_str()) == FIF_RAW;
}

// The preview a camera stored in its raw file, decoded in the decoder
// process: a JPEG of a second's fraction where developing the sensor takes
// seconds. False when there is none that can stand for the picture, or the
// decoder failed on it; the full decode then has the last word, unless the
// decoder ran out of time on the file, which the full decode would too.
bool FromRawPreview(const std::string& path, int wanted, TMade& made, TStatus& status) {
    if (!HasCameraRawName(path)) return false;
    TStatus preview = decoder::DecodeRawPreview(path, static_cast<std::uint32_t>(wanted),
                                                ImageLimits(), made.Picture);
    if (preview.Ok()) {
        made.Source = TTileSource::RawPreview;
        status = TStatus::Success();
        return true;
    }
    if (preview.Detail.find("timed out") == std::string::npos) return false;
    status = Fail(std::move(preview.Detail));
    return true;
}

TStatus FromDecoder(const std::string& path, int wanted, TMade& made) {
    TFI_Image image;
    if (TStatus loaded = image.LoadFromFile(path); !loaded.Ok())
        return Fail(std::move(loaded.Detail));
    if (image.Bitmap()) {
        made.Width = static_cast<std::uint32_t>(image.Bitmap()->Width());
        made.Height = static_cast<std::uint32_t>(image.Bitmap()->Height());
    }
    if (!image.Bitmap() || image.Bitmap()->Empty()) return Fail("no thumbnail could be made");
    if (image.Bitmap()->Width() <= wanted && image.Bitmap()->Height() <= wanted)
        made.Picture = *image.Bitmap();
    else if (!Reduce(*image.Bitmap(), wanted, made.Picture))
        return Fail("no thumbnail could be made");
    ConvertToSrgb(made.Picture, image.Metadata().Icc);
    made.Source = TTileSource::Decoder;
    return TStatus::Success();
}

// Failures that say something about the file itself, and so last until it
// changes; the others (a decoder that cannot start, memory, the size limits
// of the settings, rights) may pass and are not remembered.
bool LastsUntilChanged(const std::string& reason) {
    static const char* const kPassing[] = {"decoder not found", "cannot start the image decoder",
                                           "bad reply",         "timed out",
                                           "decoder ended",     "memory",
                                           "too large",         "decoder's buffer",
                                           "Permission denied", "not a regular file",
                                           "No such file",      "Too many open files"};
    for (const char* passing : kPassing)
        if (reason.find(passing) != std::string::npos) return false;
    return true;
}

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

}  // namespace

TStatus MakeTile(const std::string& path, const TTileOptions& options, TTile& out) {
    out = TTile{};
    const int side = std::max(1, options.Side);

    // The shared cache holds upright pictures of regular files, named by
    // their modification time in whole seconds: a file changed within the
    // current second (or dated in the future) could change again unseen, so
    // it is neither looked up nor written. Entries are not made of entries.
    struct stat before {};
    const bool regular = ::stat(path.c_str(), &before) == 0 && S_ISREG(before.st_mode);
    const std::string root = ThumbnailCacheRoot(options.CacheRoot);
    const TCacheFolder* folder = CacheFolderFor(side);
    const bool useCache = regular && folder && !root.empty() && AutoOrient() &&
                          before.st_mtim.tv_sec < std::time(nullptr) && !InsideCache(root, path);
    TCacheEntryInfo info;
    if (useCache) {
        info.Uri = CacheUri(path);
        info.MTime = before.st_mtim.tv_sec;
        info.FileSize = static_cast<std::uint64_t>(before.st_size);
    }
    const bool readCache = useCache && options.ReadCache && !info.Uri.empty();
    const bool writeCache = useCache && options.WriteCache && !info.Uri.empty();

    if (readCache) {
        if (ReadCacheEntry(root, *folder, info, out.Picture) && FitInto(out.Picture, side) &&
            !out.Picture.Empty()) {
            out.Source = TTileSource::Cache;
            return TStatus::Success();
        }
        out.Picture.Clear();
        std::string reason;
        if (ReadFailEntry(root, info, &reason)) {
            out.Source = TTileSource::Cache;
            return Fail(reason);
        }
    }

    // Written entries are made at their folder's size, for the file manager
    // too; the tile is then fitted from them.
    const int wanted = writeCache ? std::max(side, folder->Size) : side;
    TMade made;
    TStatus status;
    if (HasJpegName(path))
        status = FromJpeg(path, side, wanted, made);
    else if (!FromRawPreview(path, wanted, made, status))
        status = FromDecoder(path, wanted, made);
    if (status.Ok() && made.Picture.Empty()) status = Fail("empty picture");

    struct stat after {};
    const bool unchanged =
        writeCache && ::stat(path.c_str(), &after) == 0 && SameFile(before, after);
    if (!status.Ok()) {
        if (unchanged && LastsUntilChanged(status.Detail))
            WriteFailEntry(root, info, status.Detail);
        return status;
    }
    if (!FitInto(made.Picture, wanted)) return Fail("no thumbnail could be made");
    // A reduced source smaller than the folder's size (a camera thumbnail of
    // 160 pixels for the large folder) would give the file manager a blurred
    // entry: the tile is made, the entry is not. A picture smaller than the
    // folder's size is its own entry.
    const std::uint32_t longer =
        static_cast<std::uint32_t>(std::max(made.Picture.Width(), made.Picture.Height()));
    const bool coversFolder =
        writeCache && (longer >= static_cast<std::uint32_t>(folder->Size) ||
                       made.Source == TTileSource::Decoder ||
                       (made.Source == TTileSource::JpegEighth && made.Width > 0 &&
                        longer >= std::max(made.Width, made.Height)));
    if (unchanged && coversFolder) {
        info.ImageWidth = made.Width;
        info.ImageHeight = made.Height;
        WriteCacheEntry(root, *folder, info, made.Picture);
    }
    if (!FitInto(made.Picture, side)) return Fail("no thumbnail could be made");
    out.Picture.Swap(made.Picture);
    out.Source = made.Source;
    return TStatus::Success();
}

}  // namespace pv
