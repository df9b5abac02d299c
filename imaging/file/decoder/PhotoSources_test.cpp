// The check of a TIFF file's strips or tiles before the image library reads
// it: a sound file passes, whatever its byte order or layout; a directory
// whose strips are missing, do not match or lie outside the file is refused
// with its reason.
#include "imaging/file/decoder/PhotoSources.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace pv::decoder {
namespace {

// A 2 x 2 RGB picture in a classic TIFF file: header, then its directory,
// then BitsPerSample's values, then the offsets and byte counts (when there
// are more than fit in an entry), then the pixels. The fields change what
// the directory says of the strips (or tiles).
struct TTiffLayout {
    // Also writes the header as "MM" instead of "II", and every number with its most significant
    // byte first.
    bool bigEndian = false;
    bool tiles = false;
    // Only the offsets entry takes this type; the byte counts are always written as LONG (type 4),
    // and any type other than 3 is laid out as four bytes a value.
    unsigned offsetsType = 4;  // 3 SHORT, 4 LONG
    std::uint32_t offsetsCount = 1;
    std::uint32_t countsCount = 1;
    bool withOffsets = true;
    bool withCounts = true;
    // 1000, for example, moves the first offset well past the file's end, since the whole file
    // here is under a hundred bytes.
    std::int64_t firstOffsetShift = 0;  // added to the first strip's offset
    // Only the pointer in the entry is shifted; the array stays where it is written, so a shift of
    // 100000 makes the entry point outside the file.
    std::int64_t arrayShift = 0;        // added to where a value array is said to be
    // Only the header's pointer follows this; the directory itself is always written at byte 8, so
    // 5000 sends the reader past the file.
    std::uint32_t directoryAt = 8;
};

// Three passes: the directory with empty value fields whose places are kept in valueAt, then
// BitsPerSample's values and the out-of-line arrays, then the pixels, with the first offset and
// byte count written back into the places already reserved.
std::vector<std::uint8_t> MakeTiff(const TTiffLayout& l) {
    std::vector<std::uint8_t> b;
    const auto u16 = [&](unsigned v) {
        if (l.bigEndian) {
            b.push_back(static_cast<std::uint8_t>(v >> 8));
            b.push_back(static_cast<std::uint8_t>(v));
        } else {
            b.push_back(static_cast<std::uint8_t>(v));
            b.push_back(static_cast<std::uint8_t>(v >> 8));
        }
    };
    const auto u32 = [&](std::uint32_t v) {
        if (l.bigEndian) {
            u16(v >> 16);
            u16(v & 0xFFFF);
        } else {
            u16(v & 0xFFFF);
            u16(v >> 16);
        }
    };
    // Unlike u16 and u32, which append, this overwrites four bytes already written, in the file's
    // byte order.
    const auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[at + i] = static_cast<std::uint8_t>(l.bigEndian ? v >> (24 - 8 * i) : v >> (8 * i));
    };
    b.insert(b.end(), {static_cast<std::uint8_t>(l.bigEndian ? 'M' : 'I'),
                       static_cast<std::uint8_t>(l.bigEndian ? 'M' : 'I')});
    u16(42);
    u32(l.directoryAt);
    struct TEntry {
        unsigned tag, type;
        std::uint32_t count, value;
    };
    // Width and length 2, BitsPerSample three values, compression 1 (none), photometric 2 (RGB),
    // three samples a pixel.
    std::vector<TEntry> entries = {{256, 3, 1, 2}, {257, 3, 1, 2}, {258, 3, 3, 0},
                                   {259, 3, 1, 1}, {262, 3, 1, 2}, {277, 3, 1, 3}};
    // TileOffsets and TileByteCounts for tiles, else StripOffsets and StripByteCounts.
    const unsigned offsetsTag = l.tiles ? 324 : 273, countsTag = l.tiles ? 325 : 279;
    if (l.tiles) {
        // One 16 x 16 tile covers the whole 2 x 2 picture.
        entries.push_back({322, 3, 1, 16});
        entries.push_back({323, 3, 1, 16});
    } else {
        // RowsPerStrip 2: one strip holds both rows.
        entries.push_back({278, 3, 1, 2});
    }
    if (l.withOffsets) entries.push_back({offsetsTag, l.offsetsType, l.offsetsCount, 0});
    if (l.withCounts) entries.push_back({countsTag, 4, l.countsCount, 0});
    // TIFF wants the entries in rising tag order, and the strip or tile entries were appended
    // after the rest.
    std::sort(entries.begin(), entries.end(),
              [](const TEntry& a, const TEntry& b) { return a.tag < b.tag; });
    const std::size_t directory = 8;
    const std::size_t arrays = directory + 2 + 12 * entries.size() + 4;
    u16(static_cast<unsigned>(entries.size()));
    std::vector<std::size_t> valueAt(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        u16(entries[i].tag);
        u16(entries[i].type);
        u32(entries[i].count);
        // Where this entry's four-byte value field starts, to be filled in later.
        valueAt[i] = b.size();
        u32(0);
    }
    u32(0);  // no next directory
    // BitsPerSample 8, 8, 8; then each array that does not fit in its entry.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const TEntry& e = entries[i];
        const std::size_t size = e.type == 3 ? 2 : 4;
        // Three SHORTs make six bytes, more than an entry holds, so they always go out of line.
        if (e.tag == 258) {
            put32(valueAt[i], static_cast<std::uint32_t>(b.size()));
            for (int k = 0; k < 3; ++k) u16(8);
        } else if (e.tag == offsetsTag || e.tag == countsTag) {
            // An array goes out of line only when it overflows the four-byte field: three LONGs
            // (12 bytes) do, one LONG or one SHORT does not.
            if (e.count * size > 4) {
                put32(valueAt[i], static_cast<std::uint32_t>(b.size() + l.arrayShift));
                for (std::uint32_t k = 0; k < e.count; ++k) size == 2 ? u16(0) : u32(0);
            }
        } else if (e.type == 3) {
            // A SHORT value sits in the first two bytes of the field, whatever the byte order.
            const std::size_t at = valueAt[i];
            if (l.bigEndian) {
                b[at] = static_cast<std::uint8_t>(e.value >> 8);
                b[at + 1] = static_cast<std::uint8_t>(e.value);
            } else {
                b[at] = static_cast<std::uint8_t>(e.value);
                b[at + 1] = static_cast<std::uint8_t>(e.value >> 8);
            }
        }
    }
    (void)arrays;
    // The pixels, then each strip's offset and byte count written in.
    const std::size_t pixels = b.size();
    // 2 x 2 pixels of 3 bytes each: 12 bytes.
    b.insert(b.end(), 12, 0x80);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const TEntry& e = entries[i];
        if (e.tag != offsetsTag && e.tag != countsTag) continue;
        const std::size_t size = e.type == 3 ? 2 : 4;
        // Only the first element is filled in: the offset of the pixels, plus any shift, and a
        // byte count of 12; further elements stay 0.
        const std::uint32_t first =
            e.tag == offsetsTag ? static_cast<std::uint32_t>(pixels + l.firstOffsetShift) : 12;
        // A count of 0 reserves nothing, so nothing is written back.
        if (e.count == 0) continue;
        std::size_t at = valueAt[i];
        if (e.count * size > 4) {
            const std::uint32_t said =
                (l.bigEndian ? std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 |
                                   std::uint32_t{b[at + 2]} << 8 | b[at + 3]
                             : std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 |
                                   std::uint32_t{b[at + 2]} << 16 | std::uint32_t{b[at + 3]} << 24);
            // Taking the shift off the pointer read back finds where the array really lies, so the
            // write stays inside the buffer even when the pointer lies.
            at = said - static_cast<std::uint32_t>(l.arrayShift);
        }
        if (size == 2) {
            // A SHORT offset keeps the low 16 bits; the pixels start well below 65536 here.
            const unsigned v = first & 0xFFFF;
            b[at] = static_cast<std::uint8_t>(l.bigEndian ? v >> 8 : v);
            b[at + 1] = static_cast<std::uint8_t>(l.bigEndian ? v : v >> 8);
        } else {
            put32(at, first);
        }
    }
    return b;
}

