#include "imaging/file/FI_Image.h"

#include <FreeImage.h>
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <span>

#include "base/AtomicFile.h"
#include "imaging/ColourProfile.h"
#include "imaging/Geometry.h"
#include "imaging/file/DecodeClient.h"
#include "imaging/file/ExifThumbnail.h"
#include "imaging/file/ImageLimits.h"
#include "imaging/file/JpegCodec.h"
#include "imaging/file/SafeLoad.h"

namespace pv {
namespace {

// The library's 24- and 32-bit pixels are read as little-endian words.
static_assert(std::endian::native == std::endian::little);
static_assert(FI_RGBA_BLUE == 0 && FI_RGBA_GREEN == 1 && FI_RGBA_RED == 2);

// The library reports through one process-wide callback; each thread keeps
// the last message it caused.
thread_local std::string tLibraryMessage;

// Library messages quote the files they read: kept as plain text only.
void OnLibraryMessage(FREE_IMAGE_FORMAT, const char* message) {
    tLibraryMessage = decoder::PrintableText(message ? message : "");
}

// The TIFF reader under the image library prints its own warnings and errors
// to stderr (on every file with EXIF tags). Its handlers are reached through
// the already loaded library so that no TIFF headers are needed.
using TiffHandler = void (*)(const char*, const char*, std::va_list);
using TiffSetHandler = TiffHandler (*)(TiffHandler);

void OnTiffWarning(const char*, const char*, std::va_list) {}

void OnTiffError(const char*, const char* format, std::va_list args) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    tLibraryMessage = decoder::PrintableText(text);
}

void SilenceTiff() {
    if (auto set = reinterpret_cast<TiffSetHandler>(::dlsym(RTLD_DEFAULT, "TIFFSetWarningHandler")))
        set(OnTiffWarning);
    if (auto set = reinterpret_cast<TiffSetHandler>(::dlsym(RTLD_DEFAULT, "TIFFSetErrorHandler")))
        set(OnTiffError);
}

void EnsureLibrary() {
    static std::once_flag once;
    std::call_once(once, [] {
        FreeImage_SetOutputMessage(OnLibraryMessage);
        SilenceTiff();
    });
    tLibraryMessage.clear();
}

FIBITMAP* FI(const TDib* dib) { return reinterpret_cast<FIBITMAP*>(const_cast<TDib*>(dib)); }
TDib* ToDib(FIBITMAP* dib) { return reinterpret_cast<TDib*>(dib); }

struct UnloadDib {
    void operator()(FIBITMAP* dib) const noexcept { FreeImage_Unload(dib); }
};
using DibPtr = std::unique_ptr<FIBITMAP, UnloadDib>;

struct CloseMemory {
    void operator()(FIMEMORY* m) const noexcept { FreeImage_CloseMemory(m); }
};
using MemoryPtr = std::unique_ptr<FIMEMORY, CloseMemory>;

std::string CannotRead() {
    return tLibraryMessage.empty() ? std::string("cannot read") : "cannot read: " + tLibraryMessage;
}

std::string TooLarge(unsigned width, unsigned height) { return TooLargeReason(width, height); }

// A width x height image fits in a TBitmap32.
bool FitsBuffer(unsigned width, unsigned height) {
    if (width == 0 || height == 0 || width > INT_MAX || height > INT_MAX) return false;
    return std::uint64_t{width} * height <= TBitmap32::MaxBytes() / sizeof(TColor32);
}

// An ordinary 1..32-bit dib from any sample type: high-precision colour is
// narrowed, 16-bit grey keeps its high byte, floating point is tone-mapped,
// other scalar types are scaled linearly to 8 bits. Null when impossible.
DibPtr StandardDib(FIBITMAP* dib) {
    switch (FreeImage_GetImageType(dib)) {
        case FIT_RGB16:
            return DibPtr(FreeImage_ConvertTo24Bits(dib));
        case FIT_RGBA16:
            return DibPtr(FreeImage_ConvertTo32Bits(dib));
        case FIT_UINT16:
            return DibPtr(FreeImage_ConvertTo8Bits(dib));
        case FIT_RGBF:
        case FIT_RGBAF:
            return DibPtr(FreeImage_ToneMapping(dib, FITMO_DRAGO03, 0, 0));
        default:
            return DibPtr(FreeImage_ConvertToStandardType(dib, TRUE));
    }
}

// Copies a standard dib into the buffer, rows reversed. 32-bit pixels keep
// their alpha when keepAlpha; every other pixel gets alpha 255.
TStatus ExpandDib(FIBITMAP* dib, TBitmap32& out, bool keepAlpha) {
    const unsigned w = FreeImage_GetWidth(dib), h = FreeImage_GetHeight(dib);
    if (!FitsBuffer(w, h)) return TStatus::Failure(TStatusCode::ImageTooLarge, TooLarge(w, h));
    DibPtr converted;
    unsigned bpp = FreeImage_GetBPP(dib);
    if (FreeImage_GetImageType(dib) != FIT_BITMAP || (bpp != 32 && bpp != 24 && bpp != 8)) {
        converted.reset(FreeImage_ConvertTo32Bits(dib));
        if (!converted) return TStatus::Failure(TStatusCode::CannotRead, CannotRead());
        dib = converted.get();
        bpp = 32;
        keepAlpha = false;
    }
    if (!out.SetSizeUninitialized(static_cast<int>(w), static_cast<int>(h)))
        return TStatus::Failure(TStatusCode::ImageTooLarge, TooLarge(w, h));
    const int height = static_cast<int>(h);
    if (bpp == 32) {
        for (int y = 0; y < height; ++y) {
            const auto* src = reinterpret_cast<const TColor32*>(FreeImage_GetScanLine(dib, y));
            TColor32* dst = out.ScanLine(height - 1 - y);
            if (keepAlpha) {
                std::memcpy(dst, src, std::size_t{w} * sizeof(TColor32));
            } else {
                for (unsigned x = 0; x < w; ++x) dst[x] = src[x] | 0xFF000000u;
            }
        }
    } else if (bpp == 24) {
        for (int y = 0; y < height; ++y) {
            const BYTE* src = FreeImage_GetScanLine(dib, y);
            TColor32* dst = out.ScanLine(height - 1 - y);
            // Four bytes at a time: blue, green, red and the next pixel's blue,
            // which the alpha byte overwrites. The last pixel of a row may
            // end the whole bitmap, so it is read byte by byte.
            for (unsigned x = 0; x + 1 < w; ++x) {
                std::uint32_t word;
                std::memcpy(&word, src + 3 * std::size_t{x}, sizeof word);
                dst[x] = word | 0xFF000000u;
            }
            const BYTE* last = src + 3 * std::size_t{w - 1};
            dst[w - 1] = Color32(last[FI_RGBA_RED], last[FI_RGBA_GREEN], last[FI_RGBA_BLUE]);
        }
    } else {
        // Indices past the palette's end read black rather than memory beyond it.
        std::array<TColor32, 256> lut;
        lut.fill(0xFF000000u);
        const RGBQUAD* palette = FreeImage_GetPalette(dib);
        const unsigned colours = std::min(FreeImage_GetColorsUsed(dib), 256u);
        for (unsigned i = 0; i < colours && palette; ++i)
            lut[i] = Color32(palette[i].rgbRed, palette[i].rgbGreen, palette[i].rgbBlue);
        if (!palette)
            for (unsigned i = 0; i < 256; ++i) lut[i] = Color32(i, i, i);
        for (int y = 0; y < height; ++y) {
            const BYTE* src = FreeImage_GetScanLine(dib, y);
            TColor32* dst = out.ScanLine(height - 1 - y);
            for (unsigned x = 0; x < w; ++x) dst[x] = lut[src[x]];
        }
    }
    return TStatus::Success();
}

// Copies width x height words of top-down rows into a new 32-bit dib.
FIBITMAP* DibFromRows(int width, int height, const std::uint32_t* rows, std::size_t strideBytes) {
    FIBITMAP* dib = FreeImage_Allocate(width, height, 32, 0, 0, 0);
    if (!dib) return nullptr;
    const auto* base = reinterpret_cast<const std::uint8_t*>(rows);
    for (int y = 0; y < height; ++y)
        std::memcpy(FreeImage_GetScanLine(dib, height - 1 - y), base + y * strideBytes,
                    std::size_t(width) * sizeof(TColor32));
    return dib;
}

bool CanExport(FREE_IMAGE_FORMAT fif, FIBITMAP* dib, int depth) {
    if (!FreeImage_FIFSupportsExportBPP(fif, depth)) return false;
    // The JPEG writer takes 32 bits only as CMYK; colour with alpha must go to 24.
    if (fif == FIF_JPEG && depth == 32) return FreeImage_GetColorType(dib) == FIC_CMYK;
    return true;
}

// The depth to write: the dib's own, else the nearest one above (up to 32),
// else the nearest below. 0 when none.
int ChooseDepth(FREE_IMAGE_FORMAT fif, FIBITMAP* dib, int depth) {
    if (CanExport(fif, dib, depth)) return depth;
    static constexpr int Up[] = {1, 4, 8, 16, 24, 32, 64};
    for (int candidate : Up) {
        if (candidate <= depth) continue;
        if (candidate > 32) break;
        if (CanExport(fif, dib, candidate)) return candidate;
    }
    static constexpr int Down[] = {32, 24, 16, 8, 4, 1};
    for (int candidate : Down) {
        if (candidate < depth && CanExport(fif, dib, candidate)) return candidate;
    }
    return 0;
}

FIBITMAP* ConvertToDepth(FIBITMAP* dib, int depth) {
    switch (depth) {
        case 4:
            return FreeImage_ConvertTo4Bits(dib);
        case 8:
            return FreeImage_ConvertTo8Bits(dib);
        case 16:
            return FreeImage_ConvertTo16Bits555(dib);
        case 24:
            return FreeImage_ConvertTo24Bits(dib);
        case 32:
            return FreeImage_ConvertTo32Bits(dib);
        default:
            return nullptr;
    }
}

// FormatNotSupported for a format number the library cannot write.
TStatus CheckWritable(int format) {
    if (format < 0 || format >= FreeImage_GetFIFCount() ||
        !FreeImage_FIFSupportsWriting(static_cast<FREE_IMAGE_FORMAT>(format))) {
        return TStatus::Failure(TStatusCode::FormatNotSupported,
                                "saving format " + std::to_string(format) + " is not supported");
    }
    return TStatus::Success();
}

}  // namespace

