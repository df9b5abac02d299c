/*
 * Loads a picture file into a FreeImage bitmap along one of two paths. A file that looks like JPEG
 * goes through DecodeJpegFile, which asks a callback for the bitmap to write its rows into. Any
 * other file goes through decoder::Decode, whose reply header and data buffer are copied into a
 * freshly allocated bitmap. On both paths the bitmap is unloaded on failure and handed over in the
 * result only on success, and every status detail is made printable before it is returned.
 */
#include "imaging/file/SafeLoad.h"

#include <FreeImage.h>
#include <unistd.h>

#include <cstring>

#include "imaging/file/DecodeClient.h"
#include "imaging/file/InputFile.h"
#include "imaging/file/JpegCodec.h"

namespace pv {

namespace {

TSafeLoadResult LoadJpeg(const std::string& path, const TImageLimits& limits) {
    TSafeLoadResult result;
    FIBITMAP* dib = nullptr;
    // DecodeJpegFile calls this with the size and depth it decodes to; the lambda reports the
    // first row and the pitch so the decoder can write straight into the bitmap.
    const auto allocate = [&dib](int width, int height, int bpp, TJpegRows& rows) {
        dib = FreeImage_Allocate(width, height, bpp, FI_RGBA_RED_MASK, FI_RGBA_GREEN_MASK,
                                 FI_RGBA_BLUE_MASK);
        if (!dib) return false;
        // Eight-bit JPEGs are greyscale, so palette entry i is grey level i and each pixel value
        // is its own grey.
        if (bpp == 8) {
            RGBQUAD* palette = FreeImage_GetPalette(dib);
            for (int i = 0; i < 256; ++i) {
                palette[i].rgbRed = palette[i].rgbGreen = palette[i].rgbBlue = static_cast<BYTE>(i);
                palette[i].rgbReserved = 0;
            }
        }
        rows.bits = FreeImage_GetBits(dib);
        rows.pitch = FreeImage_GetPitch(dib);
        return true;
    };
    TJpegResult r = DecodeJpegFile(path, allocate, limits);
    if (!r.Ok()) {
        // The callback may already have allocated before the decode failed, so the bitmap is freed
        // here.
        if (dib) FreeImage_Unload(dib);
        result.Status = std::move(r.Status);
        return result;
    }
    result.Status = TStatus::Success();
    result.Dib = dib;
    result.Format = FIF_JPEG;
    result.Metadata = std::move(r.Metadata);
    return result;
}

TSafeLoadResult LoadInDecoder(const std::string& path, const TImageLimits& limits) {
    TSafeLoadResult result;
    FIBITMAP* dib = nullptr;
    int format = -1;
    TImageMetadata& metadata = result.Metadata;
    // Returning false with a reason stops the decode; this takes the palette, transparency, pixels
    // and metadata from the reply's buffer in that order.
    const auto take = [&dib, &format, &metadata](const decoder::Reply& h,
                                                 const decoder::TBufferReader& data,
                                                 std::string& reason) {
        dib = FreeImage_AllocateT(FIT_BITMAP, h.Width, h.Height, h.BitsPerPixel, h.RedMask,
                                  h.GreenMask, h.BlueMask);
        if (!dib) {
            reason = TooLargeReason(static_cast<std::uint64_t>(h.Width),
                                    static_cast<std::uint64_t>(h.Height)) +
                     ": out of memory";
            return false;
        }
        bool ok = true;
        if (h.PaletteCount) {
            // The bitmap's palette has room for 2^bpp entries; a shorter one
            // stays padded with black, a longer one is cut.
            const unsigned room = FreeImage_GetColorsUsed(dib);
            // For a 4-bit bitmap the room is 16, so a reply with 20 entries has 16 of them copied
            // (64 bytes).
            const unsigned count = h.PaletteCount < room ? h.PaletteCount : room;
            ok = data.Read(FreeImage_GetPalette(dib), count * 4ull, 0);
        }
        if (ok && h.TransparencyCount) {
            BYTE table[256];
            // The transparency table follows the palette in the buffer; with 256 palette entries
            // it starts at offset 1024.
            ok = data.Read(table, h.TransparencyCount, h.PaletteCount * 4ull);
            if (ok)
                FreeImage_SetTransparencyTable(dib, table, static_cast<int>(h.TransparencyCount));
        }
        const std::uint64_t pitch = FreeImage_GetPitch(dib);
        // Equal pitches allow a single block copy; otherwise each row y is read from PixelOffset +
        // Pitch * y, taking the shorter of the two pitches.
        if (ok && pitch == h.Pitch) {
            ok = data.Read(FreeImage_GetBits(dib), pitch * static_cast<std::uint64_t>(h.Height),
                           h.PixelOffset);
        } else {
            const std::uint64_t row = pitch < h.Pitch ? pitch : h.Pitch;
            for (int y = 0; ok && y < h.Height; ++y)
                ok = data.Read(FreeImage_GetScanLine(dib, y), row,
                               h.PixelOffset + h.Pitch * static_cast<std::uint64_t>(y));
        }
        if (ok) ok = decoder::TakeMetadata(h, data, metadata);
        if (!ok) reason = "cannot read: image decoder data lost";
        format = h.Format;
        return ok;
    };
    TStatus decoded = decoder::Decode(path, limits, take);
    if (!decoded.Ok()) {
        // The callback may have allocated the bitmap before a later step failed.
        if (dib) FreeImage_Unload(dib);
        result.Status = std::move(decoded);
        return result;
    }
    result.Status = TStatus::Success();
    result.Dib = dib;
    result.Format = format;
    return result;
}

}  // namespace

TSafeLoadResult SafeLoadDib(const std::string& path, const TImageLimits& limits) {
    // A FIFO or a device named as a picture fails here with its reason; the
    // decoder refuses one that takes its place meanwhile.
    TStatus notRegular;
    // The descriptor only serves to refuse non-regular paths and is closed straight away.
    const int fd = OpenInputDescriptor(path, &notRegular);
    if (fd < 0) {
        TSafeLoadResult refused;
        refused.Status = std::move(notRegular);
        return refused;
    }
    ::close(fd);
    // Only the JPEG sniff decides the path; every other format goes to the decoder.
    TSafeLoadResult result =
        FileLooksLikeJpeg(path) ? LoadJpeg(path, limits) : LoadInDecoder(path, limits);
    // The reasons quote libraries, which quote files: shown as plain text.
    result.Status.Detail = decoder::PrintableText(std::move(result.Status.Detail));
    return result;
}

}  // namespace pv
