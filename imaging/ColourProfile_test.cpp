/*
 * Checks the colour conversion against a plain double-precision formula and against lcms2 itself.
 * Helpers build profiles in memory with lcms2 (Display P3 as ICC v2 or v4, grey, sRGB with
 * tabulated curves) and patch header bytes to make mislabelled or damaged ones. The tests send
 * these through TransformToSrgb, ConvertToSrgb, ApplyTransform and ApplyTransformOn. Colours must
 * match within one level, and the SIMD paths must match the portable path byte for byte. Further
 * tests cover the nclx code points, the filter for RGB output files and the bound on the transform
 * cache.
 */
#include "imaging/ColourProfile.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <cmath>
#include <cstring>
#include <iostream>
#include <random>

namespace pv {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A Display P3 profile made here with lcms2, as a phone embeds one: P3's
// primaries, D65 white, sRGB's curve.
Bytes DisplayP3Profile(int version = 4) {
    const cmsCIExyY white{0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE p3{{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};
    // lcms2 parametric type 4 is Y = (aX + b)^g above d and cX below it; these five parameters
    // give sRGB's curve, with its 0.04045 break.
    const cmsFloat64Number srgb[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, srgb);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &p3, curves);
    // Only 2 selects a v2 header (2.1); any other value, the default 4 included, gives 4.3.
    cmsSetProfileVersion(profile, version == 2 ? 2.1 : 4.3);
    cmsUInt32Number size = 0;
    // The first call, with a null buffer, only reports the size; the second fills a buffer of that
    // size.
    cmsSaveProfileToMem(profile, nullptr, &size);
    Bytes bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    cmsFreeToneCurve(curve);
    return bytes;
}

// A profile of another colour space made by lcms2 (grey, or CMYK as a
// header over P3's tags).
Bytes GreyProfile() {
    cmsToneCurve* curve = cmsBuildGamma(nullptr, 2.2);
    cmsHPROFILE profile = cmsCreateGrayProfile(cmsD50_xyY(), curve);
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    Bytes bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    cmsFreeToneCurve(curve);
    return bytes;
}

// Overwrites only bytes 16 to 19, the header's colour-space field, which ProfileSpace reads. The
// tags stay those of the profile passed in, so the bytes lie about their contents.
Bytes WithSpace(Bytes profile, const char* space) {
    std::memcpy(&profile[16], space, 4);
    return profile;
}

// Writes the header's size field big-endian into bytes 0 to 3: 3000 (0x00000BB8) becomes 00 00 0B
// B8.
void SetSize(Bytes& profile, std::uint32_t size) {
    profile[0] = static_cast<std::uint8_t>(size >> 24);
    profile[1] = static_cast<std::uint8_t>(size >> 16);
    profile[2] = static_cast<std::uint8_t>(size >> 8);
    profile[3] = static_cast<std::uint8_t>(size);
}

// sRGB as older cameras embed it: its primaries, its curve as a table of
// 1024 entries.
Bytes SrgbAsTable() {
    std::vector<cmsUInt16Number> table(1024);
    for (std::size_t i = 0; i < table.size(); ++i) {
        // Each entry is sRGB's decoding of an evenly spaced code value scaled to 16 bits: i = 0
        // gives 0, i = 1023 gives v = 1 and so 65535.
        const double v = double(i) / 1023;
        const double lin = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        table[i] = static_cast<cmsUInt16Number>(std::lround(lin * 65535));
    }
    cmsToneCurve* curve = cmsBuildTabulatedToneCurve16(nullptr, 1024, table.data());
    cmsToneCurve* curves[3] = {curve, curve, curve};
    const cmsCIExyY white{0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE srgb{{0.640, 0.330, 1.0}, {0.300, 0.600, 1.0}, {0.150, 0.060, 1.0}};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &srgb, curves);
    cmsSetProfileVersion(profile, 2.1);
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    Bytes bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    cmsFreeToneCurve(curve);
    return bytes;
}

// The plain reference: P3 code values to sRGB ones through linear light and
// XYZ, in double precision (both spaces have D65's white, so no adaptation).
double Decode(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }
// Clamping first lets out-of-gamut results land on 0 or 255 instead of producing NaN from pow of a
// negative value.
double Encode(double v) {
    v = std::clamp(v, 0.0, 1.0);
    return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
}
// Builds the row-major matrix from linear RGB to XYZ. p holds each primary's XYZ with Y = 1 as a
// column, s = p⁻¹·white scales those columns, and so m·(1,1,1) gives the white point.
void PrimariesToXyz(const double xy[8], double m[9]) {
    // Columns: the primaries' XYZ scaled so that they add up to the white.
    double p[9];
    for (int c = 0; c < 3; ++c) {
        const double x = xy[2 * c], y = xy[2 * c + 1];
        p[c] = x / y;
        p[3 + c] = 1;
        p[6 + c] = (1 - x - y) / y;
    }
    const double wx = xy[6], wy = xy[7];
    const double w[3] = {wx / wy, 1, (1 - wx - wy) / wy};
    const double det = p[0] * (p[4] * p[8] - p[5] * p[7]) - p[1] * (p[3] * p[8] - p[5] * p[6]) +
                       p[2] * (p[3] * p[7] - p[4] * p[6]);
    // The inverse by adjugate over determinant, written out for the 3×3 case.
    double inv[9] = {(p[4] * p[8] - p[5] * p[7]) / det, (p[2] * p[7] - p[1] * p[8]) / det,
                     (p[1] * p[5] - p[2] * p[4]) / det, (p[5] * p[6] - p[3] * p[8]) / det,
                     (p[0] * p[8] - p[2] * p[6]) / det, (p[2] * p[3] - p[0] * p[5]) / det,
                     (p[3] * p[7] - p[4] * p[6]) / det, (p[1] * p[6] - p[0] * p[7]) / det,
                     (p[0] * p[4] - p[1] * p[3]) / det};
    double s[3];
    for (int r = 0; r < 3; ++r)
        s[r] = inv[3 * r] * w[0] + inv[3 * r + 1] * w[1] + inv[3 * r + 2] * w[2];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) m[3 * r + c] = p[3 * r + c] * s[c];
}
// P3 code values are decoded to linear light, taken to XYZ by a, and brought back to linear sRGB
// by bi, the inverse of sRGB's matrix.
TColor32 ReferenceP3ToSrgb(TColor32 in) {
    const double p3[8] = {0.680, 0.320, 0.265, 0.690, 0.150, 0.060, 0.3127, 0.3290};
    const double srgb[8] = {0.640, 0.330, 0.300, 0.600, 0.150, 0.060, 0.3127, 0.3290};
    double a[9], b[9];
    PrimariesToXyz(p3, a);
    PrimariesToXyz(srgb, b);
    const double det = b[0] * (b[4] * b[8] - b[5] * b[7]) - b[1] * (b[3] * b[8] - b[5] * b[6]) +
                       b[2] * (b[3] * b[7] - b[4] * b[6]);
    const double bi[9] = {(b[4] * b[8] - b[5] * b[7]) / det, (b[2] * b[7] - b[1] * b[8]) / det,
                          (b[1] * b[5] - b[2] * b[4]) / det, (b[5] * b[6] - b[3] * b[8]) / det,
                          (b[0] * b[8] - b[2] * b[6]) / det, (b[2] * b[3] - b[0] * b[5]) / det,
                          (b[3] * b[7] - b[4] * b[6]) / det, (b[1] * b[6] - b[0] * b[7]) / det,
                          (b[0] * b[4] - b[1] * b[3]) / det};
    const double lin[3] = {Decode(RedOf(in) / 255.0), Decode(GreenOf(in) / 255.0),
                           Decode(BlueOf(in) / 255.0)};
    double xyz[3], out[3];
    for (int r = 0; r < 3; ++r)
        xyz[r] = a[3 * r] * lin[0] + a[3 * r + 1] * lin[1] + a[3 * r + 2] * lin[2];
    for (int r = 0; r < 3; ++r)
        out[r] = bi[3 * r] * xyz[0] + bi[3 * r + 1] * xyz[1] + bi[3 * r + 2] * xyz[2];
    // Encode clamps, so P3 red, whose linear sRGB green and blue come out negative, rounds to
    // (255, 0, 0) as the first row expects.
    const auto level = [](double v) { return static_cast<unsigned>(std::lround(Encode(v) * 255)); };
    return Color32(level(out[0]), level(out[1]), level(out[2]), AlphaOf(in));
}

// Colour channels may differ by one level to allow for rounding; alpha must be exact, because the
// conversion never touches it.
void ExpectWithinOneLevel(TColor32 got, TColor32 want, const std::string& what) {
    EXPECT_LE(std::abs(int(RedOf(got)) - int(RedOf(want))), 1) << what;
    EXPECT_LE(std::abs(int(GreenOf(got)) - int(GreenOf(want))), 1) << what;
    EXPECT_LE(std::abs(int(BlueOf(got)) - int(BlueOf(want))), 1) << what;
    EXPECT_EQ(AlphaOf(got), AlphaOf(want)) << what;
}

TEST(ColourProfile, DisplayP3ColoursLandOnTheirSrgbValues) {
    struct Row {
        const char* what;
        TColor32 p3;
        TColor32 srgb;  // 0: only the reference formula
    };
    const Row rows[] = {
        {"P3 red, beyond sRGB: clipped to sRGB's red", Color32(255, 0, 0), Color32(255, 0, 0)},
        {"a P3 orange is a stronger sRGB orange", Color32(230, 120, 40), 0},
        {"P3 green", Color32(0, 255, 0), Color32(0, 255, 0)},
        {"a muted P3 teal", Color32(60, 140, 130), 0},
        {"skin", Color32(224, 172, 150), 0},
        {"grey stays grey (same white, same curve)", Color32(128, 128, 128),
         Color32(128, 128, 128)},
        {"white stays white", Color32(255, 255, 255), Color32(255, 255, 255)},
        {"black stays black", Color32(0, 0, 0), Color32(0, 0, 0)},
        {"translucent: alpha untouched", Color32(200, 80, 60, 77), 0},
        {"transparent: alpha untouched", Color32(10, 200, 30, 0), 0},
    };
    // Both header versions must convert, since the header's version decides how lcms2 writes the
    // profile.
    for (const int version : {2, 4}) {
        const Bytes p3 = DisplayP3Profile(version);
        std::string warning;
        // Asserting the transform first, with an empty warning, keeps a refused profile apart from
        // a wrong colour further down.
        ASSERT_TRUE(TransformToSrgb(p3, &warning)) << warning;
        EXPECT_EQ(warning, "");
        for (const Row& row : rows) {
            TBitmap32 b(1, 1);
            b.SetPixel(0, 0, row.p3);
            ASSERT_TRUE(ConvertToSrgb(b, p3, &warning)) << row.what;
            const std::string what =
                std::string(row.what) + " (ICC v" + std::to_string(version) + ")";
            ExpectWithinOneLevel(b.Pixel(0, 0), ReferenceP3ToSrgb(row.p3), what);
            // The OR copies the input's alpha byte (the top byte of the 0xAARRGGBB word) into the
            // expected colour, so the translucent rows expect their own alpha back.
            if (row.srgb)
                ExpectWithinOneLevel(b.Pixel(0, 0), row.srgb | (row.p3 & 0xFF000000u), what);
        }
    }
    // Saturated P3 colours do move: a P3 orange shown unconverted would be duller.
    TBitmap32 b(1, 1);
    b.SetPixel(0, 0, Color32(230, 120, 40));
    // The default argument makes this the v4 profile.
    ASSERT_TRUE(ConvertToSrgb(b, DisplayP3Profile()));
    EXPECT_GT(RedOf(b.Pixel(0, 0)), 240);
    EXPECT_LT(BlueOf(b.Pixel(0, 0)), 30);
}

TEST(ColourProfile, AgreesWithLcmsOnEveryKindOfPixel) {
    const Bytes p3 = DisplayP3Profile();
    // lcms2's own transform in doubles (relative colorimetric, no flags) is the reference; its
    // results are clamped and rounded to 8 bits the way the converted pixels are.
    cmsHPROFILE source = cmsOpenProfileFromMem(p3.data(), static_cast<cmsUInt32Number>(p3.size()));
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHTRANSFORM reference = cmsCreateTransform(source, TYPE_RGB_DBL, srgb, TYPE_RGB_DBL,
                                                 INTENT_RELATIVE_COLORIMETRIC, 0);
    ASSERT_TRUE(reference);
    // Odd sizes and more pixels than one thread takes: the shares must meet.
    TBitmap32 b(1031, 517);
    std::mt19937 random(7);
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) b.SetPixel(x, y, random());
    const TBitmap32 before = b;
    ASSERT_TRUE(ConvertToSrgb(b, p3));
    int worst = 0;
    // Sampling every third row and every seventh column checks 173 × 148 = 25,604 pixels rather
    // than all of them.
    for (int y = 0; y < b.Height(); y += 3) {
        for (int x = 0; x < b.Width(); x += 7) {
            const TColor32 in = before.Pixel(x, y), out = b.Pixel(x, y);
            double rgb[3] = {RedOf(in) / 255.0, GreenOf(in) / 255.0, BlueOf(in) / 255.0}, res[3];
            cmsDoTransform(reference, rgb, res, 1);
            const int want[3] = {int(std::lround(std::clamp(res[0], 0.0, 1.0) * 255)),
                                 int(std::lround(std::clamp(res[1], 0.0, 1.0) * 255)),
                                 int(std::lround(std::clamp(res[2], 0.0, 1.0) * 255))};
            worst = std::max({worst, std::abs(want[0] - RedOf(out)),
                              std::abs(want[1] - GreenOf(out)), std::abs(want[2] - BlueOf(out))});
            ASSERT_EQ(AlphaOf(out), AlphaOf(in));
        }
    }
    EXPECT_LE(worst, 1);
    cmsDeleteTransform(reference);
    cmsCloseProfile(source);
    cmsCloseProfile(srgb);
}

