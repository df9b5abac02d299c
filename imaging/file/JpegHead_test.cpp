/*
 * Checks the JPEG head reader against pictures built in memory by the test fixtures, with an EXIF
 * block or APP2 colour-profile chunks spliced in after the start marker. Each result is read back:
 * frame size, orientation, the thumbnail's bytes and its own frame size, and the joined profile.
 * Malformed starts must fail with a "cannot read: " reason and leave Width at 0. Each damaged
 * offset or cut in an EXIF block must make FindExifThumbnail answer false with a zero length
 * rather than reach outside the block.
 */
#include "imaging/file/JpegHead.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "testsupport/core/TileFixtures.h"

namespace pv {
namespace {

using test::ExifBlock;
using test::TExifFixture;
using test::WithThumbnail;

// A solid blue JPEG of the given size, used as the EXIF thumbnail; its size differs from the main
// picture's so the two frame headers cannot be confused.
std::vector<std::uint8_t> Thumbnail(int w, int h) {
    return test::EncodeJpeg(test::Solid(w, h, Color32(0, 0, 255)));
}

// The main picture is 64 x 48 and the thumbnail 32 x 24, so reading the wrong frame header would
// show in either check.
TEST(JpegHead, ReadsSizeOrientationAndThumbnail) {
    const std::vector<std::uint8_t> main =
        test::EncodeJpeg(test::Solid(64, 48, Color32(255, 0, 0)));
    TExifFixture exif;
    exif.Orientation = 6;
    exif.Thumbnail = Thumbnail(32, 24);
    const std::vector<std::uint8_t> file = test::JpegWithExif(main, ExifBlock(exif));
    TJpegHead head;
    std::string error;
    ASSERT_TRUE(ReadJpegHead(file, head, &error)) << error;
    EXPECT_EQ(head.Width, 64u);
    EXPECT_EQ(head.Height, 48u);
    EXPECT_EQ(head.Orientation, 6);
    // Same size, then same bytes: the span points into head.Exif at the offset found, so this
    // proves both offset and length.
    ASSERT_EQ(head.Thumbnail().size(), exif.Thumbnail.size());
    EXPECT_TRUE(std::equal(exif.Thumbnail.begin(), exif.Thumbnail.end(), head.Thumbnail().begin()));
    std::uint32_t w = 0, h = 0;
    // The thumbnail's own frame header must give 32 x 24, not the main picture's 64 x 48.
    ASSERT_TRUE(JpegFrameSize(head.Thumbnail(), w, h));
    EXPECT_EQ(w, 32u);
    EXPECT_EQ(h, 24u);
}

// APP2 chunks of a colour profile, seq/count as given, put after the SOI.
std::vector<std::uint8_t> WithProfileChunks(
    std::vector<std::uint8_t> jpeg,
    const std::vector<std::tuple<int, int, std::vector<std::uint8_t>>>& chunks) {
    std::vector<std::uint8_t> segments;
    for (const auto& [sequence, count, data] : chunks) {
        // The length counts its own 2 bytes, the 12-byte signature and the sequence and count
        // bytes: a 200-byte chunk gives 2 + 14 + 200 = 216, stored high byte first.
        const std::size_t length = 2 + 14 + data.size();
        const std::uint8_t head[] = {0xFF, 0xE2, static_cast<std::uint8_t>(length >> 8),
                                     static_cast<std::uint8_t>(length)};
        segments.insert(segments.end(), head, head + 4);
        const char* signature = "ICC_PROFILE";
        // Twelve bytes: the eleven letters and the string literal's terminating zero.
        segments.insert(segments.end(), signature, signature + 12);
        segments.push_back(static_cast<std::uint8_t>(sequence));
        segments.push_back(static_cast<std::uint8_t>(count));
        segments.insert(segments.end(), data.begin(), data.end());
    }
    // Offset 2 is just after the SOI marker, so the chunks come before the frame header where the
    // reader stops.
    jpeg.insert(jpeg.begin() + 2, segments.begin(), segments.end());
    return jpeg;
}

TEST(JpegHead, JoinsTheColourProfileOnlyWhenWhole) {
    std::vector<std::uint8_t> profile(300);
    for (std::size_t i = 0; i < profile.size(); ++i) profile[i] = static_cast<std::uint8_t>(i * 7);
    // The first four bytes hold the profile's own length, 300, high byte first (0, 0, 1, 44).
    profile[0] = profile[1] = 0;
    profile[2] = 300 >> 8;
    profile[3] = 300 & 255;
    // Split 200 + 100, so a whole profile takes two chunks.
    const std::vector<std::uint8_t> a(profile.begin(), profile.begin() + 200),
        b(profile.begin() + 200, profile.end());
    const std::vector<std::uint8_t> jpeg = test::EncodeJpeg(test::Solid(16, 16, Color32(9, 9, 9)));
    struct Case {
        const char* name;
        std::vector<std::tuple<int, int, std::vector<std::uint8_t>>> chunks;
        bool whole;
    };
    // Only when each sequence number from 1 to the count appears once, all counts agree and no
    // bytes are lost does the join equal the profile; "cut short" drops one byte, giving 299.
    const Case cases[] = {
        {"in order", {{1, 2, a}, {2, 2, b}}, true},
        {"out of order", {{2, 2, b}, {1, 2, a}}, true},
        {"one missing", {{1, 2, a}}, false},
        {"one twice", {{1, 2, a}, {1, 2, a}}, false},
        {"counts differ", {{1, 2, a}, {2, 3, b}}, false},
        {"cut short", {{1, 2, a}, {2, 2, {b.begin(), b.end() - 1}}}, false},
    };
    for (const Case& c : cases) {
        TJpegHead head;
        ASSERT_TRUE(ReadJpegHead(WithProfileChunks(jpeg, c.chunks), head)) << c.name;
        EXPECT_EQ(head.Profile == profile, c.whole) << c.name;
        // A profile that is not whole must come back empty, never partly joined.
        if (!c.whole) {
            EXPECT_TRUE(head.Profile.empty()) << c.name;
        }
        // The frame header is still read in every case: a bad profile does not fail the read.
        EXPECT_EQ(head.Width, 16u) << c.name;
    }
}

TEST(JpegHead, RefusesWhatIsNotAWholeHead) {
    const std::vector<std::uint8_t> main = test::EncodeJpeg(test::Solid(16, 16, Color32(9, 9, 9)));
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Case> cases = {
        {"empty", {}},
        {"not a JPEG", {'G', 'I', 'F', '8', '9', 'a'}},
        {"SOI alone", {0xFF, 0xD8}},
        {"cut inside a segment length", {0xFF, 0xD8, 0xFF, 0xE1, 0x00}},
        {"segment length below 2", {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x01, 0xFF, 0xC0}},
        {"scan before any frame header", {0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x02}},
        {"garbage instead of a marker", {0xFF, 0xD8, 0x12, 0x34}},
    };
    // Cut before the frame header: the head ends within the quantisation tables.
    cases.push_back({"cut before the frame header", {main.begin(), main.begin() + 30}});
    for (const Case& c : cases) {
        TJpegHead head;
        std::string error;
        EXPECT_FALSE(ReadJpegHead(c.bytes, head, &error)) << c.name;
        // rfind at position 0 returns 0 only when the error starts with the prefix.
        EXPECT_EQ(error.rfind("cannot read: ", 0), 0u) << c.name << ": " << error;
        // A failed read must leave the size untouched at 0.
        EXPECT_EQ(head.Width, 0u) << c.name;
    }
}

TEST(JpegHead, TrustsNoOffsetOfTheExifBlock) {
    const std::vector<std::uint8_t> thumb = Thumbnail(16, 12);
    // The size of the undamaged block; offsets at or past it point outside.
    const std::size_t size = ExifBlock(WithThumbnail(thumb)).size();
    struct Case {
        const char* name;
        std::function<void(TExifFixture&)> damage;
        std::function<void(std::vector<std::uint8_t>&)> cut;
        bool found;
    };
    const std::uint32_t total = static_cast<std::uint32_t>(size);
    // SecondDirectory 8 is the case named "IFD1 is IFD0"; 0xFFFFFFF0 and 0xFFFFFFFF make an offset
    // plus a size overflow 32 bits, so a check done by addition would be fooled.
    const Case cases[] = {
        {"whole", {}, {}, true},
        {"no IFD1", [](TExifFixture& e) { e.SecondDirectory = 0; }, {}, false},
        {"IFD1 past the block",
         [&](TExifFixture& e) { e.SecondDirectory = total + 10; },
         {},
         false},
        {"IFD1 is IFD0", [](TExifFixture& e) { e.SecondDirectory = 8; }, {}, false},
        {"IFD1 at the last byte",
         [&](TExifFixture& e) { e.SecondDirectory = total - 1; },
         {},
         false},
        {"IFD1 offset wraps", [](TExifFixture& e) { e.SecondDirectory = 0xFFFFFFF0u; }, {}, false},
        {"thumbnail offset past the block",
         [&](TExifFixture& e) { e.ThumbnailOffset = total; },
         {},
         false},
        {"thumbnail offset wraps",
         [](TExifFixture& e) { e.ThumbnailOffset = 0xFFFFFFFFu; },
         {},
         false},
        {"thumbnail length past the block",
         [&](TExifFixture& e) { e.ThumbnailLength = static_cast<std::uint32_t>(thumb.size() + 1); },
         {},
         false},
        {"thumbnail length wraps",
         [](TExifFixture& e) { e.ThumbnailLength = 0xFFFFFFFFu; },
         {},
         false},
        {"thumbnail offset inside the header",
         [](TExifFixture& e) { e.ThumbnailOffset = 4; },
         {},
         false},
        {"thumbnail not at a JPEG", [](TExifFixture& e) { e.ThumbnailOffset = 8; }, {}, false},
        {"block cut inside IFD1", {}, [](std::vector<std::uint8_t>& b) { b.resize(30); }, false},
        {"block cut inside the thumbnail",
         {},
         [](std::vector<std::uint8_t>& b) { b.erase(b.end() - 5, b.end()); },
         false},
        {"big-endian mark on a little-endian block",
         {},
         [](std::vector<std::uint8_t>& b) { b[0] = b[1] = 'M'; },
         false},
    };
    for (const Case& c : cases) {
        TExifFixture exif;
        exif.Thumbnail = thumb;
        if (c.damage) c.damage(exif);
        std::vector<std::uint8_t> tiff = ExifBlock(exif);
        if (c.cut) c.cut(tiff);
        // Both start at 1 so the test sees that a failed search writes 0 to the length.
        std::size_t offset = 1, length = 1;
        EXPECT_EQ(FindExifThumbnail(tiff, offset, length), c.found) << c.name;
        if (c.found) {
            EXPECT_EQ(length, thumb.size()) << c.name;
            // Whatever offset is found, the thumbnail lies wholly within the block.
            ASSERT_LE(offset + length, tiff.size()) << c.name;
        } else {
            EXPECT_EQ(length, 0u) << c.name;
        }
    }
}

}  // namespace
}  // namespace pv
