// The batch tool on photographs as phones write them: turned by their EXIF
// orientation, with metadata and a colour profile, and written as WebP and
// AVIF.
#include <gtest/gtest.h>

#include <exiv2/exiv2.hpp>

#include <cstring>
#include <sstream>

#include "batch/BatchRun.h"
#include "imaging/ColourProfile.h"
#include "imaging/file/AvifCodec.h"
#include "imaging/file/FI_Image.h"
#include "imaging/file/JpegCodec.h"
#include "imaging/file/Metadata.h"
#include "imaging/file/WebpCodec.h"
#include "script/uScriptFile.h"
#include "testsupport/core/MetadataFixtures.h"
#include "testsupport/core/StatusAssert.h"

namespace pv {
namespace {

using test::Bytes;

// Decodes an EXIF block with Exiv2's ExifParser and gives the text of one key, or an empty string
// when the block is empty or lacks the key; tests of a stripped tag compare against that empty
// string.
std::string Tag(const Bytes& tiff, const char* key) {
    Exiv2::ExifData d;
    // An empty block is answered before decoding, so no empty buffer reaches the parser.
    if (tiff.empty()) return {};
    Exiv2::ExifParser::decode(d, tiff.data(), static_cast<std::uint32_t>(tiff.size()));
    const auto it = d.findKey(Exiv2::ExifKey(key));
    return it == d.end() ? std::string() : it->toString();
}

// Fixture: each test builds a script file in a temporary directory, runs the batch on it and reads
// the written file back; out_ and err_ catch what the run prints.
class BatchPhoto : public ::testing::Test {
protected:
    // Auto-orientation is turned back on after each test, so a test that turns it off (as the
    // no-auto-orient test does before loading) does not leave later tests reading pictures
    // unturned.
    void TearDown() override { SetAutoOrient(true); }

    // A phone's portrait: stored 120 x 80 (landscape) with orientation 6, a
    // camera EXIF block with its location, and a colour profile, as a JPEG,
    // PNG, WebP or AVIF file ("jpg", "png", "webp", "avif"); the script fits it into
    // 60 x 60. Its stored top rows are red: shown upright, the red is on the
    // right side.
    std::string MakePortraitSet(const std::string& container = "jpg") {
        // Rows 0..19 of 80 are red, the rest blue. Orientation 6 shows the stored top row as the
        // right-hand column, so upright the picture is 80 wide by 120 high, with red in columns
        // 60..79.
        TBitmap32 stored(120, 80);
        for (int y = 0; y < 80; ++y)
            for (int x = 0; x < 120; ++x)
                stored.SetPixel(x, y, y < 20 ? Color32(255, 0, 0) : Color32(0, 0, 255));
        // Kept in source_ so a test can overwrite the picture the script already names, as the
        // damaged-profile test does.
        source_ = dir_.Path("portrait." + container);
        if (container == "png") {
            test::WriteBytes(source_, test::PngWith(stored,
                                                    {test::PngChunk("eXIf", test::CameraExif(6)),
                                                     test::PngProfileChunk(profile_)},
                                                    dir_));
        } else if (container == "webp") {
            // EXIF and profile go in as the container's own metadata blocks, which the batch must
            // then read back.
            TWrittenMetadata blocks;
            blocks.Exif = test::CameraExif(6);
            blocks.Icc = profile_;
            Bytes webp;
            EXPECT_TRUE(EncodeWebp(stored, TWebpOption{90, true}, webp, &blocks).Ok());
            test::WriteBytes(source_, webp);
        } else if (container == "avif") {
            // No rotation property: the EXIF orientation turns it.
            TWrittenMetadata blocks;
            blocks.Exif = test::CameraExif(6);
            blocks.Icc = profile_;
            Bytes avif;
            const TStatus encoded = EncodeAvif(stored, TAvifOption{90}, avif, &blocks);
            EXPECT_TRUE(encoded.Ok()) << encoded.Detail;
            test::WriteBytes(source_, avif);
        } else {
            // A JPEG carries the EXIF segment first, then the profile's segments from IccSegments.
            std::vector<Bytes> segments = {test::ExifSegment(test::CameraExif(6))};
            for (auto& s : test::IccSegments(profile_, 1)) segments.push_back(s);
            test::WriteBytes(source_, test::JpegWith(stored, segments, dir_));
        }
        // One image with one action: fit into 60 x 60 keeping aspect. Upright, 80 x 120 scales by
        // 0.5 to 40 x 60; left as stored, 120 x 80 scales to 60 x 40.
        std::vector<std::unique_ptr<TImageScript>> images;
        images.push_back(std::make_unique<TImageScript>(source_));
        TResizeParam box;
        box.KeepAspect = true;
        box.Width = 60;
        box.Height = 60;
        images.back()->AddAction(akResize, box);
        const std::string file = dir_.Path("set.tvxScript");
        // EXPECT rather than ASSERT: gtest's ASSERT macros return from the function, which only
        // compiles in one returning void.
        EXPECT_TRUE(WriteScriptFile(file, images).Ok);
        return file;
    }