TFI_Image::TFI_Image() : bitmap_(std::make_unique<TBitmap32>()) { EnsureLibrary(); }

TFI_Image::~TFI_Image() { SetDib(nullptr); }

void TFI_Image::SetDib(TDib* dib) noexcept {
    if (dib_) FreeImage_Unload(FI(dib_));
    dib_ = dib;
}

void TFI_Image::ReleaseImage() noexcept {
    bitmap_.reset();
    SetDib(nullptr);
}

void TFI_Image::ReleaseDib() noexcept { SetDib(nullptr); }

TStatus TFI_Image::LoadFromFile(const std::string& path) { return Load(path, false); }

TStatus TFI_Image::LoadPixelsFromFile(const std::string& path) { return Load(path, true); }

TStatus TFI_Image::Load(const std::string& path, bool pixelsOnly) {
    EnsureLibrary();
    // The pixel buffer object and its storage are kept for the new picture:
    // a program loading image after image (a batch, the current image) then
    // writes into memory it already touched instead of fresh pages.
    std::unique_ptr<TBitmap32> storage = std::move(bitmap_);
    ReleaseImage();
    width_ = height_ = 0;
    format_ = FormatUnknown;
    fileName_.clear();
    metadata_ = {};
    warnings_.clear();
    TStatus status;
    try {
        bitmap_ = storage ? std::move(storage) : std::make_unique<TBitmap32>();
        bitmap_->Clear();
        bitmap_->SetColourProfile(nullptr);
        status = pixelsOnly ? LoadPixelsImpl(path) : LoadImpl(path);
        if (status.Ok()) {
            // The pixels are in the file's colours: the windows show them so.
            if (!metadata_.Icc.empty())
                bitmap_->SetColourProfile(
                    std::make_shared<const std::vector<std::uint8_t>>(metadata_.Icc));
            return status;
        }
    } catch (...) {
        status = TStatus::Failure(TStatusCode::CannotRead, "cannot read");
    }
    SetDib(nullptr);
    if (bitmap_) bitmap_->Release();
    if (!bitmap_) bitmap_ = std::unique_ptr<TBitmap32>(new (std::nothrow) TBitmap32);
    return status;
}

