/*
 * Checks and sorts photo files before the image library sees them. It tells camera raw, HEIF, AVIF
 * and JPEG XL files apart by their opening bytes, and checks that a Targa or classic TIFF file's
 * pixel data lies inside the file, writing a reason into `why` when a check fails. It also turns
 * interleaved RGB or RGBA rows into a FreeImage bitmap held by a TPhotoPicture. The checks only
 * read the given span, and TIFF numbers are read through TTiffBlock.
 */
#include "imaging/file/decoder/PhotoSources.h"

#include <FreeImage.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>

#include "imaging/file/TiffBlock.h"

namespace pv::decoder {
namespace {

// The caller must make sure four bytes are readable; PhotoKindOf does this by first requiring at
// least 16 bytes.
std::uint32_t Big32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// Whether a TIFF file's first directory holds the DNG version tag.
bool IsDng(std::span<const std::uint8_t> file) {
    const TTiffBlock tiff(file);
    if (!tiff.Valid()) return false;
    // The first directory's offset sits at byte 4. Each 12-byte entry is checked to lie inside the
    // file before its tag is read, so an entry count larger than the file ends the search with
    // false.
    const std::uint64_t ifd = tiff.U32(4);
    if (ifd + 2 > file.size()) return false;
    const unsigned count = tiff.U16(ifd);
    for (unsigned i = 0; i < count; ++i) {
        const std::uint64_t entry = ifd + 2 + 12ull * i;
        if (entry + 12 > file.size()) return false;
        if (tiff.U16(entry) == 50706) return true;  // DNGVersion
    }
    return false;
}

}  // namespace

bool TargaDataHolds(std::span<const std::uint8_t> file, std::string& why) {
    if (file.size() < 18) {
        why = "the header is cut short";
        return false;
    }
    const auto u16 = [&](std::size_t at) {
        return unsigned{file[at]} | unsigned{file[at + 1]} << 8;
    };
    const unsigned type = file[2];
    const bool runs = type >= 9 && type <= 11;  // colour-mapped, true colour, grey
    const bool plain = type >= 1 && type <= 3;
    // The bit depth is rounded up to whole bytes, so 24 bits gives 3 and 15 or 16 bits gives 2.
    const std::uint64_t width = u16(12), height = u16(14), pixelBytes = (file[16] + 7u) / 8;
    // Types and sizes this check does not handle pass as true, and the image library's own checks
    // decide them.
    if ((!runs && !plain) || width == 0 || height == 0 || pixelBytes == 0) return true;
    // The map length is the entry count at bytes 5–6 times the entry size from byte 7, in bytes;
    // it counts only when byte 1 says a map is present. Byte 0 is the length of the block that
    // comes before the map.
    const std::uint64_t map = file[1] == 1 ? std::uint64_t{u16(5)} * ((file[7] + 7u) / 8) : 0;
    std::uint64_t at = 18 + std::uint64_t{file[0]} + map;
    if (at > file.size()) {
        why = "the colour map runs past the end of the file";
        return false;
    }
    const std::uint64_t pixels = width * height;
    if (plain) {
        // Dividing instead of multiplying keeps a huge width times height from overflowing. For
        // example, 100×100 at 24 bits needs 30000 bytes after `at`.
        if ((file.size() - at) / pixelBytes < pixels) {
            why = "the pixels are cut short";
            return false;
        }
        return true;
    }
    // Each packet header holds a count in its low 7 bits plus one. With the high bit set, one
    // pixel is repeated; otherwise count literal pixels follow. For example, 0x83 at 24 bits
    // covers 4 pixels with 3 bytes.
    for (std::uint64_t done = 0; done < pixels;) {
        if (at >= file.size()) {
            why = "the compressed pixels are cut short";
            return false;
        }
        const unsigned head = file[at++];
        const std::uint64_t count = (head & 0x7Fu) + 1;
        const std::uint64_t bytes = (head & 0x80u) ? pixelBytes : count * pixelBytes;
        // This cannot wrap, because the check above left `at` no larger than the size.
        if (file.size() - at < bytes) {
            why = "the compressed pixels are cut short";
            return false;
        }
        at += bytes;
        done += count;
    }
    return true;
}

bool TiffLayoutHolds(std::span<const std::uint8_t> file, std::string& why) {
    const TTiffBlock tiff(file);
    if (!tiff.Valid()) return true;  // BigTIFF and others: the library's own checks
    const std::uint64_t ifd = tiff.FirstDirectory();
    if (ifd == 0) {
        why = "the first directory lies outside the file";
        return false;
    }
    struct TField {
        bool present = false;
        unsigned type = 0;
        std::uint32_t count = 0;
        std::uint64_t values = 0;  // where the values are
    };
    // Strip offsets and byte counts, tile offsets and byte counts.
    TField fields[4];
    bool oldJpeg = false;
    const unsigned entries = tiff.U16(ifd);
    for (unsigned i = 0; i < entries; ++i) {
        const std::uint64_t entry = ifd + 2 + 12ull * i;
        if (entry + 12 > file.size()) {
            why = "the first directory is cut short";
            return false;
        }
        const unsigned tag = tiff.U16(entry);
        if (tag == 513) oldJpeg = true;  // JPEGInterchangeFormat: the strips may be absent
        // If a tag appears twice, the later entry replaces the earlier one in its slot.
        const int slot = tag == 273 ? 0 : tag == 279 ? 1 : tag == 324 ? 2 : tag == 325 ? 3 : -1;
        if (slot < 0) continue;
        TField& f = fields[slot];
        f.present = true;
        f.type = tiff.U16(entry + 2);
        f.count = tiff.U32(entry + 4);
        // Type 3 is a 16-bit number and type 4 a 32-bit one; any other type is refused.
        const unsigned size = f.type == 3 ? 2 : f.type == 4 ? 4 : 0;
        if (size == 0) {
            why = "the strips or tiles are described by numbers of an unknown type";
            return false;
        }
        const std::uint64_t bytes = std::uint64_t{f.count} * size;
        // Values that fit in four bytes are stored inside the entry itself; larger ones are found
        // at the offset the entry holds.
        f.values = bytes <= 4 ? entry + 8 : tiff.U32(entry + 8);
        if (f.values + bytes > file.size()) {
            why = "the strips or tiles are described outside the file";
            return false;
        }
    }
    // Strips win over tiles whenever either strip tag is present.
    const bool strips = fields[0].present || fields[1].present;
    const TField& offsets = strips ? fields[0] : fields[2];
    const TField& counts = strips ? fields[1] : fields[3];
    // An old-style JPEG-in-TIFF with no strips or tiles at all passes.
    if (!offsets.present && !counts.present && oldJpeg) return true;
    if (!offsets.present || !counts.present || offsets.count == 0 ||
        offsets.count != counts.count) {
        why = "the picture's strips or tiles are missing or do not match";
        return false;
    }
    const unsigned size = offsets.type == 3 ? 2 : 4;
    // Only each strip or tile's start is compared with the file size; the byte counts are only
    // required to match the offsets in number.
    for (std::uint32_t i = 0; i < offsets.count; ++i) {
        const std::uint64_t at = offsets.values + std::uint64_t{i} * size;
        const std::uint64_t start = size == 2 ? tiff.U16(at) : tiff.U32(at);
        if (start >= file.size()) {
            why = "a strip or tile starts after the end of the file";
            return false;
        }
    }
    return true;
}

TPhotoKind PhotoKindOf(std::span<const std::uint8_t> file) {
    const std::string_view bytes(reinterpret_cast<const char*>(file.data()),
                                 std::min<std::size_t>(file.size(), 4096));
    const auto startsWith = [&](std::string_view s) { return bytes.substr(0, s.size()) == s; };
    // Accepts both a bare JPEG XL codestream and the boxed container signature.
    if (startsWith("\xFF\x0A") || startsWith(std::string_view("\0\0\0\x0CJXL \r\n\x87\n", 12)))
        return TPhotoKind::JpegXl;
    // The box size is clamped to at least 16 and to the bytes read. Brands are searched at the
    // major brand and in the compatible list from byte 16 to the box end.
    if (bytes.size() >= 16 && bytes.substr(4, 4) == "ftyp") {
        const std::size_t end =
            std::min<std::size_t>(std::max<std::uint32_t>(Big32(file.data()), 16), bytes.size());
        const auto hasBrand = [&](std::string_view brand) {
            if (bytes.substr(8, 4) == brand) return true;
            for (std::size_t at = 16; at + 4 <= end; at += 4)
                if (bytes.substr(at, 4) == brand) return true;
            return false;
        };
        // The order decides mixed lists, so a file naming both avif and mif1 is reported as Avif.
        if (hasBrand("crx ")) return TPhotoKind::CameraRaw;
        if (hasBrand("avif") || hasBrand("avis")) return TPhotoKind::Avif;
        for (const char* brand : {"heic", "heix", "heim", "heis", "hevc", "hevx", "mif1", "msf1"})
            if (hasBrand(brand)) return TPhotoKind::Heif;
    }
    // A TIFF header, whether little- or big-endian, counts only when it carries the DNG tag; other
    // TIFF files give None.
    if ((startsWith(std::string_view("II*\0", 4)) || startsWith(std::string_view("MM\0*", 4))) &&
        IsDng(file))
        return TPhotoKind::CameraRaw;
    return TPhotoKind::None;
}

bool IsCameraRawExtension(const std::string& path) {
    const auto dot = path.find_last_of('.');
    const auto slash = path.find_last_of('/');
    // A dot before the last slash belongs to a directory name, so "a.cr2/file" gives false. The
    // compare is case-blind, so "x.NEF" gives true.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
    std::string ext = path.substr(dot + 1);
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The image library's list of raw extensions, and CR3.
    for (const char* known :
         {"3fr", "arw", "bay", "bmq", "cap", "cine", "cr2", "cr3", "crw", "cs1", "dc2",
          "dcr", "drf", "dsc", "dng", "erf", "fff",  "ia",  "iiq", "k25", "kc2", "kdc",
          "mdc", "mef", "mos", "mrw", "nef", "nrw",  "orf", "pef", "ptx", "pxn", "qtk",
          "raf", "raw", "rdc", "rw2", "rwl", "rwz",  "sr2", "srf", "srw", "sti", "x3f"})
        if (ext == known) return true;
    return false;
}

FIBITMAP* DibFromInterleaved(const std::uint8_t* rows, std::size_t stride, unsigned width,
                             unsigned height, bool alpha) {
    FIBITMAP* dib =
        FreeImage_Allocate(static_cast<int>(width), static_cast<int>(height), alpha ? 32 : 24,
                           FI_RGBA_RED_MASK, FI_RGBA_GREEN_MASK, FI_RGBA_BLUE_MASK);
    if (!dib) return nullptr;
    const unsigned channels = alpha ? 4 : 3;
    for (unsigned y = 0; y < height; ++y) {
        const std::uint8_t* from = rows + stride * y;
        // FreeImage stores rows bottom-up, so source row y goes to scan line height−1−y.
        BYTE* to = FreeImage_GetScanLine(dib, static_cast<int>(height - 1 - y));
        // Each source row must hold width×channels bytes at its stride. The caller owns the
        // returned bitmap, and gets null when allocation fails.
        for (unsigned x = 0; x < width; ++x, from += channels, to += channels) {
            to[FI_RGBA_RED] = from[0];
            to[FI_RGBA_GREEN] = from[1];
            to[FI_RGBA_BLUE] = from[2];
            if (alpha) to[FI_RGBA_ALPHA] = from[3];
        }
    }
    return dib;
}

void FinishPicture(TPhotoPicture& out, const std::uint8_t* rows, std::size_t stride, unsigned width,
                   unsigned height, bool alpha) {
    out.Dib = DibFromInterleaved(rows, stride, width, height, alpha);
    if (!out.Dib) {
        out.Status = TPhotoStatus::NoMemory;
        out.Reason = "cannot read: not enough memory";
        return;
    }
    // Clearing the reason on success keeps an earlier failure's text from staying with an Ok
    // status.
    out.Status = TPhotoStatus::Ok;
    out.Reason.clear();
}

}  // namespace pv::decoder
