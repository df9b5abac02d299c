// JPEG XL through libjxl: the first frame, turned upright by the library
// from the file's orientation, as 8-bit RGB (RGBA when the file has alpha)
// in the colour space the file was encoded from.
#include <FreeImage.h>
#include <jxl/decode.h>
#include <jxl/thread_parallel_runner.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "imaging/file/decoder/PhotoSources.h"
#include "imaging/file/decoder/SourceMetadata.h"

namespace pv::decoder {
namespace {

// Every early return in this file frees the decoder through this deleter.
struct TDecoderFree {
    void operator()(JxlDecoder* d) const { JxlDecoderDestroy(d); }
};
// The runner is held as a bare pointer; with no threads asked for it stays null and nothing is
// destroyed.
struct TRunnerFree {
    void operator()(void* r) const { JxlThreadParallelRunnerDestroy(r); }
};
using TDecoder = std::unique_ptr<JxlDecoder, TDecoderFree>;

// True only when both sides are nonzero, neither exceeds MaxSide and their product stays within
// MaxPixels; a 0 × 100 picture is refused like an oversized one.
bool Within(std::uint64_t w, std::uint64_t h, const TPhotoLimits& limits) {
    return w > 0 && h > 0 && w <= limits.MaxSide && h <= limits.MaxSide &&
           w * h <= limits.MaxPixels;
}

}  // namespace

TPhotoPicture DecodeJpegXl(std::span<const std::uint8_t> file, const TPhotoLimits& limits) {
    TPhotoPicture out;
    // Set first so that every later bare return reports damaged data; the paths for size, memory
    // and cut-short files overwrite it.
    out.Reason = "cannot read: damaged JPEG XL data";
    TDecoder dec(JxlDecoderCreate(nullptr));
    // A runner is made only when Threads is positive; with none, no runner is set on the decoder.
    std::unique_ptr<void, TRunnerFree> runner(
        limits.Threads > 0 ? JxlThreadParallelRunnerCreate(nullptr, limits.Threads) : nullptr);
    // A failed decoder, or a failed runner when one was asked for, counts as lack of memory.
    if (!dec || (limits.Threads > 0 && !runner)) {
        out.Status = TPhotoStatus::NoMemory;
        out.Reason = "cannot read: not enough memory";
        return out;
    }
    if ((runner && JxlDecoderSetParallelRunner(dec.get(), JxlThreadParallelRunner, runner.get()) !=
                       JXL_DEC_SUCCESS) ||
        JxlDecoderSubscribeEvents(dec.get(), JXL_DEC_BASIC_INFO | JXL_DEC_FULL_IMAGE) !=
            JXL_DEC_SUCCESS ||
        JxlDecoderSetInput(dec.get(), file.data(), file.size()) != JXL_DEC_SUCCESS)
        return out;
    // The whole file is in one buffer, so the decoder is told no more input follows.
    JxlDecoderCloseInput(dec.get());

    // Alignment 0 asks for tightly packed rows, which is why the row stride handed on below is
    // just Width times channels.
    JxlPixelFormat format{3, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    std::vector<std::uint8_t> pixels;
    bool alpha = false;
    bool sized = false;
    // Only the pixel buffer's resize is expected to throw here; it becomes NoMemory.
    try {
        for (;;) {
            const JxlDecoderStatus status = JxlDecoderProcessInput(dec.get());
            if (status == JXL_DEC_ERROR) return out;
            if (status == JXL_DEC_NEED_MORE_INPUT) {
                out.Reason = "cannot read: the file is cut short";
                return out;
            }
            if (status == JXL_DEC_BASIC_INFO) {
                JxlBasicInfo info;
                if (JxlDecoderGetBasicInfo(dec.get(), &info) != JXL_DEC_SUCCESS) return out;
                // The size given is before the orientation is applied.
                const bool turned = info.orientation >= JXL_ORIENT_TRANSPOSE;
                // Orientations from transpose onward swap the axes: xsize 4000 and ysize 3000 with
                // orientation 6 give Width 3000 and Height 4000.
                out.Width = turned ? info.ysize : info.xsize;
                out.Height = turned ? info.xsize : info.ysize;
                // Refused here, before the decoder asks for an output buffer, so no pixel memory
                // is taken.
                if (!Within(out.Width, out.Height, limits)) {
                    out.Status = TPhotoStatus::TooLarge;
                    out.Reason = "image too large (" + std::to_string(out.Width) + " \u00d7 " +
                                 std::to_string(out.Height) + ")";
                    return out;
                }
                alpha = info.alpha_bits > 0;
                // Must be fixed before the buffer event, since the buffer size and its check below
                // depend on it.
                format.num_channels = alpha ? 4 : 3;
                if (limits.Sized) limits.Sized(out.Width, out.Height);
                sized = true;
            } else if (status == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
                std::size_t size = 0;
                // A buffer request before basic info, or a size other than the upright picture's,
                // ends the decode; 3000 × 4000 RGBA must ask for exactly 48,000,000 bytes.
                if (!sized ||
                    JxlDecoderImageOutBufferSize(dec.get(), &format, &size) != JXL_DEC_SUCCESS ||
                    size != out.Width * out.Height * format.num_channels)
                    return out;
                pixels.resize(size);
                if (JxlDecoderSetImageOutBuffer(dec.get(), &format, pixels.data(), size) !=
                    JXL_DEC_SUCCESS)
                    return out;
            } else if (status == JXL_DEC_FULL_IMAGE) {
                break;  // the first frame of an animation is the picture
            } else if (status == JXL_DEC_SUCCESS) {
                // Success without ever filling a buffer means the file held no frame.
                if (pixels.empty()) return out;
                break;
            }
        }
    } catch (const std::bad_alloc&) {
        out.Status = TPhotoStatus::NoMemory;
        out.Reason = "cannot read: not enough memory";
        return out;
    }
    FinishPicture(out, pixels.data(), out.Width * format.num_channels,
                  static_cast<unsigned>(out.Width), static_cast<unsigned>(out.Height), alpha);
    return out;
}

// Upright is set at once because the library turns the picture itself, so the EXIF orientation
// must not be applied again.
TFoundBlocks JpegXlBlocks(std::span<const std::uint8_t> file) {
    TFoundBlocks found;
    found.Upright = true;
    TDecoder dec(JxlDecoderCreate(nullptr));
    // Box decompression lets boxes stored compressed come out as their plain content and type.
    if (!dec ||
        JxlDecoderSubscribeEvents(dec.get(), JXL_DEC_COLOR_ENCODING | JXL_DEC_BOX) !=
            JXL_DEC_SUCCESS ||
        JxlDecoderSetDecompressBoxes(dec.get(), JXL_TRUE) != JXL_DEC_SUCCESS ||
        JxlDecoderSetInput(dec.get(), file.data(), file.size()) != JXL_DEC_SUCCESS)
        return found;
    JxlDecoderCloseInput(dec.get());

    // The box being read, and how much of its buffer the decoder filled.
    std::vector<std::uint8_t>* box = nullptr;
    // The cap for the box being read: a little over the EXIF limit for Exif, the XMP limit for
    // xml.
    std::size_t most = 0;
    std::vector<std::uint8_t> exif;
    // Release returns how many bytes of the buffer were left unwritten; they are cut off, so a
    // 65,536-byte buffer with 1,000 left keeps 64,536.
    const auto finishBox = [&] {
        if (!box) return;
        const std::size_t left = JxlDecoderReleaseBoxBuffer(dec.get());
        box->resize(box->size() - std::min(left, box->size()));
        box = nullptr;
    };
    try {
        for (;;) {
            const JxlDecoderStatus status = JxlDecoderProcessInput(dec.get());
            if (status == JXL_DEC_COLOR_ENCODING) {
                JxlColorEncoding encoding{};
                // When the encoding is plain sRGB no profile is kept; any other encoding, or a
                // failed query, falls to the ICC path.
                const bool plainSrgb = JxlDecoderGetColorAsEncodedProfile(
                                           dec.get(), nullptr, JXL_COLOR_PROFILE_TARGET_DATA,
                                           &encoding) == JXL_DEC_SUCCESS &&
                                       encoding.color_space == JXL_COLOR_SPACE_RGB &&
                                       encoding.primaries == JXL_PRIMARIES_SRGB &&
                                       encoding.white_point == JXL_WHITE_POINT_D65 &&
                                       encoding.transfer_function == JXL_TRANSFER_FUNCTION_SRGB;
                std::size_t size = 0;
                // A profile over kMaxIccBytes, or of size 0, is dropped without a note.
                if (!plainSrgb &&
                    JxlDecoderGetICCProfileSize(dec.get(), nullptr, JXL_COLOR_PROFILE_TARGET_DATA,
                                                &size) == JXL_DEC_SUCCESS &&
                    size > 0 && size <= kMaxIccBytes) {
                    found.Icc.resize(size);
                    if (JxlDecoderGetColorAsICCProfile(dec.get(), nullptr,
                                                       JXL_COLOR_PROFILE_TARGET_DATA,
                                                       found.Icc.data(), size) != JXL_DEC_SUCCESS)
                        found.Icc.clear();
                }
            } else if (status == JXL_DEC_BOX) {
                // The previous box must be trimmed and released before the next one is looked at.
                finishBox();
                JxlBoxType type;
                if (JxlDecoderGetBoxType(dec.get(), type, JXL_TRUE) != JXL_DEC_SUCCESS) break;
                const std::string name(type, 4);
                std::vector<std::uint8_t>* target = name == "Exif"   ? &exif
                                                    : name == "xml " ? &found.Xmp
                                                                     : nullptr;
                // Only the first box of each kind is read; later ones get no buffer.
                if (target && target->empty()) {
                    box = target;
                    most = target == &exif ? kMaxExifBytes + 4ull : kMaxXmpBytes;
                    // The buffer starts at 64 KiB, or at the cap when that is smaller.
                    box->resize(std::min<std::size_t>(65536, most));
                    JxlDecoderSetBoxBuffer(dec.get(), box->data(), box->size());
                }
            } else if (status == JXL_DEC_BOX_NEED_MORE_OUTPUT && box) {
                // The bytes filled so far are kept; the buffer doubles, 65,536 to 131,072 and on,
                // until it reaches the cap.
                const std::size_t left = JxlDecoderReleaseBoxBuffer(dec.get());
                const std::size_t filled = box->size() - std::min(left, box->size());
                // Already at the cap and still short: the whole box is given up.
                if (box->size() >= most) {
                    found.Notes.push_back(std::string(box == &exif ? "EXIF block" : "XMP packet") +
                                          " too large: ignored");
                    box->clear();
                    box = nullptr;
                    continue;
                }
                box->resize(std::min<std::size_t>(box->size() * 2, most));
                // The new buffer is set past the filled part, so earlier bytes stay and the next
                // release still counts from the vector's end.
                JxlDecoderSetBoxBuffer(dec.get(), box->data() + filled, box->size() - filled);
            } else if (status == JXL_DEC_SUCCESS || status == JXL_DEC_ERROR ||
                       status == JXL_DEC_NEED_MORE_INPUT) {
                finishBox();
                // A damaged or cut-short container is noted only when some metadata was already
                // gathered.
                if (status != JXL_DEC_SUCCESS && (!exif.empty() || !found.Xmp.empty()))
                    found.Notes.push_back("JPEG XL container damaged: later boxes ignored");
                break;
            }
        }
    } catch (const std::bad_alloc&) {
        // Everything found so far, profile included, is dropped rather than kept half read.
        found = TFoundBlocks{};
        found.Notes.push_back("metadata too large: ignored");
        return found;
    }
    // The Exif box starts with the offset of the TIFF header after it.
    if (exif.size() >= 4) {
        // With the four offset bytes 00 00 00 06 and a 100-byte box, the TIFF data starts at byte
        // 10; an offset past the box's end is refused.
        const std::uint64_t offset =
            std::uint64_t{exif[0]} << 24 | exif[1] << 16 | exif[2] << 8 | exif[3];
        if (offset <= exif.size() - 4)
            found.Exif.assign(exif.begin() + 4 + static_cast<std::ptrdiff_t>(offset), exif.end());
        else
            found.Notes.push_back("EXIF block damaged: ignored");
    }
    return found;
}

}  // namespace pv::decoder
