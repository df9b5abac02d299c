// TFI_Image: one image held twice, as an image-library bitmap (the dib, rows
// bottom-up, at the depth it was loaded with) and as a TBitmap32 (32-bit
// 0xAARRGGBB, rows top-down), with loading, saving, in-memory encoding,
// thumbnails and the JPEG comment. The only place where the image library and
// the pixel buffer meet; the library's types appear in no public header.
//
// Failure: loading, saving, encoding and the comment's writing answer a
// TStatus (base/Status.h) whose detail tells why: "not an image", "cannot
// read...", "image too large (W × H)" or the library's own message. A load
// fails with CannotRead for anything it cannot decode (not an image, empty,
// cut or damaged files), ImageTooLarge for images over ImageLimits() and
// OutOfMemory when memory runs short; files are read through SafeLoadDib, so
// a file that would crash the library's readers ends as a failure, not as a
// crash. A write fails with FormatNotSupported for a format the library
// cannot write (or, for WebP and AVIF, a picture larger than the format
// holds), CannotWrite otherwise. Nothing throws for a bad file or format;
// the assignments answer false when memory is short. The library prints
// nothing: its messages are captured, per thread.
//
// Threads: one object belongs to one thread at a time; distinct objects may
// be used from different threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/Status.h"
#include "imaging/Bitmap32.h"
#include "imaging/file/AvifCodec.h"
#include "imaging/file/Metadata.h"
#include "imaging/file/WebpCodec.h"

namespace pv {

// Opaque handle of an image-library bitmap; only the bridge looks inside.
struct TDib;
class TJpegSegments;

// What EncodedSize answers: the bytes are set (and meant) whenever the
// encoding succeeded, even when the status tells that the preview could not
// be decoded from them; 0 otherwise.
struct TEncodedSize {
    TStatus Status;
    std::int64_t Bytes = 0;
};

// The library's format numbers that callers name.
inline constexpr int FormatUnknown = -1;
inline constexpr int FormatBMP = 0;
inline constexpr int FormatJPEG = 2;
inline constexpr int FormatPNG = 13;
inline constexpr int FormatTARGA = 17;
inline constexpr int FormatTIFF = 18;

class TFI_Image {
public:
    TFI_Image();
    ~TFI_Image();
    TFI_Image(const TFI_Image&) = delete;
    TFI_Image& operator=(const TFI_Image&) = delete;

    // Replaces everything with the file's image. The format comes from the
    // content, else from the extension (.tga/.targa, .mng, .pcd, .wbmp, .cut).
    // A JPEG file's metadata is kept (Metadata()); when AutoOrient() is on,
    // its pixels are turned upright as its EXIF orientation says, the dib
    // then being 32-bit.
    // 32-bit images keep their alpha; every other depth is expanded with alpha
    // 255 (48-bit colour becomes 24, 64-bit colour 32, 16-bit grey 8). On
    // failure the pixel buffer is empty, the dib gone, FileName empty.
    TStatus LoadFromFile(const std::string& path);
    // The same picture, metadata and orientation, but only the pixel buffer is
    // filled: Dib() stays null until an assignment. JPEG rows are decoded
    // straight into the buffer's storage, which is kept from the previous
    // picture when large enough: the load of a batch loop, which never needs
    // the library's copy of the source.
    TStatus LoadPixelsFromFile(const std::string& path);

    // Copies the buffer and builds a 32-bit dib from it. Null or empty buffer:
    // nothing happens (true). False when memory is short; the object is then
    // released.
    bool AssignBitmap32(const TBitmap32* bitmap);
    // The same from raw 0xAARRGGBB rows, top-down, strideBytes apart (0: no
    // gap): the entry point for pictures drawn by the GUI toolkit. A stride
    // shorter than a row is refused (false, object unchanged).
    bool AssignPixels(int width, int height, const std::uint32_t* argbRowsTopDown,
                      std::size_t strideBytes = 0);
    // Deep copy of the other's pixels as a 32-bit image (Format, FileName and
    // Comment are not copied). False only when other is null.
    bool CopyFrom(const TFI_Image* other);

    // The pixel buffer; null after ReleaseImage until the next load or assignment.
    TBitmap32* Bitmap() noexcept { return bitmap_.get(); }
    const TBitmap32* Bitmap() const noexcept { return bitmap_.get(); }
    // Frees the pixel buffer and the dib.
    void ReleaseImage() noexcept;
    // Frees the dib only: the pixel buffer and its storage stay, so that a
    // loop over many images (a batch job) writes into memory it already has.
    void ReleaseDib() noexcept;

    // Rescales the pixel buffer (cubic B-spline) to fit maxWidth x maxHeight,
    // keeping proportions; enlarges small images. The dib keeps its size:
    // rebuild it with CopyFrom or AssignBitmap32 before saving. A 0 bound does
    // nothing; neither side of the result is below 1 pixel.
    void FitInto(int maxWidth, int maxHeight);

