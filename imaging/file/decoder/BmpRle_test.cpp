// The decoder's reader of run-length encoded BMP files, on files built here
// byte by byte: every command of RLE8 and RLE4, the clipping of runs that go
// past the picture, and damaged files that must end with a reason.
#include "imaging/file/decoder/BmpRle.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace pv::decoder {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The defaults build a 4×2 bottom-up RLE8 file with a 40-byte info header and a full palette
// placed right before the pixel data.
struct THeader {
    std::int32_t Width = 4;
    std::int32_t Height = 2;
    std::uint16_t Bits = 8;
    std::uint32_t Compression = 1;  // 1 RLE8, 2 RLE4
    std::uint32_t Colours = 0;      // the header's count; 0: as many as the indexes name
    int PaletteEntries = -1;        // entries written; -1: as many as the indexes name
    std::int64_t PixelOffset = -1;  // -1: right after the palette
    std::uint32_t InfoBytes = 40;
};

// Writes little-endian, as the BMP headers store their fields.
void Put16(Bytes& b, std::size_t at, std::uint32_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Palette entry i is red 3i, green 2i, blue i.
std::uint32_t PaletteColour(std::uint32_t i) {
    // Masking with 0xFF keeps every channel a byte. For example, entry 5 is 0x0F0A05.
    return ((3 * i) & 0xFF) << 16 | ((2 * i) & 0xFF) << 8 | (i & 0xFF);
}

// Lays out the 14-byte file header, InfoBytes of info header (zero where no field is written), the
// palette and then data. With the defaults the pixel offset is 14 + 40 + 256 × 4 = 1078.
Bytes RleBmp(const THeader& h, const Bytes& data) {
    const int entries = h.PaletteEntries >= 0 ? h.PaletteEntries : 1 << h.Bits;
    Bytes b(14 + h.InfoBytes + entries * 4u, 0);
    b[0] = 'B';
    b[1] = 'M';
    const std::uint32_t offset = h.PixelOffset >= 0 ? static_cast<std::uint32_t>(h.PixelOffset)
                                                    : static_cast<std::uint32_t>(b.size());
    Put32(b, 2, static_cast<std::uint32_t>(b.size() + data.size()));
    Put32(b, 10, offset);
    Put32(b, 14, h.InfoBytes);
    Put32(b, 18, static_cast<std::uint32_t>(h.Width));
    Put32(b, 22, static_cast<std::uint32_t>(h.Height));
    Put16(b, 26, 1);
    Put16(b, 28, h.Bits);
    Put32(b, 30, h.Compression);
    Put32(b, 34, static_cast<std::uint32_t>(data.size()));
    Put32(b, 46, h.Colours);
    for (int i = 0; i < entries; ++i) {
        const std::uint32_t c = PaletteColour(static_cast<std::uint32_t>(i));
        const std::size_t at = 14 + h.InfoBytes + i * 4u;
        // Entries are stored blue, green, red, with the fourth byte left 0.
        b[at] = static_cast<std::uint8_t>(c);
        b[at + 1] = static_cast<std::uint8_t>(c >> 8);
        b[at + 2] = static_cast<std::uint8_t>(c >> 16);
    }
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

TBmpRleStatus Decode(const Bytes& file, TBmpRleImage& image, std::string& reason) {
    // The limits are generous, so only the file's own layout decides the result.
    return DecodeBmpRle(file, 65535, 250'000'000, image, reason);
}

TEST(BmpRle, EveryCommandLandsWhereItSays) {
    THeader rle4;
    rle4.Bits = 4;
    rle4.Compression = 2;
    THeader topDown;
    topDown.Height = -2;
    struct Case {
        const char* name;
        THeader header;
        Bytes data;
        // Expected indexes are listed top row first. In the first case the run of four 7s fills
        // the stored first row, which is the bottom row, so the 7s come last.
        Bytes topDownIndexes;
    } cases[] = {
        {"encoded runs, bottom row first",
         {},
         {4, 7, 0, 0, 2, 1, 2, 2, 0, 1},
         {1, 1, 2, 2, 7, 7, 7, 7}},
        {"absolute run of odd length, padded",
         {},
         {0, 3, 5, 6, 7, 0, 1, 8, 0, 0, 4, 9, 0, 1},
         {9, 9, 9, 9, 5, 6, 7, 8}},
        {"a move skips pixels, which stay 0",
         {},
         {1, 3, 0, 2, 2, 1, 1, 4, 0, 1},
         {0, 0, 0, 4, 3, 0, 0, 0}},
        {"an early end leaves the rest 0", {}, {2, 5, 0, 1}, {0, 0, 0, 0, 5, 5, 0, 0}},
        {"a run past the row's end is clipped",
         {},
         {6, 3, 0, 0, 4, 1, 0, 1},
         {1, 1, 1, 1, 3, 3, 3, 3}},
        {"an absolute run past the row's end is clipped",
         {},
         {0, 6, 1, 2, 3, 4, 5, 6, 0, 0, 4, 1, 0, 1},
         {1, 1, 1, 1, 1, 2, 3, 4}},
        {"runs and moves past the last row are dropped",
         {},
         {4, 1, 0, 0, 4, 2, 0, 0, 4, 3, 0, 2, 9, 9, 1, 5, 0, 1},
         {2, 2, 2, 2, 1, 1, 1, 1}},
        {"no end mark after the last row", {}, {4, 1, 0, 0, 4, 2, 0, 0}, {2, 2, 2, 2, 1, 1, 1, 1}},
        {"no end mark, last row full", {}, {4, 1, 0, 0, 4, 2}, {2, 2, 2, 2, 1, 1, 1, 1}},
        {"rows stored top-down", topDown, {4, 1, 0, 0, 4, 2, 0, 1}, {1, 1, 1, 1, 2, 2, 2, 2}},
        {"RLE4: runs alternate two indexes, absolute nibbles",
         rle4,
         {4, 0x12, 0, 0, 0, 3, 0x34, 0x50, 0, 1},
         {3, 4, 5, 0, 1, 2, 1, 2}},
        {"RLE4: odd run padded to 16 bits",
         rle4,
         {0, 5, 0x12, 0x34, 0x50, 0, 0, 0, 3, 0x77, 0, 1},
         {7, 7, 7, 0, 1, 2, 3, 4}},
    };
    // RLE4 traces: four nibbles of 0x12 alternate 1,2,1,2. An absolute run of 5 reads 1,2,3,4 (the
    // 5 is clipped) from three bytes padded to four.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TBmpRleImage image;
        std::string reason;
        // The reason is printed so that an unexpected failure shows why it was damaged.
        ASSERT_EQ(Decode(RleBmp(c.header, c.data), image, reason), TBmpRleStatus::Ok) << reason;
        EXPECT_EQ(image.Width, 4);
        // Height keeps the header's sign, so −2 marks rows stored top-down.
        EXPECT_EQ(image.Height, c.header.Height);
        EXPECT_EQ(image.BitsPerPixel, c.header.Bits);
        EXPECT_EQ(image.Indexes, c.topDownIndexes);
        // The palette always has 2^bits entries, whatever the header counts.
        ASSERT_EQ(image.Palette.size(), 1u << c.header.Bits);
        EXPECT_EQ(image.Palette[5], PaletteColour(5));
    }
}

// Three entries are declared and written. Index 200 is still a valid index and reads as black.
TEST(BmpRle, AShortPaletteLeavesTheRestBlack) {
    THeader h;
    h.Colours = 3;
    h.PaletteEntries = 3;
    TBmpRleImage image;
    std::string reason;
    ASSERT_EQ(Decode(RleBmp(h, {4, 2, 0, 0, 4, 200, 0, 1}), image, reason), TBmpRleStatus::Ok);
    ASSERT_EQ(image.Palette.size(), 256u);
    EXPECT_EQ(image.Palette[2], PaletteColour(2));
    // Entries past those present in the file are filled with 0.
    EXPECT_EQ(image.Palette[3], 0u);
    EXPECT_EQ(image.Palette[200], 0u);
}

TEST(BmpRle, DamagedFilesEndWithAReason) {
    THeader rle8With4Bits;
    rle8With4Bits.Bits = 4;
    THeader noWidth;
    noWidth.Width = 0;
    THeader noHeight;
    noHeight.Height = 0;
    THeader pixelsPastTheEnd;
    // An offset of 1 MiB lies far past the end of these small files.
    pixelsPastTheEnd.PixelOffset = 1 << 20;
    THeader pixelsInTheHeader;
    // Offset 20 falls inside the 14 + 40 bytes of headers, before where the palette must start.
    pixelsInTheHeader.PixelOffset = 20;
    THeader noPalette;
    // With no entries written, the pixel data starts exactly where the palette would, leaving room
    // for none.
    noPalette.PaletteEntries = 0;
    // Row numbers count from 1 in stored order. No data, a half pair, an absolute run missing two
    // of its bytes, or a move missing its second byte all stop on the first row.
    const char* kCut = "the RLE data ends at row 1 of 2";
    struct Case {
        const char* name;
        THeader header;
        Bytes data;
        std::string reason;
    } cases[] = {
        {"no pixel data", {}, {}, kCut},
        {"cut inside a pair", {}, {4}, kCut},
        {"cut inside an absolute run", {}, {0, 4, 1, 2}, kCut},
        {"cut inside a move", {}, {0, 2, 1}, kCut},
        {"cut before the last row", {}, {4, 1, 0, 0}, "the RLE data ends at row 2 of 2"},
        {"cut in the last row", {}, {4, 1, 0, 0, 3, 1}, "the RLE data ends at row 2 of 2"},
        {"RLE8 with 4 bits per pixel",
         rle8With4Bits,
         {0, 1},
         "RLE compression with the wrong number of bits per pixel"},
        {"no width", noWidth, {0, 1}, "the header gives no picture size"},
        {"no height", noHeight, {0, 1}, "the header gives no picture size"},
        {"pixels past the end of the file",
         pixelsPastTheEnd,
         {0, 1},
         "the pixel data lies outside the file"},
        {"pixels inside the header",
         pixelsInTheHeader,
         {0, 1},
         "the pixel data lies outside the file"},
        {"no palette", noPalette, {0, 1}, "the palette is missing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TBmpRleImage image;
        std::string reason;
        EXPECT_EQ(Decode(RleBmp(c.header, c.data), image, reason), TBmpRleStatus::Damaged);
        EXPECT_EQ(reason, c.reason);
        // Every Damaged result clears the indexes, including failures found before decoding
        // starts.
        EXPECT_TRUE(image.Indexes.empty());
    }
}

TEST(BmpRle, LimitsAreCheckedBeforeThePixels) {
    THeader h;
    h.Width = 70000;
    h.Height = -3;
    TBmpRleImage image;
    std::string reason;
    // A width of 70000 exceeds the 65535 side limit. The negative height checks that the row count
    // is taken as a magnitude.
    const Bytes file = RleBmp(h, {0, 1});
    EXPECT_EQ(Decode(file, image, reason), TBmpRleStatus::TooLarge);
    // Width and Height are filled in before the limits are checked, so a TooLarge result still
    // reports the size.
    EXPECT_EQ(image.Width, 70000);
    EXPECT_EQ(image.Height, -3);
    EXPECT_TRUE(image.Indexes.empty());
    h.Width = 100;
    h.Height = 100;
    // 100 × 100 = 10,000 pixels is one over the limit of 9,999.
    EXPECT_EQ(DecodeBmpRle(RleBmp(h, {0, 1}), 65535, 9999, image, reason), TBmpRleStatus::TooLarge);
    // A side of 100 exceeds maxSide 99.
    EXPECT_EQ(DecodeBmpRle(RleBmp(h, {0, 1}), 99, 250'000'000, image, reason),
              TBmpRleStatus::TooLarge);
    // Both limits are inclusive: exactly 100 per side and exactly 10,000 pixels pass.
    EXPECT_EQ(DecodeBmpRle(RleBmp(h, {0, 1}), 100, 10000, image, reason), TBmpRleStatus::Ok);
}

TEST(BmpRle, OtherFilesAreNotItsToRead) {
    THeader uncompressed;
    uncompressed.Compression = 0;
    THeader bitfields;
    bitfields.Compression = 3;
    THeader os2Header;
    // An info header of 12 bytes is shorter than the 40 needed for a compression field.
    os2Header.InfoBytes = 12;
    Bytes notBm = RleBmp({}, {0, 1});
    notBm[1] = 'A';
    Bytes tooShort = RleBmp({}, {0, 1});
    // 40 bytes cannot hold the 14 + 40 bytes needed to read the compression field.
    tooShort.resize(40);
    for (const Bytes& file : {RleBmp(uncompressed, {0, 1}), RleBmp(bitfields, {0, 1}),
                              RleBmp(os2Header, {0, 1}), notBm, tooShort, Bytes{}}) {
        TBmpRleImage image;
        std::string reason;
        EXPECT_FALSE(IsRleBmp(file));
        // Decode answers NotRle for the same files, before any header field is trusted.
        EXPECT_EQ(Decode(file, image, reason), TBmpRleStatus::NotRle);
    }
}

// Every prefix and every flipped bit of a valid file ends in a picture of
// its declared size or a reason, never outside the file (AddressSanitizer
// watches the reads).
TEST(BmpRle, EveryCutAndFlippedBitEndsCleanly) {
    THeader rle4;
    rle4.Bits = 4;
    rle4.Compression = 2;
    rle4.Width = 7;
    // A width of 7 makes the RLE4 runs end on odd nibble counts and clip at the row's end.
    for (const THeader& h : {THeader{}, rle4}) {
        const Bytes valid =
            RleBmp(h, {3, 0x21, 0, 3, 0x12, 0x34, 0x50, 0, 0, 0, 0, 2, 1, 0, 2, 0x43, 0, 1});
        // Every prefix is tried, from the empty file to the whole one.
        for (std::size_t size = 0; size <= valid.size(); ++size) {
            const Bytes cut(valid.begin(), valid.begin() + static_cast<std::ptrdiff_t>(size));
            TBmpRleImage image;
            std::string reason;
            const TBmpRleStatus s = Decode(cut, image, reason);
            if (s == TBmpRleStatus::Ok) {
                // An Ok picture always has Width × 2 indexes. NotRle and TooLarge results are
                // allowed here without further checks.
                EXPECT_EQ(image.Indexes.size(), static_cast<std::size_t>(image.Width) * 2);
            } else if (s == TBmpRleStatus::Damaged) {
                EXPECT_FALSE(reason.empty());
            }
        }
        for (std::size_t bit = 0; bit < valid.size() * 8; ++bit) {
            Bytes flipped = valid;
            flipped[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
            TBmpRleImage image;
            std::string reason;
            // The tighter limits make flipped size bits answer TooLarge instead of asking for huge
            // allocations.
            const TBmpRleStatus s = DecodeBmpRle(flipped, 4096, 1 << 20, image, reason);
            if (s == TBmpRleStatus::Ok) {
                const std::int64_t rows =
                    image.Height < 0 ? -std::int64_t{image.Height} : image.Height;
                // A flipped height bit may make the height negative, so the row count is taken as
                // its magnitude.
                EXPECT_EQ(image.Indexes.size(), static_cast<std::size_t>(image.Width * rows));
            } else if (s == TBmpRleStatus::Damaged) {
                // Any Damaged result, whatever bit was flipped, must say why.
                EXPECT_FALSE(reason.empty());
            }
        }
    }
}

}  // namespace
}  // namespace pv::decoder
