/*
 * Round-trips generated bitmaps through the WebP encoder and decoder. Lossless coding must give
 * back identical bytes. Lossy coding must keep the size and a transparent hole, and must lose more
 * at low quality than at high. ICC, Exif and XMP chunks must read back unchanged. An oversized or
 * empty bitmap, and truncated input, must fail with the stated code or leave the output empty.
 * MaxDifference measures the worst per-byte error between two same-sized bitmaps.
 */
#include "imaging/file/WebpCodec.h"

#include <gtest/gtest.h>

#include <cstring>

#include "testsupport/core/ImageFixtures.h"

namespace pv {
namespace {

// Pixels under full transparency carry no colour worth comparing.
int MaxDifference(const TBitmap32& a, const TBitmap32& b) {
    int worst = 0;
    for (int y = 0; y < a.Height(); ++y)
        for (int x = 0; x < a.Width(); ++x) {
            const TColor32 p = a.Pixel(x, y), q = b.Pixel(x, y);
            for (int shift = 0; shift < 32; shift += 8) {
                // Shifts 0, 8 and 16 are skipped when AlphaOf(p) is 0, and shift 24 is always
                // compared. Only the first bitmap's alpha decides, so a lossy decoder's colour
                // inside a's hole never counts.
                if (shift < 24 && AlphaOf(p) == 0) continue;
                worst = std::max(worst, std::abs(int(p >> shift & 0xFF) - int(q >> shift & 0xFF)));
            }
        }
    return worst;
}

TEST(WebpCodec, LosslessRoundTripKeepsEveryPixelAndAlpha) {
    const TBitmap32 picture = test::PatternBitmap(37, 23);
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(EncodeWebp(picture, {90, true}, bytes).Ok());
    TBitmap32 back;
    ASSERT_TRUE(DecodeWebp(bytes, back));
    ASSERT_EQ(back.Width(), 37);
    ASSERT_EQ(back.Height(), 23);
    // Comparing ByteCount bytes covers the alpha bytes too, so lossless coding must keep
    // transparency exactly.
    EXPECT_EQ(0, std::memcmp(back.Bits(), picture.Bits(), picture.ByteCount()));
}

TEST(WebpCodec, LossyKeepsSizeAndAlphaAndHonoursQuality) {
    TBitmap32 picture = test::PatternBitmap(64, 48);
    // A hole in the middle: alpha must survive lossy coding.
    for (int y = 16; y < 32; ++y)
        for (int x = 16; x < 48; ++x) picture.SetPixel(x, y, 0x00000000u);
    std::vector<std::uint8_t> low, high;
    ASSERT_TRUE(EncodeWebp(picture, {10, false}, low).Ok());
    ASSERT_TRUE(EncodeWebp(picture, {95, false}, high).Ok());
    // Quality 10 must give fewer bytes than quality 95 for the same picture.
    EXPECT_LT(low.size(), high.size());
    TBitmap32 lowBack, highBack;
    ASSERT_TRUE(DecodeWebp(low, lowBack));
    ASSERT_TRUE(DecodeWebp(high, highBack));
    EXPECT_EQ(highBack.Width(), 64);
    EXPECT_EQ(highBack.Height(), 48);
    // The pixel (30, 20) lies inside the hole, which covers x 16–47 and y 16–31.
    EXPECT_EQ(AlphaOf(highBack.Pixel(30, 20)), 0);
    EXPECT_EQ(AlphaOf(lowBack.Pixel(30, 20)), 0);
    // The worst error shrinks as quality rises: quality 95 must stay closer to the source than
    // quality 10.
    EXPECT_LT(MaxDifference(picture, highBack), MaxDifference(picture, lowBack));
}

TEST(WebpCodec, MetadataChunksCarriedUnchanged) {
    const TBitmap32 picture = test::PatternBitmap(20, 10);
    TWrittenMetadata m;
    // Each payload is only a few bytes long; the test needs the bytes back exactly, not valid
    // profiles.
    m.Icc = {0, 0, 0, 8, 'a', 'c', 's', 'p'};
    m.Exif = {'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0};
    m.Xmp = "<x:xmpmeta/>";
    std::vector<std::uint8_t> with, without;
    ASSERT_TRUE(EncodeWebp(picture, {80, false}, with, &m).Ok());
    ASSERT_TRUE(EncodeWebp(picture, {80, false}, without, nullptr).Ok());
    const TWrittenMetadata read = ReadWebpMetadata(with);
    EXPECT_EQ(read.Icc, m.Icc);
    EXPECT_EQ(read.Exif, m.Exif);
    EXPECT_EQ(read.Xmp, m.Xmp);
    const TWrittenMetadata none = ReadWebpMetadata(without);
    // With a null metadata pointer, no ICC, Exif or XMP chunk is written.
    EXPECT_TRUE(none.Icc.empty() && none.Exif.empty() && none.Xmp.empty());
    TBitmap32 back;
    // The extra chunks must not stop the pixels from decoding.
    ASSERT_TRUE(DecodeWebp(with, back));
    EXPECT_EQ(back.Width(), 20);
}

TEST(WebpCodec, RefusesWhatWebpCannotHold) {
    std::vector<std::uint8_t> bytes;
    TBitmap32 wide;
    // One pixel wider than MaxWebpSide; the failure's detail must name the 16383 limit.
    ASSERT_TRUE(wide.SetSizeUninitialized(MaxWebpSide + 1, 1));
    const TStatus tooWide = EncodeWebp(wide, {}, bytes);
    EXPECT_EQ(tooWide.Code, TStatusCode::FormatNotSupported);
    EXPECT_NE(tooWide.Detail.find("16383"), std::string::npos) << tooWide.Detail;
    // A default-constructed bitmap holds no image, which is refused as CannotWrite rather than
    // FormatNotSupported.
    const TStatus empty = EncodeWebp(TBitmap32(), {}, bytes);
    EXPECT_EQ(empty.Code, TStatusCode::CannotWrite);
    EXPECT_EQ(empty.Detail, "no image to write");
    TBitmap32 out;
    const std::uint8_t junk[] = {'R', 'I', 'F', 'F', 1, 2, 3};
    EXPECT_FALSE(DecodeWebp(junk, out));
    // A failed decode leaves the output bitmap empty.
    EXPECT_TRUE(out.Empty());
}

}  // namespace
}  // namespace pv