// Every way through the conversion gives the same bytes as the
// pixel-by-pixel one: the AVX2 and AVX-512 paths where the processor has
// them, a whole buffer through ApplyTransform (shared among threads), and
// every tail length the wide paths leave to the narrower ones.
TEST(ColourProfile, EveryPathGivesThePlainPathsBytes) {
    const auto t = TransformToSrgb(DisplayP3Profile());
    ASSERT_NE(t, nullptr);
    // 300,001 pixels leaves a remainder of 1 after groups of 8 or 32, so each wide path also has a
    // one-pixel tail to pass on.
    std::vector<TColor32> pixels(300001);
    std::mt19937 random(5);
    for (TColor32& p : pixels) p = random();
    // Every channel value and the extremes appear.
    for (std::size_t i = 0; i < 256; ++i) pixels[i] = Color32(i, 255 - i, i / 2, i);
    std::vector<TColor32> plain = pixels;
    ASSERT_TRUE(ApplyTransformOn(TColourPath::Portable, *t, plain.data(), plain.size()));
    // Without this check an identity transform would make every comparison below pass with nothing
    // tested.
    ASSERT_NE(plain, pixels) << "the conversion changed nothing";

    // Counts the pixels that differ from the portable result, so a failure reports how many went
    // wrong rather than only the first.
    const auto differing = [&](const std::vector<TColor32>& got) {
        std::size_t n = 0;
        for (std::size_t i = 0; i < got.size(); ++i) n += got[i] != plain[i];
        return n;
    };
    std::vector<TColor32> whole = pixels;
    ApplyTransform(*t, whole.data(), whole.size());
    EXPECT_EQ(differing(whole), 0u) << "ApplyTransform";
    int ran = 0;
    for (const TColourPath path : {TColourPath::Avx2, TColourPath::Avx512}) {
        std::vector<TColor32> got = pixels;
        // A path the processor lacks returns false and is skipped; ran counts the paths actually
        // tried, for the message at the end.
        if (!ApplyTransformOn(path, *t, got.data(), got.size())) continue;
        ++ran;
        EXPECT_EQ(differing(got), 0u) << "path " << static_cast<int>(path);
        // Short buffers at odd offsets: tails of every length.
        got = pixels;
        // Lengths 1, 2, 3 … 69 placed one after another (at 0, 1, 3, 6, …) cover 2,415 pixels, so
        // every tail length up to 69 and many misaligned starts are exercised.
        for (std::size_t at = 0, n = 1; at + n <= got.size() && n < 70; at += n, ++n)
            ASSERT_TRUE(ApplyTransformOn(path, *t, got.data() + at, n));
        // Each stretch converted on its own must give the same bytes as the single whole-buffer
        // portable pass.
        for (std::size_t i = 0, at = 0, n = 1; n < 70; at += n, ++n)
            for (i = at; i < at + n; ++i)
                ASSERT_EQ(got[i], plain[i])
                    << "path " << static_cast<int>(path) << ", " << n << " pixels at " << at;
    }
    std::cout << ran << " wide path(s) on this processor\n";
}