TStatus TFI_Image::LoadPixelsImpl(const std::string& path) {
    if (!FileLooksLikeJpeg(path)) {
        TStatus loaded = LoadImpl(path);
        if (loaded.Ok()) SetDib(nullptr);
        return loaded;
    }
    if (::access(path.c_str(), R_OK) != 0)
        return TStatus::Failure(TStatusCode::CannotRead, "cannot read");
    TJpegResult r = DecodeJpegFile(path, *bitmap_);
    if (!r.Ok()) {
        return TStatus::Failure(r.Status.Code,
                                r.Status.Detail.empty()
                                    ? std::string("cannot read")
                                    : decoder::PrintableText(std::move(r.Status.Detail)));
    }
    metadata_ = std::move(r.Metadata);
    warnings_ = metadata_.Warnings;
    if (AutoOrient() && metadata_.Orientation != 1) {
        if (!ApplyOrientation(*bitmap_, metadata_.Orientation))
            return TStatus::Failure(TStatusCode::OutOfMemory, "out of memory");
        metadata_.Orientation = 1;
    }
    format_ = FormatJPEG;
    fileName_ = path;
    bitsPerPixel_ = r.BitsPerPixel;
    width_ = bitmap_->Width();
    height_ = bitmap_->Height();
    return TStatus::Success();
}

