// Hostile EXIF and XMP blocks in JPEG files, loaded and saved through the
// public path, are parsed by the decoder's confined child only. This test
// program links no EXIF or XMP parser at all: had the core kept a call into
// one, it would not link. Each block must reach the child (the jobs are
// counted on their way there), the picture must load whatever the block
// holds, and every save must give a file that loads again.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "imaging/file/DecodeClient.h"
#include "imaging/file/FI_Image.h"
#include "imaging/file/JpegCodec.h"
#include "imaging/file/Metadata.h"
#include "testsupport/core/StatusAssert.h"

namespace pv {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Counts every job the runner receives. It is atomic so that the counting in the runner and the
// reads in the tests do not race if jobs run on another thread.
std::atomic<int> gJobs{0};

// Counts the jobs and hands each to the decoder's child, as the program does.
TStatus CountingRunner(wire::TJobKind kind, std::span<const std::uint8_t> input,
                       std::vector<std::uint8_t>& output) {
    ++gJobs;
    // The job still goes to the real child, so the loads and saves under test behave as they would
    // without the counter.
    return decoder::RunConfinedMetadataJob(kind, input, output);
}

// Reads the whole file as bytes; a file that cannot be opened gives an empty vector.
Bytes ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// Builds a whole APP1 segment: the marker, a big-endian 16-bit length, the header, then the body.
Bytes App1(const std::string& header, const Bytes& body) {
    // The JPEG length field counts its own two bytes and the payload, but not the marker. A header
    // of 6 and a body of 26 give 34.
    const std::size_t length = 2 + header.size() + body.size();
    Bytes s = {0xFF, 0xE1, static_cast<std::uint8_t>(length >> 8),
               static_cast<std::uint8_t>(length)};
    s.insert(s.end(), header.begin(), header.end());
    s.insert(s.end(), body.begin(), body.end());
    return s;
}

// The six-byte EXIF header, with its two NULs kept by the explicit length.
Bytes ExifSegment(const Bytes& tiff) { return App1(std::string("Exif\0\0", 6), tiff); }
// The 29-byte XMP header, including its closing NUL, which the string literal would otherwise cut
// off.
Bytes XmpSegment(const std::string& packet) {
    return App1(std::string("http://ns.adobe.com/xap/1.0/\0", 29),
                Bytes(packet.begin(), packet.end()));
}

// A big-endian TIFF block with one directory of the given 12-byte entries,
// `next` as the offset of the directory after it.
Bytes Tiff(const std::vector<Bytes>& entries, std::uint32_t next = 0) {
    // A big-endian TIFF header: byte order, the magic 42, and the first directory at offset 8,
    // right after the header.
    Bytes t = {'M', 'M', 0, 42, 0, 0, 0, 8};
    // The two-byte entry count, followed by 12 bytes per entry and the 4-byte offset of the next
    // directory. One entry makes a block of 8 + 2 + 12 + 4 = 26 bytes.
    t.push_back(static_cast<std::uint8_t>(entries.size() >> 8));
    t.push_back(static_cast<std::uint8_t>(entries.size()));
    for (const Bytes& e : entries) t.insert(t.end(), e.begin(), e.end());
    for (int shift = 24; shift >= 0; shift -= 8)
        t.push_back(static_cast<std::uint8_t>(next >> shift));
    return t;
}

// One 12-byte TIFF directory entry: tag, type, count, then the value or offset field, all
// big-endian. A SHORT value sits in the field's first two bytes, which is why callers shift it
// left by 16.
Bytes Entry(std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t value) {
    return {static_cast<std::uint8_t>(tag >> 8),    static_cast<std::uint8_t>(tag),
            static_cast<std::uint8_t>(type >> 8),   static_cast<std::uint8_t>(type),
            static_cast<std::uint8_t>(count >> 24), static_cast<std::uint8_t>(count >> 16),
            static_cast<std::uint8_t>(count >> 8),  static_cast<std::uint8_t>(count),
            static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
            static_cast<std::uint8_t>(value >> 8),  static_cast<std::uint8_t>(value)};
}

// Wraps RDF content in a minimal xpacket and xmpmeta envelope, so that the hostile parts sit
// inside an otherwise ordinary packet.
std::string Packet(const std::string& inside) {
    return "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?><x:xmpmeta "
           "xmlns:x=\"adobe:ns:meta/\">"
           "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">" +
           inside + "</rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";
}

// The metadata segments of a seed file (a JPEG's own), or the seed as an
// EXIF block.
Bytes SeedSegments(const fs::path& seed) {
    const Bytes bytes = ReadFile(seed);
    std::vector<TJpegSegment> segments;
    // A seed that starts with SOI and splits into segments contributes its own APP1, APP2 and
    // APP13 segments, copied whole from marker to end.
    if (bytes.size() > 2 && bytes[0] == 0xFF && bytes[1] == 0xD8 &&
        ParseJpegSegments(bytes, segments)) {
        Bytes out;
        for (const TJpegSegment& s : segments)
            if (s.Marker == 0xE1 || s.Marker == 0xE2 || s.Marker == 0xED)
                out.insert(out.begin() + static_cast<std::ptrdiff_t>(out.size()),
                           bytes.begin() + static_cast<std::ptrdiff_t>(s.Offset),
                           bytes.begin() + static_cast<std::ptrdiff_t>(s.Offset + s.Size));
        return out;
    }
    // Any other seed is used raw as the TIFF body of an EXIF segment. It is capped at 65000 bytes
    // so that, with the 6-byte header, the length still fits the 16-bit field.
    return ExifSegment(
        Bytes(bytes.begin(), bytes.begin() + std::min<std::size_t>(bytes.size(), 65000)));
}

// Whether a JPEG file has an APP1 segment that starts with the header.
bool HasApp1(const Bytes& jpeg, const std::string& header) {
    std::vector<TJpegSegment> segments;
    if (!ParseJpegSegments(jpeg, segments)) return false;
    // As this check reads them, a segment's Offset points at its marker and Size includes the
    // marker and length bytes. That is why the header is compared at Offset + 4.
    for (const TJpegSegment& s : segments)
        if (s.Marker == 0xE1 && s.Size >= 4 + header.size() &&
            std::equal(header.begin(), header.end(),
                       jpeg.begin() + static_cast<std::ptrdiff_t>(s.Offset + 4)))
            return true;
    return false;
}

struct THostileBlock {
    std::string Name;
    Bytes Segments;  // inserted after SOI
};

std::vector<THostileBlock> HostileBlocks() {
    std::vector<THostileBlock> blocks;
    // Every file in the metadata fuzz corpus becomes one case, ahead of the hand-built ones below.
    for (const auto& entry : fs::directory_iterator(PV_SOURCE_DIR "/fuzz/corpus/metadata"))
        blocks.push_back({"seed " + entry.path().filename().string(), SeedSegments(entry.path())});
    // These are the TIFF type codes for ASCII, SHORT and LONG.
    const std::uint16_t kShort = 3, kLong = 4, kAscii = 2;
    // Orientation 6 in a directory whose next-directory offset is 8, its own start. A reader that
    // follows the chain without a guard never ends.
    blocks.push_back({"directory that points at itself",
                      ExifSegment(Tiff({Entry(0x0112, kShort, 1, 6u << 16)}, 8))});
    // The EXIF sub-directory pointer (tag 0x8769) leads back to offset 8, the first directory
    // again.
    blocks.push_back({"sub-directory that points at the first one",
                      ExifSegment(Tiff({Entry(0x8769, kLong, 1, 8)}))});
    blocks.push_back({"entry count past the block", [] {
                          Bytes t = Tiff({Entry(0x010F, kAscii, 4, 0x41424300)});
                          // Overwrites the entry count with 0xFFFF. That claims 65535 × 12 bytes
                          // of entries in a 26-byte block.
                          t[8] = 0xFF, t[9] = 0xFF;
                          return ExifSegment(t);
                      }()});
    // An ASCII value 0x7FFFFFFF bytes long, at an offset far beyond the 26-byte block.
    blocks.push_back({"value far past the block",
                      ExifSegment(Tiff({Entry(0x010F, kAscii, 0x7FFFFFFF, 0xFFFFFF00)}))});
    // A well-formed orientation entry whose value 9 lies outside 1..8.
    blocks.push_back({"orientation 9", ExifSegment(Tiff({Entry(0x0112, kShort, 1, 9u << 16)}))});
    blocks.push_back({"thumbnail past the block", [] {
                          // The first directory ends at 8 + 2 + 12 + 4 = 26, where
                          // the second starts.
                          Bytes t = Tiff({Entry(0x0112, 3, 1, 1u << 16)}, 26);
                          // The second directory names a thumbnail (tags 0x0201 and 0x0202) whose
                          // offset is far beyond the block.
                          const Bytes second =
                              Tiff({Entry(0x0201, 4, 1, 0x7FFFFFF0), Entry(0x0202, 4, 1, 0x100)});
                          // Skips the second block's 8-byte header and appends only its directory
                          // at offset 26, where the first directory's next offset points.
                          t.insert(t.end(), second.begin() + 8, second.end());
                          return ExifSegment(t);
                      }()});
    blocks.push_back({"not a TIFF block", ExifSegment(Bytes(300, 0xEE))});
    blocks.push_back({"XMP that is not XML", XmpSegment("<x:xmpmeta><<<&&&")});
    // Each entity expands tenfold over the last: a is 10 characters, b is 100, c is 1000 and d is
    // 10000. The title's four d references would become 40000 characters.
    blocks.push_back(
        {"XMP with nested entities",
         XmpSegment(
             "<?xml version=\"1.0\"?><!DOCTYPE x [<!ENTITY a \"aaaaaaaaaa\">"
             "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c "
             "\"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
             "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">]>" +
             Packet("<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
                    "<dc:title>&d;&d;&d;&d;</dc:title></rdf:Description>"))});
    blocks.push_back(
        {"XMP nested deeply", [] {
             std::string inside =
                 "<rdf:Description rdf:about=\"\" xmlns:v=\"http://ns.vantor.example/v/\">";
             // 3000 nested resource elements, opened and then closed, to test a parser's recursion
             // depth.
             for (int i = 0; i < 3000; ++i) inside += "<v:a rdf:parseType=\"Resource\">";
             for (int i = 0; i < 3000; ++i) inside += "</v:a>";
             return XmpSegment(Packet(inside + "</rdf:Description>"));
         }()});
    blocks.push_back(
        {"extended XMP that lies about its length", [] {
             Bytes s = XmpSegment(Packet(
                 "<rdf:Description rdf:about=\"\" xmlns:xmpNote=\"http://ns.adobe.com/xmp/note/\" "
                 "xmpNote:HasExtendedXMP=\"0123456789ABCDEF0123456789ABCDEF\"/>"));
             Bytes chunk(40, 'x');
             std::string header = std::string("http://ns.adobe.com/xmp/extension/\0", 35) +
                                  "0123456789ABCDEF0123456789ABCDEF";
             // The eight bytes after the 32-character digest take the place of the full length and
             // offset that each extended chunk gives. They do not match the 40 bytes the chunk
             // carries.
             header += std::string("\xFF\xFF\xFF\xF0\x7F\xFF\xFF\xF0", 8);
             const Bytes c = App1(header, chunk);
             s.insert(s.end(), c.begin(), c.end());
             return s;
         }()});
    return blocks;
}

class MetadataConfinedTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the Xs in place, so the template must be a writable array.
        char templ[] = "/tmp/pv-confined-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir_ = templ;
        // Set before the plain file is saved, so that every job in the test passes through the
        // counter.
        SetMetadataJobRunner(&CountingRunner);
        // A plain 24 x 16 JPEG with no metadata, written by the program.
        TFI_Image image;
        // 384 pixels of a single colour. The file has no metadata of its own, so only the inserted
        // segments are at issue.
        std::vector<std::uint32_t> pixels(24 * 16, 0xFF3366CCu);
        ASSERT_TRUE(image.AssignPixels(24, 16, pixels.data(), 0));
        ASSERT_TRUE(
            test::Succeeded(image.SaveToFile((dir_ / "plain.jpg").string(), FormatJPEG, 90)));
        plain_ = ReadFile(dir_ / "plain.jpg");
        // A check that the save produced a real JPEG, not an empty or truncated file.
        ASSERT_GT(plain_.size(), 100u);
    }
    void TearDown() override {
        // Restores the default runner, the decoder's child, so the runner set here or by a case
        // does not leak into other tests.
        SetMetadataJobRunner(nullptr);
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    fs::path dir_;
    Bytes plain_;
};

TEST_F(MetadataConfinedTest, HostileBlocksLoadAndSaveThroughTheChildOnly) {
    const auto blocks = HostileBlocks();
    // The loop below builds 11 cases by hand, so this also requires at least four seeds in the
    // corpus directory.
    ASSERT_GE(blocks.size(), 15u);
    for (const THostileBlock& block : blocks) {
        SCOPED_TRACE(block.Name);
        // Each case starts from a fresh copy of the plain file, so blocks never pile up across
        // cases.
        Bytes file = plain_;
        ASSERT_TRUE(InsertJpegSegments(file, block.Segments));
        const fs::path path = dir_ / "hostile.jpg";
        WriteFile(path, file);

        const int before = gJobs.load();
        TFI_Image image;
        ASSERT_TRUE(test::Succeeded(image.LoadFromFile(path.string())));
        // The product is compared, not the width and height, because a surviving orientation such
        // as 6 may turn the picture and swap its sides.
        EXPECT_EQ(image.Width() * image.Height(), 24 * 16);
        EXPECT_GE(image.Metadata().Orientation, 1);
        EXPECT_LE(image.Metadata().Orientation, 8);
        // Taken before the saves, so that it tells whether the loaded image kept any EXIF or XMP
        // for the child to rewrite.
        const bool parsedBlocks = !image.Metadata().Exif.empty() || !image.Metadata().Xmp.empty();
        // Each image is saved both as JPEG (quality 90) and as PNG, and each output must load
        // again at the same pixel count.
        for (const auto& [name, format] :
             {std::pair{"out.jpg", FormatJPEG}, std::pair{"out.png", FormatPNG}}) {
            ASSERT_TRUE(test::Succeeded(
                image.SaveToFile((dir_ / name).string(), format, format == FormatJPEG ? 90 : 0)))
                << name;
            TFI_Image again;
            ASSERT_TRUE(test::Succeeded(again.LoadFromFile((dir_ / name).string()))) << name;
            EXPECT_EQ(again.Width() * again.Height(), 24 * 16) << name;
        }
        // EXIF or XMP in the file: each load and save asked the child.
        if (parsedBlocks) {
            EXPECT_GE(gJobs.load() - before, 2);
        }
    }
}