TEST(ColourProfile, SrgbAndNoProfileCostNothing) {
    struct Row {
        const char* what;
        Bytes icc;
    };
    const Row rows[] = {
        {"no profile", {}},
        {"sRGB's own profile", SrgbProfile()},
        {"a profile made from sRGB's code points", ProfileFromNclx({1, 13, 6, true})},
        {"sRGB written as a v2 profile with tabulated curves", SrgbAsTable()},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(TransformToSrgb(row.icc), nullptr) << row.what;
        TBitmap32 b(3, 2);
        b.Fill(Color32(230, 120, 40, 200));
        const TBitmap32 before = b;
        // The stale value shows that ConvertToSrgb empties the warning even when it does nothing.
        std::string warning = "stale";
        EXPECT_FALSE(ConvertToSrgb(b, row.icc, &warning)) << row.what;
        EXPECT_EQ(warning, "") << row.what;
        EXPECT_TRUE(b == before) << row.what;
    }
    EXPECT_FALSE(SrgbProfile().empty());
    // A control: a non-sRGB profile does give a transform, so the nulls above come from the sRGB
    // check, not from transforms failing to build.
    EXPECT_NE(TransformToSrgb(DisplayP3Profile()), nullptr);
}

TEST(ColourProfile, CodePointsMakeTheSameColoursAsTheProfile) {
    struct Row {
        const char* what;
        TNclxColour nclx;
        bool profile;  // a profile is made
        bool noted;    // a note says what was not understood
        bool asP3;     // converts as the Display P3 profile does
    };
    const Row rows[] = {
        {"Display P3, sRGB curve (a phone's HEIC)", {12, 13, 6, true}, true, false, true},
        {"Display P3, curve unspecified", {12, 2, 6, true}, true, false, true},
        {"Display P3, BT.709 curve taken as sRGB's", {12, 1, 1, false}, true, false, true},
        {"sRGB", {1, 13, 6, true}, false, false, false},
        {"all unspecified: sRGB", {2, 2, 2, true}, false, false, false},
        {"BT.2020 with sRGB's curve", {9, 13, 9, true}, true, false, false},
        {"DCI-P3, its own white", {11, 13, 6, true}, true, false, false},
        {"linear BT.709", {1, 8, 6, true}, true, false, false},
        {"PQ (HDR) is not known here", {9, 16, 9, true}, false, true, false},
        {"HLG (HDR) is not known here", {9, 18, 9, true}, false, true, false},
        {"primaries 99 do not exist", {99, 13, 6, true}, false, true, false},
    };
    const Bytes p3 = DisplayP3Profile();
    TBitmap32 reference(16, 16);
    std::mt19937 random(3);
    // A 16 × 16 bitmap holds exactly these 256 pixels.
    for (int i = 0; i < 256; ++i) reference.Bits()[i] = random();
    TBitmap32 viaIcc = reference;
    // Converting once through the lcms2-made P3 profile gives the result every row marked asP3 is
    // compared against.
    ASSERT_TRUE(ConvertToSrgb(viaIcc, p3));
    for (const Row& row : rows) {
        std::string note;
        const Bytes made = ProfileFromNclx(row.nclx, &note);
        EXPECT_EQ(!made.empty(), row.profile) << row.what;
        EXPECT_EQ(!note.empty(), row.noted) << row.what << ": " << note;
        if (made.empty()) continue;
        EXPECT_EQ(ProfileSpace(made), TProfileSpace::Rgb) << row.what;
        // The cache is keyed by a profile's bytes, so identical code points must give identical
        // bytes for the cache to reuse their transform.
        EXPECT_EQ(ProfileFromNclx(row.nclx), made) << row.what << ": the same bytes every time";
        TBitmap32 viaNclx = reference;
        EXPECT_TRUE(ConvertToSrgb(viaNclx, made)) << row.what;
        if (!row.asP3) continue;
        for (int i = 0; i < 256; ++i)
            ExpectWithinOneLevel(viaNclx.Bits()[i], viaIcc.Bits()[i], row.what);
    }
}

