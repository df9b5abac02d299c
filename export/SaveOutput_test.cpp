/*
 * Tests the output-path rule with a table of cases. Then, on a generated 160 × 120 picture saved
 * into a per-test temporary folder, it checks that JPEG by quality or by weight matches a direct
 * save byte for byte. It also checks where the comment segment lands and how it is replaced or
 * refused, and that PNG and BMP ignore the comment and report a missing folder as CannotWrite.
 */
#include "export/SaveOutput.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "export/JpegWeight.h"
#include "imaging/file/FI_Image.h"
#include "testsupport/core/StatusAssert.h"

namespace pv {
namespace {

namespace fs = std::filesystem;

TEST(OutputPath, NameLessItsLastExtensionThenSuffixThenFormat) {
    struct Row {
        const char* folder;
        const char* source;
        const char* suffix;
        TOutputFormat format;
        const char* expected;
    };
    // The cases cover: an upper-case .JPG still removed, "vacances.2007.tif" losing only ".tif", a
    // name with no dot, a folder without a trailing slash, and a dot only in the folder part.
    const Row rows[] = {
        {"/out", "/photos/IMG_0001.JPG", "_retravaillée", TOutputFormat::Png,
         "/out/IMG_0001_retravaillée.png"},
        {"/out/", "/photos/vacances.2007.tif", "_retravaillée", TOutputFormat::Jpeg,
         "/out/vacances.2007_retravaillée.jpg"},
        {"/photos", "/photos/a.jpg", "", TOutputFormat::Jpeg, "/photos/a.jpg"},
        {"out", "README", "_x", TOutputFormat::Bmp, "out/README_x.bmp"},
        {"/o", "/p/.hidden", "_x", TOutputFormat::Bmp, "/o/.hidden_x.bmp"},
        {"/o", "/p.d/name", "", TOutputFormat::Png, "/o/name.png"},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(OutputPath(r.folder, r.source, r.suffix, r.format), r.expected) << r.source;
    }
}

std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    // Binary mode keeps CR and LF bytes exact for byte-for-byte comparison.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Offset just past the first segment after the start marker (the JFIF header).
std::size_t AfterFirstSegment(const std::string& jpeg) {
    // Bytes 0–1 are the start marker and 2–3 the first segment's marker. Bytes 4–5 hold its
    // big-endian length, which counts those two length bytes, so the segment ends at 4 + len.
    const auto len = static_cast<std::size_t>(static_cast<unsigned char>(jpeg[4]) << 8 |
                                              static_cast<unsigned char>(jpeg[5]));
    return 4 + len;
}

class SaveJpegTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder is named from the process id and test name so tests do not share files. It is
        // removed first in case an earlier run left it behind.
        dir_ = fs::temp_directory_path() /
               ("pv_save_" + std::to_string(getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        TBitmap32 pixels(160, 120);
        for (int y = 0; y < 120; ++y) {
            for (int x = 0; x < 160; ++x) {
                // The channels vary with x, y and x*y so the picture is not flat.
                pixels.SetPixel(x, y, Color32(x * 255 / 160, (x * y) & 255, y * 2));
            }
        }
        ASSERT_TRUE(image_.AssignBitmap32(&pixels));
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string Path(const char* name) { return (dir_ / name).string(); }

    fs::path dir_;
    TFI_Image image_;
};

TEST_F(SaveJpegTest, QualityModeWritesAtTheQuality) {
    TJpegOption option;  // quality 100, as when Options was never opened
    ASSERT_TRUE(SaveJpeg(image_, Path("a.jpg"), option).Ok());
    ASSERT_TRUE(test::Succeeded(image_.SaveToFile(Path("direct.jpg"), FormatJPEG, 100)));
    // Default options mean quality 100 and no comment, so the file must equal a plain SaveToFile
    // at 100.
    EXPECT_EQ(Slurp(Path("a.jpg")), Slurp(Path("direct.jpg")));
}

TEST_F(SaveJpegTest, WeightModeSavesAtTheQualityTheSearchFinds) {
    const std::int64_t at75 = image_.EncodedSize(FormatJPEG, 75, nullptr).Bytes;
    const std::int64_t at10 = image_.EncodedSize(FormatJPEG, 10, nullptr).Bytes;
    // With the sizes over 2 KiB apart, the midpoint weight times 1024 stays strictly between at10
    // and at75 despite truncation to whole KiB. So 10 fits, 75 does not, and the search must stop
    // in between.
    ASSERT_GT(at75, at10 + 2048);
    TJpegOption option;
    option.ByQuality = false;
    option.Quality = -1;
    option.Weight = (at10 + at75) / 2 / 1024;
    const int q = FindQualityForWeight(image_, option.Weight, 75);
    ASSERT_GE(q, 10);
    ASSERT_LT(q, 75);
    ASSERT_TRUE(SaveJpeg(image_, Path("w.jpg"), option).Ok());
    // The written file stays within weight × 1024 bytes.
    EXPECT_LE(static_cast<std::int64_t>(fs::file_size(Path("w.jpg"))), option.Weight * 1024);
    ASSERT_TRUE(test::Succeeded(image_.SaveToFile(Path("direct.jpg"), FormatJPEG, q)));
    EXPECT_EQ(Slurp(Path("w.jpg")), Slurp(Path("direct.jpg")));

    // This weight times 1024 lies below at10, so even quality 10 is too large and no file may be
    // created.
    option.Weight = at10 / 1024 - 1;  // below what quality 10 gives
    const TStatus none = SaveJpeg(image_, Path("none.jpg"), option);
    EXPECT_EQ(none.Code, TStatusCode::WeightUnreachable);
    EXPECT_EQ(none.Detail, std::to_string(option.Weight));
    EXPECT_FALSE(fs::exists(Path("none.jpg")));
}

TEST_F(SaveJpegTest, TheCommentGoesAfterTheHeaderAndTheDataIsUnchanged) {
    ASSERT_TRUE(test::Succeeded(image_.SaveToFile(Path("plain.jpg"), FormatJPEG, 90)));
    const std::string plain = Slurp(Path("plain.jpg"));
    TJpegOption option;
    option.Quality = 90;
    // 15 bytes of text: the segment is FF FE, then a length of 0x0011 (15 text bytes plus the 2
    // length bytes), then the text.
    option.ExifComment = "Vacances 2007\r\n";  // 13 characters, CR, LF
    ASSERT_TRUE(SaveJpeg(image_, Path("c.jpg"), option).Ok());
    const std::string withComment = Slurp(Path("c.jpg"));
    const std::size_t header = AfterFirstSegment(plain);
    // Everything up to the end of the first header segment is unchanged; the comment is inserted
    // right there.
    ASSERT_EQ(withComment.substr(0, header), plain.substr(0, header));
    const std::string segment = withComment.substr(header, 4 + 15);
    EXPECT_EQ(segment, std::string("\xFF\xFE\x00\x11", 4) + "Vacances 2007\r\n");
    // Past the 19 inserted bytes (2 marker, 2 length, 15 text) the file equals the plain one, so
    // the compressed data is untouched.
    EXPECT_EQ(withComment.substr(header + 19), plain.substr(header));
    TFI_Image reader;
    EXPECT_EQ(reader.ReadComment(Path("c.jpg")), "Vacances 2007\r\n");

    // A new comment replaces the old one.
    ASSERT_TRUE(WriteExifComment(Path("c.jpg"), "Autre"));
    EXPECT_EQ(reader.ReadComment(Path("c.jpg")), "Autre");
    // Replaced, not added: the size is the plain file plus one 4-byte segment header and 5 text
    // bytes.
    EXPECT_EQ(fs::file_size(Path("c.jpg")), plain.size() + 4 + 5);
}

TEST_F(SaveJpegTest, CommentsThatCannotBeWrittenLeaveTheFileAsItWas) {
    ASSERT_TRUE(test::Succeeded(image_.SaveToFile(Path("p.jpg"), FormatJPEG, 90)));
    const std::string plain = Slurp(Path("p.jpg"));
    EXPECT_FALSE(WriteExifComment(Path("p.jpg"), ""));
    // 65534 text bytes plus 2 length bytes overflow the 16-bit length of 65535, so the comment is
    // refused; 65533 is the largest accepted.
    EXPECT_FALSE(WriteExifComment(Path("p.jpg"), std::string(65534, 'x')));
    EXPECT_EQ(Slurp(Path("p.jpg")), plain);
    EXPECT_TRUE(WriteExifComment(Path("p.jpg"), std::string(65533, 'x')));

    // An over-long comment does not make the save fail: the image is there.
    TJpegOption option;
    option.ExifComment = std::string(70000, 'y');
    // The 70000-byte comment cannot be written, yet the save still succeeds, and the file carries
    // no comment.
    ASSERT_TRUE(SaveJpeg(image_, Path("long.jpg"), option).Ok());
    TFI_Image reader;
    EXPECT_EQ(reader.ReadComment(Path("long.jpg")), "");

    // A file that does not parse as JPEG must stay byte for byte as it was.
    std::ofstream(Path("text.jpg")) << "not a jpeg";
    EXPECT_FALSE(WriteExifComment(Path("text.jpg"), "x"));
    EXPECT_EQ(Slurp(Path("text.jpg")), "not a jpeg");
}

TEST_F(SaveJpegTest, PngAndBmpGetNoComment) {
    TJpegOption option;
    option.ExifComment = "ignored";
    ASSERT_TRUE(SaveOutput(image_, Path("a.png"), TOutputFormat::Png, option).Ok());
    ASSERT_TRUE(SaveOutput(image_, Path("a.bmp"), TOutputFormat::Bmp, option).Ok());
    TFI_Image png, bmp;
    ASSERT_TRUE(test::Succeeded(png.LoadFromFile(Path("a.png"))));
    ASSERT_TRUE(test::Succeeded(bmp.LoadFromFile(Path("a.bmp"))));
    // Both files decode to the same pixels.
    EXPECT_TRUE(*png.Bitmap() == *bmp.Bitmap());
    EXPECT_EQ(Slurp(Path("a.png")).find("ignored"), std::string::npos);
    const TStatus missing =
        SaveOutput(image_, Path("no/such/folder/a.png"), TOutputFormat::Png, option);
    EXPECT_EQ(missing.Code, TStatusCode::CannotWrite);
    // The detail carries the system's reason, here the usual text for a missing directory.
    EXPECT_NE(missing.Detail.find("No such file or directory"), std::string::npos)
        << missing.Detail;
}

}  // namespace
}  // namespace pv