// The child's answers are checked, not believed: a runner that answers
// nonsense loses the blocks it was asked about, never the picture, and the
// saves go on without them.
TEST_F(MetadataConfinedTest, AnAnswerOutOfBoundsIsRefused) {
    // Each case replaces the whole runner. The lambdas capture nothing, so they convert to the
    // plain function pointer the runner type needs.
    struct Case {
        const char* what;
        TMetadataJobRunner runner;
    } cases[] = {
        {"a field longer than the answer",
         [](wire::TJobKind, std::span<const std::uint8_t>,
            std::vector<std::uint8_t>& out) -> TStatus {
             // Raw bytes whose declared field size exceeds what the answer holds.
             out = {11, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 6};
             return TStatus::Success();
         }},
        {"an orientation of 200",
         [](wire::TJobKind, std::span<const std::uint8_t>,
            std::vector<std::uint8_t>& out) -> TStatus {
             wire::TWireWriter w;
             // The answer looks well-formed on the wire but gives an orientation outside 1..8.
             w.AddByte(wire::TTag::Orientation, 200);
             w.AddByte(wire::TTag::ExifValid, 1);
             out = w.Take();
             return TStatus::Success();
         }},
        {"an EXIF block larger than a segment",
         [](wire::TJobKind kind, std::span<const std::uint8_t>,
            std::vector<std::uint8_t>& out) -> TStatus {
             wire::TWireWriter w;
             // The read job gets a plausible answer so the EXIF block is kept on load. Only the
             // answer to the write job is out of bounds.
             if (kind == wire::TJobKind::ReadJpeg) {
                 w.AddByte(wire::TTag::ExifValid, 1);
                 w.AddByte(wire::TTag::Orientation, 1);
             } else {
                 // 70000 bytes is more than the 65535 a JPEG segment's 16-bit length can hold.
                 w.Add(wire::TTag::WrittenExif, std::vector<std::uint8_t>(70000, 1));
             }
             out = w.Take();
             return TStatus::Success();
         }},
        {"XMP segments that are not whole segments",
         [](wire::TJobKind kind, std::span<const std::uint8_t>,
            std::vector<std::uint8_t>& out) -> TStatus {
             wire::TWireWriter w;
             if (kind == wire::TJobKind::ReadJpeg) {
                 w.AddByte(wire::TTag::ExifValid, 1);
                 w.AddByte(wire::TTag::Orientation, 1);
             } else {
                 // A marker and a length field with only one byte behind them, so the bytes cannot
                 // be whole segments.
                 w.Add(wire::TTag::XmpSegments,
                       std::vector<std::uint8_t>{0xFF, 0xE1, 0x40, 0x00, 1});
             }
             out = w.Take();
             return TStatus::Success();
         }},
        {"a child that failed",
         [](wire::TJobKind, std::span<const std::uint8_t>, std::vector<std::uint8_t>&) -> TStatus {
             // A failing status, whose detail is the reason the warnings quote.
             return TStatus::Failure(TStatusCode::CannotRead, "decoder crashed (signal 11)");
         }},
    };
    Bytes file = plain_;
    // The corpus seed with full metadata, so that EXIF and XMP are present to be lost.
    const std::string seed = PV_SOURCE_DIR "/fuzz/corpus/metadata/full.jpg";
    ASSERT_TRUE(InsertJpegSegments(file, SeedSegments(seed)));
    const fs::path path = dir_ / "photo.jpg";
    WriteFile(path, file);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetMetadataJobRunner(c.runner);
        TFI_Image image;
        ASSERT_TRUE(test::Succeeded(image.LoadFromFile(path.string())));
        EXPECT_EQ(image.Width() * image.Height(), 24 * 16);
        // Orientation must stay 1 in every case, including the one whose answer says 200.
        EXPECT_EQ(image.Metadata().Orientation, 1);
        ASSERT_TRUE(test::Succeeded(image.SaveToFile((dir_ / "out.jpg").string(), FormatJPEG, 90)));
        // However the child misanswered, the saved JPEG must hold neither an EXIF nor an XMP APP1
        // segment.
        EXPECT_FALSE(HasApp1(ReadFile(dir_ / "out.jpg"), std::string("Exif\0\0", 6)));
        EXPECT_FALSE(HasApp1(ReadFile(dir_ / "out.jpg"), "http://ns.adobe.com/xap/1.0/"));
    }
}

}  // namespace
}  // namespace pv