TEST(ColourProfile, DamagedProfilesConvertNothingAndSaySo) {
    const Bytes p3 = DisplayP3Profile();
    struct Row {
        const char* what;
        Bytes icc;
    };
    std::vector<Row> rows;
    rows.push_back({"a few bytes", Bytes{1, 2, 3}});
    // The size field reads 0 against 132 bytes, and the signature is missing too.
    rows.push_back({"a header's worth of zeros", Bytes(132, 0)});
    {
        Bytes b = p3;
        SetSize(b, static_cast<std::uint32_t>(p3.size() + 4000));
        rows.push_back({"size field larger than the bytes", b});
    }
    {
        Bytes b = p3;
        SetSize(b, 200);
        rows.push_back({"size field smaller than the bytes", b});
    }
    {
        // The size field is made to agree with the truncated length, so the header check passes;
        // the truncated tags still have to be refused.
        Bytes b(p3.begin(), p3.begin() + static_cast<std::ptrdiff_t>(p3.size() / 2));
        SetSize(b, static_cast<std::uint32_t>(b.size()));
        rows.push_back({"cut in half, size field mended", b});
    }
    {
        Bytes b = p3;
        // Bytes 36 to 39 are where an ICC header carries its profile signature.
        std::memcpy(&b[36], "xxxx", 4);
        rows.push_back({"no profile signature", b});
    }
    {
        Bytes b = p3;
        // The tag count says more tags than the bytes hold.
        b[128] = 0x7F;
        b[129] = 0xFF;
        rows.push_back({"a tag count past the end", b});
    }
    {
        Bytes b = p3;
        // Every tag's offset pointed past the end.
        const std::uint32_t count =
            std::uint32_t{b[128]} << 24 | b[129] << 16 | b[130] << 8 | b[131];
        for (std::uint32_t i = 0; i < count && 132 + 12 * i + 12 <= b.size(); ++i) {
            // Each tag-table entry is 12 bytes (signature, offset, size); byte 4 of an entry is
            // the offset's high byte, so every offset becomes at least 0x7F000000.
            b[132 + 12 * i + 4] = 0x7F;
        }
        rows.push_back({"tags beyond the end", b});
    }
    {
        Bytes b(3000);
        std::mt19937 random(11);
        for (auto& v : b) v = static_cast<std::uint8_t>(random());
        // Only the 128-byte header is real; the tag count and table that follow are random bytes.
        std::memcpy(b.data(), p3.data(), 128);
        SetSize(b, 3000);
        rows.push_back({"a sound header over garbage", b});
    }
    rows.push_back({"a grey profile on RGB pixels", GreyProfile()});
    rows.push_back({"a CMYK header", WithSpace(p3, "CMYK")});
    rows.push_back({"a Lab header", WithSpace(p3, "Lab ")});
    for (const Row& row : rows) {
        std::string warning;
        EXPECT_EQ(TransformToSrgb(row.icc, &warning), nullptr) << row.what;
        EXPECT_NE(warning, "") << row.what;
        TBitmap32 b(5, 3);
        b.Fill(Color32(230, 120, 40, 128));
        const TBitmap32 before = b;
        // Clearing the warning between calls makes the second check depend on ConvertToSrgb's own
        // warning, not the one TransformToSrgb left.
        warning.clear();
        EXPECT_FALSE(ConvertToSrgb(b, row.icc, &warning)) << row.what;
        EXPECT_NE(warning, "") << row.what;
        EXPECT_TRUE(b == before) << row.what;
    }
}