TStatus TFI_Image::LoadImpl(const std::string& path) {
    // The library's readers are not safe on hostile files: JPEG is decoded
    // here by a guarded decoder, every other format in a decoder process.
    if (::access(path.c_str(), R_OK) != 0)
        return TStatus::Failure(TStatusCode::CannotRead, "cannot read");
    TSafeLoadResult loaded = SafeLoadDib(path);
    DibPtr dib(loaded.Dib);
    if (!dib) {
        TStatus failed = std::move(loaded.Status);
        if (failed.Ok()) failed.Code = TStatusCode::CannotRead;
        if (failed.Detail.empty()) failed.Detail = "cannot read";
        return failed;
    }
    if (FreeImage_GetImageType(dib.get()) != FIT_BITMAP) {
        dib = StandardDib(dib.get());
        if (!dib)
            return TStatus::Failure(TStatusCode::CannotRead,
                                    "cannot read: unsupported sample type");
    }
    const int bpp = static_cast<int>(FreeImage_GetBPP(dib.get()));
    if (TStatus expanded = ExpandDib(dib.get(), *bitmap_, bpp == 32); !expanded.Ok())
        return expanded;

    metadata_ = std::move(loaded.Metadata);
    warnings_ = metadata_.Warnings;
    if (AutoOrient() && metadata_.Orientation != 1) {
        // The picture is held as it shows; the dib follows the turned pixels.
        dib.reset();
        if (!ApplyOrientation(*bitmap_, metadata_.Orientation) || !BuildDibFromBitmap())
            return TStatus::Failure(TStatusCode::OutOfMemory, "out of memory");
        metadata_.Orientation = 1;
    } else {
        SetDib(ToDib(dib.release()));
    }
    format_ = loaded.Format;
    fileName_ = path;
    bitsPerPixel_ = bpp;
    width_ = bitmap_->Width();
    height_ = bitmap_->Height();
    return TStatus::Success();
}

bool TFI_Image::AssignBitmap32(const TBitmap32* bitmap) {
    if (!bitmap || bitmap->Empty()) return true;
    TColourProfileBytes profile = bitmap->ColourProfile();
    if (!AssignPixels(bitmap->Width(), bitmap->Height(), bitmap->Bits())) return false;
    bitmap_->SetColourProfile(std::move(profile));
    return true;
}

bool TFI_Image::AssignPixels(int width, int height, const std::uint32_t* rows,
                             std::size_t strideBytes) {
    EnsureLibrary();
    if (!rows || width <= 0 || height <= 0) return true;
    const std::size_t rowBytes = std::size_t(width) * sizeof(TColor32);
    if (strideBytes == 0) strideBytes = rowBytes;
    if (strideBytes < rowBytes) return false;  // rows that overlap
    // The source may be this object's own buffer: build the copy first.
    auto fresh = std::unique_ptr<TBitmap32>(new (std::nothrow) TBitmap32);
    if (!fresh || !fresh->SetSizeUninitialized(width, height)) {
        ReleaseImage();
        return false;
    }
    const auto* base = reinterpret_cast<const std::uint8_t*>(rows);
    for (int y = 0; y < height; ++y)
        std::memcpy(fresh->ScanLine(y), base + y * strideBytes, std::size_t(width) * 4);
    ReleaseImage();
    bitmap_ = std::move(fresh);
    width_ = width;
    height_ = height;
    bitsPerPixel_ = 32;
    if (!BuildDibFromBitmap()) {
        ReleaseImage();
        return false;
    }
    return true;
}

