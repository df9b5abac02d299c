/*
 * Builds a little-endian DNG file in memory. The stored picture becomes a 16-bit Bayer mosaic of
 * linearised sRGB levels, and a small IFD writer lays out the first directory, an EXIF directory
 * holding only the date, an optional preview directory with its JPEG, and then the strip. Each
 * directory is built once with zero offsets to learn its size and again with the real ones; both
 * builds have the same length because every offset sits inline in its entry.
 */
#include "testsupport/core/RawFixtures.h"

#include <cmath>
#include <string>
#include <utility>

namespace pv::test {

using Bytes = std::vector<std::uint8_t>;

Bytes Dng(const TBitmap32& stored, int orientation, std::uint32_t claimedWidth,
          std::uint32_t claimedHeight, const TDngPreview* preview) {
    const auto width = static_cast<std::uint32_t>(stored.Width());
    const auto height = static_cast<std::uint32_t>(stored.Height());
    // Each 8-bit sRGB level as the sensor's linear sample.
    std::uint16_t linear[256];
    // Each level goes through the sRGB decoding curve and is scaled by 4000, e.g. 255 gives 4000,
    // 0 gives 0, and 128 gives c≈0.502, ((0.502+0.055)/1.055)^2.4≈0.2158, so 863.
    for (int v = 0; v < 256; ++v) {
        const double c = v / 255.0;
        linear[v] = static_cast<std::uint16_t>(
            std::lround((c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4)) * 4000));
    }
    Bytes pixels(std::size_t{width} * height * 2);
    std::size_t at = 0;
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            const TColor32 c = stored.Pixel(static_cast<int>(x), static_cast<int>(y));
            // Each pixel keeps one channel chosen by its place in a 2x2 tile: x=0,y=0 is site 0
            // (red), x=1,y=1 is site 3 (blue), and the other two are green; the sample is stored
            // low byte first.
            const int site = (y % 2) * 2 + x % 2;  // R G / G B
            const int v = site == 0 ? RedOf(c) : site == 3 ? BlueOf(c) : GreenOf(c);
            const std::uint16_t sample = linear[v];
            pixels[at++] = static_cast<std::uint8_t>(sample);
            pixels[at++] = static_cast<std::uint8_t>(sample >> 8);
        }
    struct TEntry {
        std::uint16_t Tag, Type;
        std::uint32_t Count;
        Bytes Value;
    };
    // Writes the low `bytes` bytes of v, least significant first; callers pass 2 or 4.
    const auto le = [](std::uint32_t v, int bytes) {
        Bytes b;
        for (int i = 0; i < bytes; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        return b;
    };
    const auto text = [](const std::string& s) {
        Bytes b(s.begin(), s.end());
        b.push_back(0);
        return b;
    };
    // Each pair becomes two 4-byte little-endian words, numerator then denominator; negative
    // numerators keep their two's-complement bits for the signed rationals.
    const auto rationals = [&](const std::vector<std::pair<std::int32_t, std::int32_t>>& v) {
        Bytes b;
        for (auto [n, d] : v) {
            const Bytes a = le(static_cast<std::uint32_t>(n), 4),
                        c = le(static_cast<std::uint32_t>(d), 4);
            b.insert(b.end(), a.begin(), a.end());
            b.insert(b.end(), c.begin(), c.end());
        }
        return b;
    };
    // IFDs laid out from `at`: entries, next-IFD link, then the longer values.
    const auto ifd = [&](std::vector<TEntry> entries, std::uint32_t at) {
        Bytes head = le(static_cast<std::uint32_t>(entries.size()), 2), data;
        // Values longer than 4 bytes go after the entries and the zero link, e.g. 23 entries at
        // offset 8 put this area at 8+2+276+4 = 290. Shorter values are padded to 4 bytes inside
        // the entry, and long ones are padded to an even length so the next offset stays even.
        const std::uint32_t dataAt = at + 2 + 12 * static_cast<std::uint32_t>(entries.size()) + 4;
        for (auto& e : entries) {
            Bytes entry = le(e.Tag, 2);
            const Bytes type = le(e.Type, 2), count = le(e.Count, 4);
            entry.insert(entry.end(), type.begin(), type.end());
            entry.insert(entry.end(), count.begin(), count.end());
            if (e.Value.size() <= 4) {
                e.Value.resize(4, 0);
                entry.insert(entry.end(), e.Value.begin(), e.Value.end());
            } else {
                const Bytes offset = le(dataAt + static_cast<std::uint32_t>(data.size()), 4);
                entry.insert(entry.end(), offset.begin(), offset.end());
                data.insert(data.end(), e.Value.begin(), e.Value.end());
                if (data.size() % 2) data.push_back(0);
            }
            head.insert(head.end(), entry.begin(), entry.end());
        }
        // The link is always 0, so the directories are not chained: the EXIF and preview
        // directories are reached only through IFD0's pointer entries.
        const Bytes next = le(0, 4);
        head.insert(head.end(), next.begin(), next.end());
        head.insert(head.end(), data.begin(), data.end());
        return head;
    };
    constexpr std::uint16_t kByte = 1, kAscii = 2, kShort = 3, kLong = 4, kRational = 5,
                            kSrational = 10;
    const auto ifd0 = [&](std::uint32_t exifAt, std::uint32_t stripAt, std::uint32_t previewAt) {
        // Nine signed rationals over 10000 form the 3x3 matrix row by row, e.g. 32405/10000 =
        // 3.2405.
        const Bytes matrix = rationals({{32405, 10000},
                                        {-15371, 10000},
                                        {-4985, 10000},
                                        {-9693, 10000},
                                        {18760, 10000},
                                        {416, 10000},
                                        {556, 10000},
                                        {-2040, 10000},
                                        {10572, 10000}});
        // Tags ascend. A zero claimedWidth or claimedHeight writes the real size, and one strip
        // holds every row. The orientation is written as given, 0 included, truncated to 16 bits.
        std::vector<TEntry> entries = {
            {254, kLong, 1, le(0, 4)},
            {256, kLong, 1, le(claimedWidth ? claimedWidth : width, 4)},
            {257, kLong, 1, le(claimedHeight ? claimedHeight : height, 4)},
            {258, kShort, 1, le(16, 2)},
            {259, kShort, 1, le(1, 2)},
            {262, kShort, 1, le(32803, 2)},
            {271, kAscii, 14, text("Vantor Optics")},
            {272, kAscii, 6, text("VX-12")},
            {273, kLong, 1, le(stripAt, 4)},
            {274, kShort, 1, le(static_cast<std::uint32_t>(orientation), 2)},
            {277, kShort, 1, le(1, 2)},
            {278, kLong, 1, le(height, 4)},
            {279, kLong, 1, le(static_cast<std::uint32_t>(pixels.size()), 4)},
            {284, kShort, 1, le(1, 2)},
            {33421, kShort, 2, Bytes{2, 0, 2, 0}},
            {33422, kByte, 4, Bytes{0, 1, 1, 2}},
            {34665, kLong, 1, le(exifAt, 4)},
            {50706, kByte, 4, Bytes{1, 4, 0, 0}},
            {50708, kAscii, 20, text("Vantor Optics VX-12")},
            {50717, kLong, 1, le(4000, 4)},
            {50721, kSrational, 9, matrix},
            {50728, kRational, 3, rationals({{1, 1}, {1, 1}, {1, 1}})},
            {50778, kShort, 1, le(21, 2)}};
        if (preview) {
            // SubIFDs, in tag order after the strips' rows.
            const TEntry subIfds{330, kLong, 1, le(previewAt, 4)};
            // Index 14 falls after the entry tagged 284 and before 33421, which keeps the order
            // ascending. It makes IFD0 12 bytes longer, and the sizing pass below sees this
            // because it uses the same preview pointer.
            entries.insert(entries.begin() + 14, subIfds);
        }
        return ifd(entries, 8);
    };
    // The preview's directory: reduced resolution, 8-bit YCbCr in baseline
    // JPEG, one strip.
    const auto previewIfd = [&](std::uint32_t at, std::uint32_t jpegAt) {
        // A set Length is written as the byte count while every byte of Jpeg is still stored, so
        // the directory can disagree with the data.
        const auto length =
            static_cast<std::uint32_t>(preview->Length ? *preview->Length : preview->Jpeg.size());
        return ifd({{254, kLong, 1, le(1, 4)},
                    {256, kLong, 1, le(preview->Width, 4)},
                    {257, kLong, 1, le(preview->Height, 4)},
                    {258, kShort, 3, Bytes{8, 0, 8, 0, 8, 0}},
                    {259, kShort, 1, le(7, 2)},
                    {262, kShort, 1, le(6, 2)},
                    {273, kLong, 1, le(jpegAt, 4)},
                    {277, kShort, 1, le(3, 2)},
                    {278, kLong, 1, le(preview->Height, 4)},
                    {279, kLong, 1, le(length, 4)},
                    {284, kShort, 1, le(1, 2)}},
                   at);
    };
    // Sizes first, then the real offsets.
    const std::uint32_t ifd0Size = static_cast<std::uint32_t>(ifd0(0, 0, 0).size());
    // The TIFF header takes 8 bytes, so IFD0 starts at 8 and the EXIF directory follows it
    // directly.
    const std::uint32_t exifAt = 8 + ifd0Size;
    const Bytes exifIfd = ifd({{36867, kAscii, 20, text("2024:07:14 10:30:00")}}, exifAt);
    const std::uint32_t previewAt = exifAt + static_cast<std::uint32_t>(exifIfd.size());
    Bytes previewPart;
    if (preview) {
        // The JPEG bytes follow the preview directory, and an odd total is padded so the strip's
        // offset stays even.
        const std::uint32_t jpegAt =
            previewAt + static_cast<std::uint32_t>(previewIfd(0, 0).size());
        previewPart = previewIfd(previewAt, jpegAt);
        previewPart.insert(previewPart.end(), preview->Jpeg.begin(), preview->Jpeg.end());
        if (previewPart.size() % 2) previewPart.push_back(0);
    }
    const std::uint32_t stripAt = previewAt + static_cast<std::uint32_t>(previewPart.size());
    // 'II' marks little-endian, 42 is the TIFF signature, and 8 is the offset of IFD0.
    Bytes file = {'I', 'I', 42, 0, 8, 0, 0, 0};
    const Bytes first = ifd0(exifAt, stripAt, previewAt);
    file.insert(file.end(), first.begin(), first.end());
    file.insert(file.end(), exifIfd.begin(), exifIfd.end());
    file.insert(file.end(), previewPart.begin(), previewPart.end());
    file.insert(file.end(), pixels.begin(), pixels.end());
    return file;
}

}  // namespace pv::test