TEST(ColourProfile, OnlyRgbProfilesGoIntoRgbFiles) {
    std::vector<std::string> warnings;
    const Bytes p3 = DisplayP3Profile();
    EXPECT_EQ(ProfileForRgbOutput(p3, &warnings), p3);
    EXPECT_TRUE(ProfileForRgbOutput({}, &warnings).empty());
    // warnings collected across both calls: a usable RGB profile and an empty one each add
    // nothing.
    EXPECT_TRUE(warnings.empty());
    struct Row {
        const char* what;
        Bytes icc;
        const char* named;
    };
    const Row rows[] = {
        {"grey", GreyProfile(), "grey"},
        {"CMYK", WithSpace(p3, "CMYK"), "CMYK"},
        {"damaged", Bytes(200, 7), "damaged"},
    };
    for (const Row& row : rows) {
        warnings.clear();
        EXPECT_TRUE(ProfileForRgbOutput(row.icc, &warnings).empty()) << row.what;
        ASSERT_EQ(warnings.size(), 1u) << row.what;
        // Each warning must carry ProfileSpaceName's word for the space that was found.
        EXPECT_NE(warnings[0].find(row.named), std::string::npos) << warnings[0];
    }
    EXPECT_EQ(ProfileSpace(GreyProfile()), TProfileSpace::Grey);
    EXPECT_EQ(ProfileSpace(WithSpace(p3, "CMYK")), TProfileSpace::Cmyk);
    EXPECT_EQ(ProfileSpace(p3), TProfileSpace::Rgb);
}