bool TFI_Image::BuildDibFromBitmap() {
    FIBITMAP* dib = DibFromRows(bitmap_->Width(), bitmap_->Height(), bitmap_->Bits(),
                                std::size_t(bitmap_->Width()) * sizeof(TColor32));
    SetDib(ToDib(dib));
    return dib != nullptr;
}

bool TFI_Image::CopyFrom(const TFI_Image* other) {
    if (!other) return false;
    if (other == this) return true;
    AssignBitmap32(other->Bitmap());
    return true;
}

void TFI_Image::FitInto(int maxWidth, int maxHeight) {
    if (!bitmap_ || bitmap_->Empty() || maxWidth <= 0 || maxHeight <= 0) return;
    if (width_ <= 0 || height_ <= 0) return;
    const double w = width_, h = height_;
    int newWidth, newHeight;
    if (h < w) {
        newWidth = maxWidth;
        newHeight = static_cast<int>(std::trunc(maxWidth * (h / w)));
        if (maxHeight < newHeight) {
            newWidth = static_cast<int>(std::trunc(maxHeight * (w / h)));
            newHeight = maxHeight;
        }
    } else {
        newWidth = static_cast<int>(std::trunc(maxHeight * (w / h)));
        newHeight = maxHeight;
    }
    // A very thin image would otherwise vanish altogether.
    newWidth = std::max(newWidth, 1);
    newHeight = std::max(newHeight, 1);
    TBitmap32 target;
    if (!target.SetSizeUninitialized(newWidth, newHeight)) return;  // left as it was
    Resample(target, *bitmap_, TResampleKernel::CubicBSpline);
    target.SetColourProfile(bitmap_->ColourProfile());
    bitmap_->Swap(target);
    width_ = newWidth;
    height_ = newHeight;
}

TStatus TFI_Image::PrepareDibForWriting(int format) {
    const auto fif = static_cast<FREE_IMAGE_FORMAT>(format);
    FIBITMAP* dib = FI(dib_);
    // The held dib's real depth: an earlier write may have converted it.
    const int depth = static_cast<int>(FreeImage_GetBPP(dib));
    const int chosen = ChooseDepth(fif, dib, depth);
    if (chosen == 0 || (chosen != depth && chosen == 1))
        return TStatus::Failure(TStatusCode::CannotWrite,
                                "no bit depth that this format can write");
    if (chosen == depth) return TStatus::Success();
    FIBITMAP* converted = ConvertToDepth(dib, chosen);
    if (!converted) {
        return TStatus::Failure(TStatusCode::CannotWrite,
                                "cannot convert the image to " + std::to_string(chosen) + " bits");
    }
    SetDib(ToDib(converted));
    return TStatus::Success();
}