TEST(TiffLayout, SoundFilesPassAndBrokenStripsAreRefusedWithTheirReason) {
    struct TCase {
        const char* name;
        TTiffLayout layout;
        bool holds;
        const char* reason;
    };
    // Starts from the sound default layout and applies one change, so each case differs from a
    // passing file only in what it names.
    const auto with = [](auto change) {
        TTiffLayout l;
        change(l);
        return l;
    };
    // Each reason is compared exactly, and a file that holds must leave `why` empty.
    const TCase cases[] = {
        {"one strip, little-endian", {}, true, ""},
        {"one strip, big-endian", with([](TTiffLayout& l) { l.bigEndian = true; }), true, ""},
        {"offsets as SHORT", with([](TTiffLayout& l) { l.offsetsType = 3; }), true, ""},
        {"three strips, arrays after the directory",
         with([](TTiffLayout& l) { l.offsetsCount = l.countsCount = 3; }), true, ""},
        {"one tile", with([](TTiffLayout& l) { l.tiles = true; }), true, ""},
        {"no strip offsets", with([](TTiffLayout& l) { l.withOffsets = false; }), false,
         "the picture's strips or tiles are missing or do not match"},
        {"no byte counts", with([](TTiffLayout& l) { l.withCounts = false; }), false,
         "the picture's strips or tiles are missing or do not match"},
        {"offsets counted 0", with([](TTiffLayout& l) { l.offsetsCount = l.countsCount = 0; }),
         false, "the picture's strips or tiles are missing or do not match"},
        {"more byte counts than offsets", with([](TTiffLayout& l) { l.countsCount = 3; }), false,
         "the picture's strips or tiles are missing or do not match"},
        {"a strip after the end of the file",
         with([](TTiffLayout& l) { l.firstOffsetShift = 1000; }), false,
         "a strip or tile starts after the end of the file"},
        {"offsets said to lie past the end", with([](TTiffLayout& l) {
             // Three strips force the arrays out of line; with one strip both values sit in their
             // entries and the shift would change nothing.
             l.offsetsCount = l.countsCount = 3;
             l.arrayShift = 100000;
         }),
         false, "the strips or tiles are described outside the file"},
        {"a directory past the end", with([](TTiffLayout& l) { l.directoryAt = 5000; }), false,
         "the first directory lies outside the file"},
        {"offsets of an unknown type", with([](TTiffLayout& l) { l.offsetsType = 7; }), false,
         "the strips or tiles are described by numbers of an unknown type"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint8_t> file = MakeTiff(c.layout);
        std::string why;
        // A case that fails on its result still checks the reason.
        EXPECT_EQ(TiffLayoutHolds(file, why), c.holds);
        EXPECT_EQ(why, c.reason);
    }
    // A directory cut short by the file's end; a BigTIFF file is left to the library.
    std::vector<std::uint8_t> cut = MakeTiff({});
    // 46 bytes: the header, the entry count and three whole entries, while the count announces
    // nine (six fixed entries, RowsPerStrip, offsets, byte counts).
    cut.resize(8 + 2 + 12 * 3);
    std::string why;
    EXPECT_FALSE(TiffLayoutHolds(cut, why));
    EXPECT_EQ(why, "the first directory is cut short");
    // A BigTIFF header (version 43, offsets of 8 bytes) whose directory pointer, 16, is the file's
    // own length; it still passes, being left to the library.
    const std::vector<std::uint8_t> big = {'I', 'I', 43, 0, 8, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0};
    // Drops the reason left by the cut file; only the result is checked here.
    why.clear();
    EXPECT_TRUE(TiffLayoutHolds(big, why));
}

// A Targa header (18 bytes) for width x height pixels of `depth` bits, of
// the given type, followed by `data`.
std::vector<std::uint8_t> Targa(std::uint8_t type, int width, int height, int depth,
                                std::vector<std::uint8_t> data, std::uint8_t idLength = 0,
                                int mapEntries = 0) {
    // The 18 header bytes in order: identification length, map present, image type, first map
    // entry (0), map length (little-endian), map entry size (24 bits), origin (0, 0), width,
    // height, depth, descriptor.
    std::vector<std::uint8_t> file = {idLength,
                                      static_cast<std::uint8_t>(mapEntries ? 1 : 0),
                                      type,
                                      0,
                                      0,
                                      static_cast<std::uint8_t>(mapEntries & 0xFF),
                                      static_cast<std::uint8_t>(mapEntries >> 8),
                                      static_cast<std::uint8_t>(mapEntries ? 24 : 0),
                                      0,
                                      0,
                                      0,
                                      0,
                                      static_cast<std::uint8_t>(width & 0xFF),
                                      static_cast<std::uint8_t>(width >> 8),
                                      static_cast<std::uint8_t>(height & 0xFF),
                                      static_cast<std::uint8_t>(height >> 8),
                                      static_cast<std::uint8_t>(depth),
                                      0};
    // The identification field and any colour map must come first in `data`, as the cases build
    // them.
    file.insert(file.end(), data.begin(), data.end());
    return file;
}

TEST(TargaData, WholePicturesPassAndCutOnesAreRefusedWithTheirReason) {
    // Four map entries of 24 bits, then six one-byte indices for a 3 x 2 picture.
    const std::vector<std::uint8_t> map(3 * 4, 0x55);
    auto mapped = map;
    mapped.insert(mapped.end(), {0, 1, 2, 3, 0, 1});
    struct TCase {
        const char* name;
        std::vector<std::uint8_t> file;
        bool holds;
        const char* reason;
    } cases[] = {
        {"grey runs: a run of 4 and 2 plain pixels", Targa(11, 3, 2, 8, {0x83, 9, 0x01, 7, 8}),
         true, ""},
        {"true colour runs across rows", Targa(10, 2, 2, 24, {0x83, 1, 2, 3}), true, ""},
        {"plain true colour", Targa(2, 2, 1, 32, std::vector<std::uint8_t>(8, 1)), true, ""},
        {"colour-mapped, the map skipped", Targa(1, 3, 2, 8, mapped, 0, 4), true, ""},
        {"an identification field skipped", Targa(3, 2, 1, 8, {'i', 'd', 4, 5}, /*idLength=*/2),
         true, ""},
        {"a plain packet promising 5 pixels with 1 left (the shared damaged file)",
         Targa(11, 22, 1, 8, {0x04, 0x02}), false, "the compressed pixels are cut short"},
        {"a run without its pixel", Targa(10, 4, 1, 24, {0x83}), false,
         "the compressed pixels are cut short"},
        {"runs ending before the picture", Targa(11, 4, 4, 8, {0x87, 1}), false,
         "the compressed pixels are cut short"},
        {"plain pixels cut short", Targa(2, 4, 4, 24, std::vector<std::uint8_t>(47, 1)), false,
         "the pixels are cut short"},
        {"a colour map past the end", Targa(1, 2, 2, 8, {1, 2}, 0, 300), false,
         "the colour map runs past the end of the file"},
        {"a header cut short", std::vector<std::uint8_t>(17, 0), false, "the header is cut short"},
        {"no picture (type 0): the library's to judge", Targa(0, 0, 0, 0, {}), true, ""},
    };
    // Grey run: 0x83 has the high bit set, a run of 4 copies of one pixel; 0x01 is a plain packet
    // of 2, so 6 pixels fill 3 x 2. A plain 0x04 promises 5 pixels with one byte left; 0x87 gives
    // 8 of 16 pixels; 47 plain bytes fall one short of 4 x 4 x 3; a map of 300 entries needs 900
    // bytes where two are given.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string why;
        EXPECT_EQ(TargaDataHolds(c.file, why), c.holds);
        EXPECT_EQ(why, c.reason);
    }
}

}  // namespace
}  // namespace pv::decoder