    int Run(TBatchOptions o) {
        // Both streams are emptied so each run's report is checked alone, even when a test calls
        // Run several times.
        out_.str("");
        err_.str("");
        // Jobs is forced to 1 whatever the caller set.
        o.Jobs = 1;
        return RunBatch(o, {out_, err_, false});
    }

    test::TTempDir dir_;
    // The profile every made picture carries; outputs are compared with it byte for byte.
    Bytes profile_ = test::Profile(2000);
    std::string source_;
    std::ostringstream out_, err_;
};

// Four source containers times two GPS settings. The output format is left at its default, and the
// checks read a JPEG named from the source's stem with _retravaillée appended. Each pass gets its
// own output directory, so no earlier output is in the way.
TEST_F(BatchPhoto, PortraitIsWrittenUprightKeepingDateCameraAndProfile) {
    struct Case {
        const char* name;
        bool stripGps;
    };
    for (const std::string container : {"jpg", "png", "webp", "avif"})
        for (const Case c : {Case{"kept", false}, Case{"no location", true}}) {
            SCOPED_TRACE(container);
            TBatchOptions o;
            o.ScriptFile = MakePortraitSet(container);
            o.OutputDir = dir_.Path(container + c.name);
            o.Jpeg.Quality = 90;
            o.Jpeg.ExifComment = "Vacances";
            o.Metadata.StripGps = c.stripGps;
            ASSERT_EQ(Run(o), 0) << out_.str() << err_.str();
            const std::string output = o.OutputDir + "/portrait_retravaillée.jpg";
            const Bytes written = test::ReadBytes(output);
            const TImageMetadata m = ReadJpegMetadata(written);
            // The pixels were turned upright, so the orientation tag written is 1 and a viewer
            // turns nothing.
            EXPECT_EQ(m.Orientation, 1) << c.name;
            EXPECT_EQ(Tag(m.Exif, "Exif.Image.Make"), "Vantor Optics") << c.name;
            EXPECT_EQ(Tag(m.Exif, "Exif.Photo.DateTimeOriginal"), "2024:07:14 10:30:00") << c.name;
            // The EXIF width is the written one, 40, not the stored 120: the block is rewritten to
            // match the turned and resized picture.
            EXPECT_EQ(Tag(m.Exif, "Exif.Photo.PixelXDimension"), "40") << c.name;
            // Latitude is absent exactly when the location was to be stripped; Tag gives an empty
            // string for a missing key.
            EXPECT_EQ(Tag(m.Exif, "Exif.GPSInfo.GPSLatitude").empty(), c.stripGps) << c.name;
            EXPECT_EQ(m.Icc, profile_) << c.name;
            TJpegSegments segments;
            ASSERT_TRUE(segments.Parse(written).Ok());
            // Jpeg.ExifComment also ends up as the JPEG file comment.
            EXPECT_EQ(segments.FileComment(), "Vacances") << c.name << ": the comment goes in too";

            TFI_Image image;
            ASSERT_TRUE(test::Succeeded(image.LoadFromFile(output)));
            // 40 x 60 is the upright 80 x 120 halved; a picture left as stored would come out 60 x
            // 40.
            ASSERT_EQ(image.Width(), 40) << c.name << ": a portrait";
            ASSERT_EQ(image.Height(), 60) << c.name;
            // Stored rows 0..19 were the upright picture's right side.
            EXPECT_GT(RedOf(image.Bitmap()->Pixel(37, 30)), 200) << c.name;
            EXPECT_LT(RedOf(image.Bitmap()->Pixel(3, 30)), 60) << c.name;
        }
}

// Without auto-orientation the batch neither turns the pixels nor resets the tag: the output keeps
// orientation 6, and 120 x 80 fits 60 x 60 as 60 x 40.
TEST_F(BatchPhoto, WithoutAutoOrientThePictureStaysAsStoredAndKeepsItsTag) {
    TBatchOptions o;
    o.ScriptFile = MakePortraitSet();
    o.OutputDir = dir_.Path("out");
    o.AutoOrient = false;
    ASSERT_EQ(Run(o), 0) << out_.str() << err_.str();
    const std::string output = o.OutputDir + "/portrait_retravaillée.jpg";
    EXPECT_EQ(ReadJpegMetadata(test::ReadBytes(output)).Orientation, 6);
    // Loading is told not to turn by the tag either, so the size checked is the 60 x 40 stored in
    // the file; TearDown turns it back on.
    SetAutoOrient(false);
    TFI_Image image;
    ASSERT_TRUE(test::Succeeded(image.LoadFromFile(output)));
    EXPECT_EQ(image.Width(), 60);
    EXPECT_EQ(image.Height(), 40);
}

// With Metadata.Keep off, ReadJpegMetadata finds nothing at all in the written JPEG.
TEST_F(BatchPhoto, StripMetadataLeavesNone) {
    TBatchOptions o;
    o.ScriptFile = MakePortraitSet();
    o.OutputDir = dir_.Path("out");
    o.Metadata.Keep = false;
    ASSERT_EQ(Run(o), 0) << out_.str() << err_.str();
    EXPECT_TRUE(
        ReadJpegMetadata(test::ReadBytes(o.OutputDir + "/portrait_retravaillée.jpg")).Empty());
}

// Lossless WebP output: the same upright 40 x 60 as the JPEG, profile byte for byte, camera make
// kept, orientation rewritten to 1 and latitude gone because StripGps is set.
TEST_F(BatchPhoto, WritesWebp) {
    TBatchOptions o;
    o.ScriptFile = MakePortraitSet();
    o.OutputDir = dir_.Path("out");
    o.Format = TOutputFormat::Webp;
    o.Webp.Lossless = true;
    o.Metadata.StripGps = true;
    ASSERT_EQ(Run(o), 0) << out_.str() << err_.str();
    const Bytes file = test::ReadBytes(o.OutputDir + "/portrait_retravaillée.webp");
    TBitmap32 back;
    ASSERT_TRUE(DecodeWebp(file, back));
    EXPECT_EQ(back.Width(), 40);
    EXPECT_EQ(back.Height(), 60);
    const TWrittenMetadata m = ReadWebpMetadata(file);
    EXPECT_EQ(m.Icc, profile_);
    EXPECT_EQ(Tag(m.Exif, "Exif.Image.Make"), "Vantor Optics");
    EXPECT_EQ(Tag(m.Exif, "Exif.Image.Orientation"), "1");
    EXPECT_EQ(Tag(m.Exif, "Exif.GPSInfo.GPSLatitude"), "");
}

// AVIF out: upright, its profile, camera and date carried, the location
// dropped as asked, read back through the decoder.
TEST_F(BatchPhoto, WritesAvif) {
    TBatchOptions o;
    o.ScriptFile = MakePortraitSet();
    o.OutputDir = dir_.Path("out");
    o.Format = TOutputFormat::Avif;
    o.Avif.Quality = 90;
    o.Metadata.StripGps = true;
    ASSERT_EQ(Run(o), 0) << out_.str() << err_.str();
    TFI_Image back;
    ASSERT_TRUE(test::Succeeded(back.LoadFromFile(o.OutputDir + "/portrait_retravaillée.avif")));
    ASSERT_EQ(back.Width(), 40);
    ASSERT_EQ(back.Height(), 60);
    // Lossy at quality 90, so thresholds rather than exact values; red at x = 37 and not at x = 3
    // shows the pixels were turned.
    EXPECT_GT(RedOf(back.Bitmap()->Pixel(37, 30)), 200);
    EXPECT_LT(RedOf(back.Bitmap()->Pixel(3, 30)), 60);
    const TImageMetadata& m = back.Metadata();
    EXPECT_EQ(m.Icc, profile_);
    EXPECT_EQ(m.Orientation, 1);
    EXPECT_EQ(Tag(m.Exif, "Exif.Image.Make"), "Vantor Optics");
    EXPECT_EQ(Tag(m.Exif, "Exif.Photo.DateTimeOriginal"), "2024:07:14 10:30:00");
    EXPECT_EQ(Tag(m.Exif, "Exif.GPSInfo.GPSLatitude"), "");
}

// The script is made first, then its source file is replaced by a 30 x 20 JPEG whose profile is
// only the first 1000 bytes of profile_. The run must still return 0, and its report must name the
// damaged profile.
TEST_F(BatchPhoto, DamagedMetadataIsReportedNotFatal) {
    const std::string script = MakePortraitSet();
    // The same photo, its profile cut short.
    Bytes cut(profile_.begin(), profile_.begin() + 1000);
    TBitmap32 stored(30, 20);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 30; ++x) stored.SetPixel(x, y, Color32(10, 20, 30));
    test::WriteBytes(source_, test::JpegWith(stored, test::IccSegments(cut, 1), dir_));
    TBatchOptions o;
    o.ScriptFile = script;
    o.OutputDir = dir_.Path("out");
    ASSERT_EQ(Run(o), 0) << out_.str() << err_.str();
    EXPECT_NE(out_.str().find("colour profile incomplete or damaged"), std::string::npos)
        << out_.str();
}

// A Display P3 picture of one flat colour, as a PNG with its profile; the
// script leaves it as it is.
class BatchColours : public BatchPhoto {
protected:
    // One flat colour, so the centre pixel stands for the whole picture.
    static constexpr TColor32 kP3Orange = Color32(230, 120, 40);