TStatus TFI_Image::SaveToFile(const std::string& path, int format, int flags) {
    EnsureLibrary();
    if (TStatus writable = CheckWritable(format); !writable.Ok()) return writable;
    if (!dib_) return TStatus::Failure(TStatusCode::CannotWrite, "no image to write");
    warnings_.clear();
    if (TStatus prepared = PrepareDibForWriting(format); !prepared.Ok()) return prepared;
    const auto fif = static_cast<FREE_IMAGE_FORMAT>(format);
    const std::vector<std::uint8_t> segments = MetadataSegments(format);
    // The library's file writers do not all check their writes (a full disk
    // gives a truncated PNG that it calls a success), so the file is encoded
    // in memory and written by a writer that checks every step.
    MemoryPtr memory(FreeImage_OpenMemory(nullptr, 0));
    bool encoded = memory && FreeImage_SaveToMemory(fif, FI(dib_), memory.get(), flags);
    if (!encoded && memory && format == FormatPNG && FreeImage_GetICCProfile(FI(dib_))->size) {
        // The PNG writer refuses the whole file over a profile it finds
        // damaged: the picture is written without it.
        FreeImage_DestroyICCProfile(FI(dib_));
        warnings_.push_back("colour profile refused by the PNG writer (" + tLibraryMessage +
                            "): left out");
        tLibraryMessage.clear();
        memory.reset(FreeImage_OpenMemory(nullptr, 0));
        encoded = memory && FreeImage_SaveToMemory(fif, FI(dib_), memory.get(), flags);
    }
    if (!encoded) {
        return TStatus::Failure(TStatusCode::CannotWrite, tLibraryMessage.empty()
                                                              ? "cannot encode " + path
                                                              : tLibraryMessage);
    }
    BYTE* data = nullptr;
    DWORD size = 0;
    if (!FreeImage_AcquireMemory(memory.get(), &data, &size))
        return TStatus::Failure(TStatusCode::CannotWrite, "cannot encode " + path);
    std::string error;
    std::vector<std::uint8_t> withMetadata;
    if (!segments.empty()) {
        withMetadata.reserve(size + segments.size());
        withMetadata.assign(data, data + size);
        if (!(format == FormatPNG ? InsertPngChunks(withMetadata, segments)
                                  : InsertJpegSegments(withMetadata, segments))) {
            return TStatus::Failure(TStatusCode::CannotWrite, "cannot encode " + path);
        }
        data = withMetadata.data();
        size = static_cast<DWORD>(withMetadata.size());
    }
    if (!ReplaceFileAtomically(path, std::span<const std::uint8_t>(data, size), &error))
        return TStatus::Failure(TStatusCode::CannotWrite, std::move(error));
    return TStatus::Success();
}

TStatus TFI_Image::SaveWebpFile(const std::string& path, const TWebpOption& option) {
    warnings_.clear();
    if (!bitmap_ || bitmap_->Empty())
        return TStatus::Failure(TStatusCode::CannotWrite, "no image to write");
    const TWrittenMetadata metadata =
        RewriteMetadata(metadata_, policy_, bitmap_->Width(), bitmap_->Height(), &warnings_);
    std::vector<std::uint8_t> bytes;
    if (TStatus encoded = EncodeWebp(*bitmap_, option, bytes, &metadata); !encoded.Ok())
        return encoded;
    std::string error;
    if (!ReplaceFileAtomically(path, bytes, &error))
        return TStatus::Failure(TStatusCode::CannotWrite, std::move(error));
    return TStatus::Success();
}

TStatus TFI_Image::SaveAvifFile(const std::string& path, const TAvifOption& option) {
    warnings_.clear();
    if (!bitmap_ || bitmap_->Empty())
        return TStatus::Failure(TStatusCode::CannotWrite, "no image to write");
    const TWrittenMetadata metadata =
        RewriteMetadata(metadata_, policy_, bitmap_->Width(), bitmap_->Height(), &warnings_);
    std::vector<std::uint8_t> bytes;
    if (TStatus encoded = EncodeAvif(*bitmap_, option, bytes, &metadata); !encoded.Ok())
        return encoded;
    std::string error;
    if (!ReplaceFileAtomically(path, bytes, &error))
        return TStatus::Failure(TStatusCode::CannotWrite, std::move(error));
    return TStatus::Success();
}

TEncodedSize TFI_Image::EncodedSize(int format, int flags, TFI_Image* preview) {
    EnsureLibrary();
    TEncodedSize result;
    result.Status = CheckWritable(format);
    if (!result.Status.Ok()) return result;
    if (!dib_) {
        result.Status = TStatus::Failure(TStatusCode::CannotWrite, "no image to encode");
        return result;
    }
    result.Status = PrepareDibForWriting(format);
    if (!result.Status.Ok()) return result;
    const auto fif = static_cast<FREE_IMAGE_FORMAT>(format);
    warnings_.clear();
    const std::size_t metadataBytes = MetadataSegments(format).size();
    MemoryPtr memory(FreeImage_OpenMemory(nullptr, 0));
    if (!memory || !FreeImage_SaveToMemory(fif, FI(dib_), memory.get(), flags)) {
        result.Status = TStatus::Failure(
            TStatusCode::CannotWrite, tLibraryMessage.empty() ? "cannot encode" : tLibraryMessage);
        return result;
    }
    result.Bytes = FreeImage_TellMemory(memory.get()) + static_cast<std::int64_t>(metadataBytes);
    if (preview) {
        FreeImage_SeekMemory(memory.get(), 0, SEEK_SET);
        DibPtr decoded(FreeImage_LoadFromMemory(fif, memory.get(), 0));
        if (!preview->bitmap_) preview->bitmap_ = std::make_unique<TBitmap32>();
        if (!decoded || !DibToBitmap32(ToDib(decoded.get()), preview->bitmap_.get())) {
            preview->bitmap_->Clear();
            result.Status =
                TStatus::Failure(TStatusCode::CannotRead, "cannot decode the encoded image");
        }
    }
    return result;
}

