// The decoder's readers of today's photographs, each through its Debian
// library: HEIF/HEIC and AVIF (libheif, with libde265 for HEVC and dav1d or
// libaom for AV1), JPEG XL (libjxl) and camera raw files (libraw).
//
// Runs in the decoding child, on bytes from outside the program. Each reader
// checks the picture's declared size against the limits before it lets its
// library decode a pixel, calls `Sized` once with that size (the child
// lowers its memory ceiling there), and answers a bitmap of 24 bits (32 with
// alpha) per pixel, turned by the file's own orientation: the libraries
// apply HEIF's rotation and mirroring properties and clean aperture, JPEG
// XL's orientation and the raw file's. (A HEIF file without such properties
// may still carry an EXIF orientation, which the program applies as for a
// JPEG; see TFoundBlocks::Upright.) A file that
// is damaged, cut short or lies about its sizes ends with a reason; nothing
// here throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

struct FIBITMAP;

namespace pv::decoder {

enum class TPhotoKind {
    None,
    Heif,       // HEIF and HEIC (HEVC pictures)
    Avif,       // HEIF with AV1 pictures
    JpegXl,     // bare codestream or the ISO container
    CameraRaw,  // DNG and the makers' raw formats
};

// The kind the file's bytes announce (ISO base media brands, the JPEG XL
// signatures, a TIFF file whose first directory carries a DNG version, a CR3
// file), else None. Makers' TIFF-based raw files are only told by their
// extension (IsCameraRawExtension).
TPhotoKind PhotoKindOf(std::span<const std::uint8_t> file);

// ".dng", ".cr2", ".nef" and the others libraw reads (any case).
bool IsCameraRawExtension(const std::string& path);

// Whether a classic TIFF file's first directory describes its picture's
// strips or tiles soundly: both lists present, of the same non-zero length,
// inside the file, each starting inside the file. The image library's reader
// reads memory it never set on such files, and gives a picture or crashes
// from one run to the next. False with the reason in `why`; other files
// (BigTIFF among them) are left to the library's own checks.
bool TiffLayoutHolds(std::span<const std::uint8_t> file, std::string& why);

struct TPhotoLimits {
    std::uint32_t MaxSide = 65'535;
    std::uint64_t MaxPixels = 250'000'000;
    // Worker threads a library may start besides the calling one.
    int Threads = 1;
    // Told the declared width and height (within the limits) before any pixel
    // is decoded; may be empty.
    std::function<void(std::uint64_t width, std::uint64_t height)> Sized;
};

// NoPreview: a camera raw file without a preview that can stand for it
// (DecodeCameraRawPreview); the picture itself may still be developed.
enum class TPhotoStatus { Ok, TooLarge, Damaged, NoMemory, NoPreview };

struct TPhotoPicture {
    TPhotoStatus Status = TPhotoStatus::Damaged;
    std::string Reason;       // set unless Ok: "cannot read: ..." or "image too large (...)"
    std::uint64_t Width = 0;  // the declared size, also for TooLarge
    std::uint64_t Height = 0;
    FIBITMAP* Dib = nullptr;  // Ok: owned by the caller (FreeImage_Unload)
};

TPhotoPicture DecodeHeif(std::span<const std::uint8_t> file, const TPhotoLimits& limits);
TPhotoPicture DecodeJpegXl(std::span<const std::uint8_t> file, const TPhotoLimits& limits);
TPhotoPicture DecodeCameraRaw(std::span<const std::uint8_t> file, const TPhotoLimits& limits);

// A preview is taken for its picture only when its shape is the picture's
// within this share, before or after turning.
inline constexpr double kRawPreviewShapeTolerance = 0.03;

// The preview the camera embedded in a raw file (a JPEG, or an 8-bit RGB
// bitmap), for the thumbnail strip: a JPEG is decoded at the smallest of 1/8,
// 1/4, 1/2 and full size whose longer side covers minSide (full size when
// none does), and the preview is turned as the raw file says unless its shape
// shows it is stored upright already. libraw 0.20 hands out one preview per
// file, the largest it finds; it is taken whatever its size. The raw file's
// own declared size is checked against the limits as DecodeCameraRaw checks
// it (TooLarge; Damaged when libraw cannot open the file); NoPreview with the
// reason when there is no preview, or one in a format not read here, damaged,
// cut short, over the limits or of another shape than the picture.
TPhotoPicture DecodeCameraRawPreview(std::span<const std::uint8_t> file, std::uint32_t minSide,
                                     const TPhotoLimits& limits);

// The metadata blocks a container holds, before they are checked
// (CheckFoundBlocks in SourceMetadata.h does that).
struct TFoundBlocks {
    std::vector<std::uint8_t> Exif;  // TIFF structure
    std::vector<std::uint8_t> Xmp;
    std::vector<std::uint8_t> Icc;
    std::vector<std::string> Notes;
    // The reader turned the picture by the container's own orientation: the
    // EXIF orientation tag must not turn it again.
    bool Upright = false;
};

// The primary image's EXIF, XMP and colour profile (its ICC profile, or one
// made from its nclx code points: ProfileFromNclx, none for sRGB); Upright
// when the primary image has rotation or mirroring properties.
TFoundBlocks HeifBlocks(std::span<const std::uint8_t> file);
// The Exif and xml boxes and the profile of the decoded pixels (none when
// they are plain sRGB); always Upright, the codestream's orientation being
// the picture's.
TFoundBlocks JpegXlBlocks(std::span<const std::uint8_t> file);

// Brings interleaved 8-bit RGB or RGBA rows (top-down, `stride` bytes apart)
// into a new bitmap of 24 or 32 bits; null when memory is short.
FIBITMAP* DibFromInterleaved(const std::uint8_t* rows, std::size_t stride, unsigned width,
                             unsigned height, bool alpha);
// Ends a decode: the picture's bitmap from its interleaved rows (as
// DibFromInterleaved), Ok, or NoMemory with its reason.
void FinishPicture(TPhotoPicture& out, const std::uint8_t* rows, std::size_t stride, unsigned width,
                   unsigned height, bool alpha);

}  // namespace pv::decoder