    // The only action is a mirror, which leaves a flat picture's pixels unchanged, so any change
    // read back comes from colour handling alone. The source is PNG, or JPEG for any other
    // container value.
    std::string MakeP3Set(const Bytes& profile, const std::string& container = "png") {
        TBitmap32 flat(24, 16);
        flat.Fill(kP3Orange);
        source_ = dir_.Path("p3." + container);
        if (container == "png") {
            test::WriteBytes(source_, test::PngWith(flat, {test::PngProfileChunk(profile)}, dir_));
        } else {
            test::WriteBytes(source_, test::JpegWith(flat, test::IccSegments(profile, 1), dir_));
        }
        std::vector<std::unique_ptr<TImageScript>> images;
        images.push_back(std::make_unique<TImageScript>(source_));
        TMirorParam mirror;
        mirror.Flags = 1;
        images.back()->AddAction(akMiror, mirror);
        const std::string file = dir_.Path("p3.tvxScript");
        EXPECT_TRUE(WriteScriptFile(file, images).Ok);
        return file;
    }
    // The colour profile and the centre pixel of a file written, read back.
    std::pair<Bytes, TColor32> ReadBack(const std::string& path) {
        TFI_Image back;
        EXPECT_TRUE(test::Succeeded(back.LoadFromFile(path)));
        // A failed load gives an empty pair after the EXPECT above has reported it, and Pixel is
        // never called on a missing bitmap.
        if (!back.Bitmap() || back.Bitmap()->Empty()) return {};
        return {back.Metadata().Icc, back.Bitmap()->Pixel(back.Width() / 2, back.Height() / 2)};
    }
};

// --to-srgb writes the colours a screen shows (the picture converted from
// its profile) with sRGB's profile; without it the pixels and the profile go
// out as they came.
TEST_F(BatchColours, ToSrgbWritesConvertedPixelsWithSrgbsProfile) {
    // The P3 profile is built by ProfileFromNclx; the test stops if it comes back empty.
    const Bytes p3 = ProfileFromNclx({12, 13, 6, true});
    ASSERT_FALSE(p3.empty());
    // expected is the orange converted by ConvertToSrgb alone, the pixel the batch must write. The
    // ASSERT_NE stops a conversion that changes nothing from making both cases the same.
    TBitmap32 expected(1, 1);
    expected.SetPixel(0, 0, kP3Orange);
    ASSERT_TRUE(ConvertToSrgb(expected, p3));
    ASSERT_NE(expected.Pixel(0, 0), kP3Orange) << "P3's orange is not sRGB's";
    struct Case {
        const char* name;
        bool toSrgb;
        Bytes profile;
        TColor32 pixel;
    };
    // PNG output is lossless, so pixels compare exactly: kept gives the P3 profile and the
    // original orange, converted gives SrgbProfile and the converted pixel.
    const Case cases[] = {
        {"as it came", false, p3, kP3Orange},
        {"converted", true, SrgbProfile(), expected.Pixel(0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TBatchOptions o;
        o.ScriptFile = MakeP3Set(p3);
        o.OutputDir = dir_.Path(std::string("out-") + (c.toSrgb ? "srgb" : "kept"));
        o.Format = TOutputFormat::Png;
        o.ToSrgb = c.toSrgb;
        ASSERT_EQ(Run(o), 0) << out_.str() << err_.str();
        const auto [profile, pixel] = ReadBack(o.OutputDir + "/p3_retravaillée.png");
        EXPECT_EQ(profile, c.profile);
        EXPECT_EQ(pixel, c.pixel);
    }
    // A JPEG output is converted the same way (within its compression).
    TBatchOptions o;
    o.ScriptFile = MakeP3Set(p3);
    o.OutputDir = dir_.Path("out-jpeg");
    o.ToSrgb = true;
    ASSERT_EQ(Run(o), 0) << out_.str() << err_.str();
    const auto [profile, pixel] = ReadBack(o.OutputDir + "/p3_retravaillée.jpg");
    EXPECT_EQ(profile, SrgbProfile());
    EXPECT_NEAR(RedOf(pixel), RedOf(expected.Pixel(0, 0)), 3);
    EXPECT_NEAR(GreenOf(pixel), GreenOf(expected.Pixel(0, 0)), 3);
    EXPECT_NEAR(BlueOf(pixel), BlueOf(expected.Pixel(0, 0)), 3);
}

// A profile that does not describe RGB pixels is left out of every format
// written, with a warning in the report; the picture is still written.
TEST_F(BatchColours, AProfileOfAnotherColourSpaceIsLeftOutWithAWarning) {
    // space is written into the profile header's colour space field (bytes 16..19 in the ICC
    // format); named is the word the warning uses for it.
    struct Case {
        const char* space;
        const char* named;
    };
    for (const Case c : {Case{"GRAY", "grey"}, Case{"CMYK", "CMYK"}}) {
        Bytes profile = test::Profile(2000);
        std::memcpy(&profile[16], c.space, 4);
        for (const TOutputFormat format :
             {TOutputFormat::Jpeg, TOutputFormat::Png, TOutputFormat::Webp, TOutputFormat::Avif}) {
            // OutputExtension includes the dot, since it is joined straight to the stem below, so
            // substr(1) drops it for the directory name.
            const std::string ext = OutputExtension(format);
            SCOPED_TRACE(std::string(c.space) + " " + ext);
            TBatchOptions o;
            // A JPEG source for every output format, so each writer's handling of the profile is
            // checked.
            o.ScriptFile = MakeP3Set(profile, "jpg");
            o.OutputDir = dir_.Path(std::string("out-") + c.space + ext.substr(1));
            o.Format = format;
            ASSERT_EQ(Run(o), 0) << out_.str() << err_.str();
            const auto [written, pixel] = ReadBack(o.OutputDir + "/p3_retravaillée" + ext);
            // An empty profile read back means none was written, while ReadBack has already
            // checked that the picture itself loaded.
            EXPECT_TRUE(written.empty()) << "the profile was written";
            EXPECT_NE(out_.str().find(std::string("colour profile for ") + c.named +
                                      " pictures does not fit an RGB file: left out"),
                      std::string::npos)
                << out_.str();
        }
    }
}

}  // namespace
}  // namespace pv