std::vector<std::uint8_t> TFI_Image::MetadataSegments(int format) {
    FIBITMAP* dib = FI(dib_);
    if (format == FormatPNG) {
        // The PNG writer puts the dib's profile into an iCCP chunk.
        std::vector<std::uint8_t> icc;
        if (policy_.Keep) icc = ProfileForRgbOutput(metadata_.Icc, &warnings_);
        if (!icc.empty()) {
            FreeImage_CreateICCProfile(dib, icc.data(), static_cast<long>(icc.size()));
        } else {
            FreeImage_DestroyICCProfile(dib);
        }
        // EXIF (the date, the camera) and XMP go into chunks of their own.
        return ComposePngMetadata(metadata_, policy_, static_cast<int>(FreeImage_GetWidth(dib)),
                                  static_cast<int>(FreeImage_GetHeight(dib)), &warnings_);
    }
    if (format != FormatJPEG || !policy_.Keep || metadata_.Empty()) return {};
    // A source that had an EXIF thumbnail gets one of the written picture.
    std::vector<std::uint8_t> thumbnail;
    if (bitmap_ && ExifHasThumbnail(metadata_.Exif)) thumbnail = MakeExifThumbnail(*bitmap_);
    return ComposeJpegMetadata(metadata_, policy_, static_cast<int>(FreeImage_GetWidth(dib)),
                               static_cast<int>(FreeImage_GetHeight(dib)), &warnings_, thumbnail);
}

std::unique_ptr<TFI_Image> TFI_Image::MakeThumbnail(int maxWidth, int maxHeight) const {
    EnsureLibrary();
    const int maxSize = std::min(maxWidth, maxHeight);
    if (!dib_ || maxSize <= 0) return nullptr;
    DibPtr thumb(FreeImage_MakeThumbnail(FI(dib_), maxSize, FALSE));
    if (!thumb) return nullptr;
    auto result = std::make_unique<TFI_Image>();
    if (!DibToBitmap32(ToDib(thumb.get()), result->bitmap_.get())) return nullptr;
    result->SetDib(ToDib(thumb.release()));
    return result;
}

std::string TFI_Image::ReadComment(const std::string& path) {
    exif_ = std::make_unique<TJpegSegments>();
    comment_.clear();
    // The comment lies before the first scan: the pixel data is not read.
    if (exif_->ParseHeaderFile(path.empty() ? fileName_ : path).Ok()) {
        comment_ = exif_->FileComment();
    }
    return comment_;
}

void TFI_Image::SetComment(const std::string& text) {
    comment_ = text;
    if (exif_) exif_->SetComment(text);
}

TStatus TFI_Image::WriteComment(const std::string& path) {
    if (!exif_)
        return TStatus::Failure(TStatusCode::CannotWrite, "no comment segment read before writing");
    if (TStatus parsed = exif_->ParseFile(path); !parsed.Ok()) return parsed;
    if (comment_.empty()) {
        exif_->ClearComment();
    } else {
        exif_->SetComment(comment_);
    }
    return exif_->WriteFile(path);
}

bool DibToBitmap32(const TDib* handle, TBitmap32* buffer) {
    if (!handle || !buffer) return false;
    EnsureLibrary();
    FIBITMAP* dib = FI(handle);
    DibPtr standard;
    if (FreeImage_GetImageType(dib) != FIT_BITMAP) {
        standard = StandardDib(dib);
        if (!standard) return false;
        dib = standard.get();
    }
    const unsigned bpp = FreeImage_GetBPP(dib);
    if (bpp == 32 || bpp == 24) return ExpandDib(dib, *buffer, true).Ok();
    DibPtr converted(FreeImage_ConvertTo32Bits(dib));
    return converted && ExpandDib(converted.get(), *buffer, true).Ok();
}

}  // namespace pv