    // Writes the dib with a library format number and save flags (JPEG: the
    // quality 1..100). A JPEG gets the held metadata as the policy says
    // (ComposeJpegMetadata), a PNG its colour profile, EXIF and XMP
    // (ComposePngMetadata); blocks left out are named in Warnings(). Converts
    // the dib to a depth the format can write; the converted dib replaces the
    // held one. The file is replaced atomically: a
    // failed write leaves any previous file as it was. FormatNotSupported
    // when the format cannot be written; CannotWrite when there is no
    // picture, no depth fits or the write fails.
    TStatus SaveToFile(const std::string& path, int format, int flags);
    // Writes the pixel buffer as a WebP file, alpha kept, with the held
    // metadata as the policy says (colour profile, EXIF, XMP), replacing the
    // file atomically. Fails as EncodeWebp does (FormatNotSupported for a
    // picture too large for WebP), CannotWrite when there is no picture or
    // the write fails.
    TStatus SaveWebpFile(const std::string& path, const TWebpOption& option);
    // The same as an AVIF file (EncodeAvif): alpha kept, the held metadata as
    // the policy says (colour profile, EXIF, XMP).
    TStatus SaveAvifFile(const std::string& path, const TAvifOption& option);
    // Bytes the dib takes encoded like SaveToFile would write it, failing as
    // SaveToFile does. With a preview, the encoded bytes are decoded into the
    // preview's pixel buffer (CannotRead, the bytes still told, when they
    // cannot be).
    TEncodedSize EncodedSize(int format, int flags, TFI_Image* preview);

    // A thumbnail of the dib whose longest side is at most min(maxWidth,
    // maxHeight), pixel buffer filled; its Width, Height and BitsPerPixel
    // stay 0. Null when there is no dib or memory is short. Owned by the caller.
    std::unique_ptr<TFI_Image> MakeThumbnail(int maxWidth, int maxHeight) const;

    // The text of the JPEG comment segment of path (empty path: FileName), or
    // empty when there is none or the file is not a well-formed JPEG. Stored
    // in Comment.
    std::string ReadComment(const std::string& path = {});
    // The comment the next WriteComment puts into the file.
    void SetComment(const std::string& text);
    // Rewrites the JPEG file at path with Comment (when not empty) as its
    // comment segment, the compressed data copied unchanged, replacing the
    // file atomically. Needs a ReadComment first. A failure leaves the file
    // byte for byte as it was: CannotRead when the file cannot be read or is
    // not a well-formed JPEG, CannotWrite when there was no ReadComment, the
    // comment exceeds 65533 bytes or the write fails.
    TStatus WriteComment(const std::string& path);

    // The metadata of the last file loaded (JPEG only): kept through
    // assignments, copies and fits, replaced by the next load.
    const TImageMetadata& Metadata() const noexcept { return metadata_; }
    void SetMetadata(TImageMetadata metadata) { metadata_ = std::move(metadata); }
    // What the next writes keep of it (DefaultMetadataPolicy() unless told).
    void SetMetadataPolicy(const TMetadataPolicy& policy) noexcept { policy_ = policy; }
    // Metadata blocks dropped by the last load or write, and why.
    const std::vector<std::string>& Warnings() const noexcept { return warnings_; }

    int Format() const noexcept { return format_; }
    // Depth as loaded (24 for a 48-bit file), 32 after an assignment or copy.
    int BitsPerPixel() const noexcept { return bitsPerPixel_; }
    const std::string& FileName() const noexcept { return fileName_; }
    const std::string& Comment() const noexcept { return comment_; }
    // Size of the pixel buffer at the last load, assignment, copy or fit.
    int Width() const noexcept { return width_; }
    int Height() const noexcept { return height_; }
    const TDib* Dib() const noexcept { return dib_; }

private:
    void SetDib(TDib* dib) noexcept;
    bool BuildDibFromBitmap();
    TStatus PrepareDibForWriting(int format);
    TStatus Load(const std::string& path, bool pixelsOnly);
    TStatus LoadImpl(const std::string& path);
    TStatus LoadPixelsImpl(const std::string& path);
    std::vector<std::uint8_t> MetadataSegments(int format);

    std::unique_ptr<TBitmap32> bitmap_;
    int format_ = FormatUnknown;
    TDib* dib_ = nullptr;
    int bitsPerPixel_ = 0;
    std::string fileName_;
    std::string comment_;
    std::unique_ptr<TJpegSegments> exif_;
    TImageMetadata metadata_;
    TMetadataPolicy policy_ = DefaultMetadataPolicy();
    std::vector<std::string> warnings_;
    int width_ = 0;
    int height_ = 0;
};

// Copies any dib into the buffer as 32-bit pixels, rows top-down, alpha as
// the library's conversion gives it. Wide sample types are narrowed first
// (48/64-bit colour, 16-bit grey by its high byte, floating point
// tone-mapped). False when either is null, or the image cannot be converted
// or does not fit in a TBitmap32.
bool DibToBitmap32(const TDib* dib, TBitmap32* buffer);

}  // namespace pv