TEST(ColourProfile, TransformsAreCachedByTheirBytesAndTheCacheStaysSmall) {
    const Bytes p3 = DisplayP3Profile();
    const auto first = TransformToSrgb(p3);
    ASSERT_NE(first, nullptr);
    // A copy lives at another address, so receiving the same pointer shows the lookup compares
    // contents.
    EXPECT_EQ(TransformToSrgb(Bytes(p3)), first) << "the same bytes, the same transform";
    // Many other profiles: the cache forgets the oldest, never grows past its bound.
    for (int gamma = 0; gamma < 20; ++gamma) {
        // Gammas 1.5 to 2.45 in steps of 0.05 give twenty different profiles, so twenty new keys.
        cmsToneCurve* curve = cmsBuildGamma(nullptr, 1.5 + gamma / 20.0);
        cmsToneCurve* curves[3] = {curve, curve, curve};
        const cmsCIExyYTRIPLE p3xy{{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};
        const cmsCIExyY white{0.3127, 0.3290, 1.0};
        cmsHPROFILE profile = cmsCreateRGBProfile(&white, &p3xy, curves);
        cmsUInt32Number size = 0;
        cmsSaveProfileToMem(profile, nullptr, &size);
        Bytes bytes(size);
        cmsSaveProfileToMem(profile, bytes.data(), &size);
        cmsCloseProfile(profile);
        cmsFreeToneCurve(curve);
        EXPECT_NE(TransformToSrgb(bytes), nullptr);
        // Twenty new keys against at most eight entries, with the P3 entry never used again, means
        // the least recently used rule drops it.
        EXPECT_LE(CachedTransformCount(), 8u);
    }
    // Still right after being made again.
    const auto again = TransformToSrgb(p3);
    ASSERT_NE(again, nullptr);
    TBitmap32 b(1, 1);
    b.SetPixel(0, 0, Color32(230, 120, 40));
    ApplyTransform(*again, b.Bits(), 1);
    ExpectWithinOneLevel(b.Pixel(0, 0), ReferenceP3ToSrgb(Color32(230, 120, 40)), "made again");
}

}  // namespace
}  // namespace pv
