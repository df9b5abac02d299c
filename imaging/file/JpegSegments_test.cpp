/*
 * Checks JPEG segment parsing and rewriting on files built from byte pieces, and the comment round
 * trip through TFI_Image on encoded files in a temporary directory. Segment and Join build the
 * inputs, and Compose parses and composes one input, expecting both steps to succeed. The cases
 * cover the segment order of a rewritten file, refusal of malformed structures and over-long
 * comments, files that stay byte for byte after a refused write with no temporary file left, and
 * ReadJpegHeader reading only up to the first scan, measured with the process's read counter.
 */
#include "imaging/file/JpegSegments.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "imaging/file/FI_Image.h"
#include "testsupport/core/ImageFixtures.h"

namespace pv {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::TTempDir;

// Builds 0xFF, the marker, the big-endian length (payload + 2), then the payload; for example
// Segment(0xFE, "old") gives FF FE 00 05 'o' 'l' 'd'.
Bytes Segment(std::uint8_t marker, const std::string& payload) {
    const std::size_t length = payload.size() + 2;
    Bytes s(payload.size() + 4);
    s[0] = 0xFF;
    s[1] = marker;
    s[2] = std::uint8_t(length >> 8);
    s[3] = std::uint8_t(length);
    std::copy(payload.begin(), payload.end(), s.begin() + 4);
    return s;
}

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

const Bytes SOI = {0xFF, 0xD8};
// Payloads are arbitrary bytes under the right markers: the parser and Compose go by markers and
// lengths, not by payload content.
const Bytes APP0 = Segment(0xE0, std::string("JFIF\0\1\1\0\0\1\0\1\0\0", 14));
const Bytes APP1 = Segment(0xE1, std::string("Exif\0\0MM", 8));
const Bytes APP2 = Segment(0xE2, "ICC_PROFILE");
const Bytes APP13 = Segment(0xED, "Photoshop 3.0");
const Bytes DQT = Segment(0xDB, std::string(65, '\x10'));
const Bytes SOS = Segment(0xDA, std::string("\x01\x01\x00\x00\x3F\x00", 6));
// Entropy-coded data with a stuffed byte and a restart marker, then EOI.
const Bytes DATA = {0x12, 0xFF, 0x00, 0x34, 0xFF, 0xD0, 0x56, 0xFF, 0xD9};
// The header Compose adds when a file has neither APP0 nor APP1; it must match DefaultJfif byte
// for byte.
const Bytes JFIF300 = {0xFF, 0xE0, 0x00, 0x10, 'J',  'F',  'I',  'F',  0x00,
                       0x01, 0x02, 0x01, 0x01, 0x2C, 0x01, 0x2C, 0x00, 0x00};

// EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions returning void;
// a failure is still recorded and whatever was composed is returned.
Bytes Compose(const Bytes& file, const char* comment) {
    TJpegSegments s;
    EXPECT_TRUE(s.Parse(file));
    if (comment) s.SetComment(comment);
    Bytes out;
    EXPECT_TRUE(s.Compose(out));
    return out;
}

TEST(JpegSegments, ParsesUpToTheFirstScan) {
    // SOI takes 2 bytes, so the first segment starts at offset 2; the table holds APP0, DQT and
    // SOS.
    const Bytes file = Join({SOI, APP0, DQT, SOS, DATA});
    std::vector<TJpegSegment> segments;
    ASSERT_TRUE(ParseJpegSegments(file, segments));
    ASSERT_EQ(segments.size(), 3u);
    EXPECT_EQ(segments[0].Marker, 0xE0);
    EXPECT_EQ(segments[0].Offset, 2u);
    EXPECT_EQ(segments[0].Size, APP0.size());
    EXPECT_EQ(segments[2].Marker, MarkerSOS);
}

TEST(JpegSegments, SegmentOrderOfTheRewrittenFile) {
    const Bytes COM_OLD = Segment(0xFE, "old");
    const Bytes COM_NEW = Segment(0xFE, "new text");
    // Each case gives the input, the comment to set (nullptr: none set) and the exact bytes
    // expected.
    struct Case {
        const char* what;
        Bytes in;
        const char* comment;
        Bytes out;
    } cases[] = {
        {"library file: JFIF then tables", Join({SOI, APP0, DQT, SOS, DATA}), "new text",
         Join({SOI, APP0, COM_NEW, DQT, SOS, DATA})},
        {"EXIF wins over JFIF, IPTC follows",
         Join({SOI, APP0, APP1, APP13, COM_OLD, DQT, SOS, DATA}), "new text",
         Join({SOI, APP1, APP13, COM_NEW, DQT, SOS, DATA})},
        {"no header gets a 300 dpi JFIF", Join({SOI, DQT, SOS, DATA}), "new text",
         Join({SOI, JFIF300, COM_NEW, DQT, SOS, DATA})},
        {"a comment further on is replaced too", Join({SOI, APP1, APP2, COM_OLD, DQT, SOS, DATA}),
         "new text", Join({SOI, APP1, COM_NEW, APP2, DQT, SOS, DATA})},
        {"no comment set keeps the file's", Join({SOI, APP0, COM_OLD, DQT, SOS, DATA}), nullptr,
         Join({SOI, APP0, COM_OLD, DQT, SOS, DATA})},
        {"empty comment removes it", Join({SOI, APP0, COM_OLD, DQT, SOS, DATA}), "",
         Join({SOI, APP0, DQT, SOS, DATA})},
        {"fill bytes before a marker are dropped", Join({SOI, {0xFF, 0xFF}, APP0, DQT, SOS, DATA}),
         "new text", Join({SOI, APP0, COM_NEW, DQT, SOS, DATA})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Compose(c.in, c.comment), c.out);
    }
}

// Each input must fail both ParseJpegSegments and Parse, and Compose must refuse afterwards,
// because a failed Parse leaves nothing held.
TEST(JpegSegments, MalformedStructuresAreRefused) {
    struct Case {
        const char* what;
        Bytes file;
    } cases[] = {
        {"empty", {}},
        {"no SOI", Join({APP0, DQT, SOS, DATA})},
        {"stray byte between segments", Join({SOI, APP0, {0x00}, DQT, SOS, DATA})},
        {"length past the end", Join({SOI, {0xFF, 0xE0, 0x40, 0x00, 'J'}})},
        {"length below 2", Join({SOI, {0xFF, 0xE0, 0x00, 0x01}, DQT, SOS, DATA})},
        {"EOI before any scan", Join({SOI, APP0, {0xFF, 0xD9}})},
        {"restart marker in the header", Join({SOI, {0xFF, 0xD3}, DQT, SOS, DATA})},
        {"second SOI", Join({SOI, SOI, DQT, SOS, DATA})},
        {"no scan", Join({SOI, APP0, DQT})},
        {"only fill bytes", Join({SOI, {0xFF, 0xFF, 0xFF}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<TJpegSegment> segments;
        EXPECT_FALSE(ParseJpegSegments(c.file, segments));
        // A fresh object for each case, so Compose cannot fall back on an earlier successful
        // parse.
        TJpegSegments s;
        EXPECT_FALSE(s.Parse(c.file));
        Bytes out;
        EXPECT_FALSE(s.Compose(out));
    }
}

TEST(JpegSegments, CommentTooLongForOneSegmentIsRefused) {
    TJpegSegments s;
    ASSERT_TRUE(s.Parse(Join({SOI, APP0, DQT, SOS, DATA})));
    Bytes out;
    // One byte over the limit would need a length of 65536, which does not fit the 16-bit length
    // field.
    s.SetComment(std::string(MaxJpegCommentBytes + 1, 'x'));
    EXPECT_FALSE(s.Compose(out));
    s.SetComment(std::string(MaxJpegCommentBytes, 'x'));
    ASSERT_TRUE(s.Compose(out));
    // 65533 bytes plus the 2 length bytes give a length of 65535, FF FF. The field follows SOI
    // (2), the APP0, and the COM's own 0xFF and marker, hence the offsets +2 and +3.
    EXPECT_EQ(out[2 + APP0.size() + 2], 0xFF);
    EXPECT_EQ(out[2 + APP0.size() + 3], 0xFF);
}

// The library's output starts with SOI and APP0, so the comment must go right after APP0, with
// every other byte unchanged.
TEST(JpegComment, WrittenThenReadBackWithDataUntouched) {
    TTempDir dir;
    const std::string path = test::WriteJpeg(dir, "photo.jpg", 32, 24);
    const Bytes original = test::ReadBytes(path);
    ASSERT_EQ(original[3], 0xE0);  // the library starts with its JFIF header
    // APP0 starts at offset 2, and its length field sits at offsets 4 and 5; its end is 2 + 2
    // marker bytes + the length.
    const std::size_t app0End = 4 + (original[4] << 8 | original[5]);

    TFI_Image img;
    ASSERT_TRUE(img.LoadFromFile(path));
    EXPECT_EQ(img.ReadComment(), "");
    const std::string text = "Vacances 2026\r\n";  // 13 characters and CR LF
    img.SetComment(text);
    ASSERT_TRUE(img.WriteComment(path)) << img.LastError();

    const Bytes written = test::ReadBytes(path);
    const Bytes expected =
        Join({Bytes(original.begin(), original.begin() + app0End), Segment(0xFE, text),
              Bytes(original.begin() + app0End, original.end())});
    EXPECT_EQ(written, expected);
    EXPECT_EQ(written[app0End + 3], 17);  // length field: 15 bytes of text + 2

    // A fresh object reads the comment straight from the path, and the rewritten file must still
    // load as an image.
    TFI_Image other;
    EXPECT_EQ(other.ReadComment(path), text);
    EXPECT_EQ(other.Comment(), text);
    EXPECT_TRUE(other.LoadFromFile(path));
    // Only the photo remains, so the rewrite leaves no temporary file behind.
    EXPECT_EQ(dir.List(), std::vector<std::string>{"photo.jpg"});
}

// Two rewrites in a row must leave exactly one COM, holding the latest text, and keep the 0640
// permission bits set before the first rewrite.
TEST(JpegComment, ReplacesTheExistingCommentAndKeepsTheFileMode) {
    TTempDir dir;
    const std::string path = test::WriteJpeg(dir, "photo.jpg", 16, 16);
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    for (const char* text : {"first", "second, longer comment"}) {
        TFI_Image img;
        img.ReadComment(path);
        img.SetComment(text);
        ASSERT_TRUE(img.WriteComment(path));
    }
    TJpegSegments s;
    ASSERT_TRUE(s.ParseFile(path));
    EXPECT_EQ(s.FileComment(), "second, longer comment");
    std::vector<TJpegSegment> segments;
    ASSERT_TRUE(ParseJpegSegments(test::ReadBytes(path), segments));
    int comments = 0;
    // Counts COM segments before the scan; a bool adds as 0 or 1.
    for (const auto& seg : segments) comments += seg.Marker == MarkerCOM;
    EXPECT_EQ(comments, 1);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// Each unreadable file must read as having no comment and refuse the write with a reason, and its
// bytes must stay as they were.
TEST(JpegComment, UncleanFilesAreLeftByteForByte) {
    TTempDir dir;
    const Bytes good = test::ReadBytes(test::WriteJpeg(dir, "good.jpg", 16, 16));
    Bytes garbled = good;
    garbled[4 + (good[4] << 8 | good[5])] = 0x00;  // where the next marker belongs
    struct Case {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"garbled.jpg", garbled},
        {"cut.jpg", Bytes(good.begin(), good.begin() + 10)},
        {"text.jpg", {'n', 'o', 't', ' ', 'a', ' ', 'j', 'p', 'e', 'g'}},
        {"empty.jpg", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.Path(c.name);
        test::WriteBytes(path, c.bytes);
        TFI_Image img;
        EXPECT_EQ(img.ReadComment(path), "");
        img.SetComment("a comment");
        EXPECT_FALSE(img.WriteComment(path));
        EXPECT_FALSE(img.LastError().empty());
        EXPECT_EQ(test::ReadBytes(path), c.bytes);
    }
    // Five files: good.jpg and the four cases, each written to its own path.
    EXPECT_EQ(dir.List().size(), 5u);  // no temporary file left behind
}

// A write fails without a prior read, and after a read it fails for an over-long comment; neither
// changes the file.
TEST(JpegComment, WriteNeedsAReadFirstAndAFittingComment) {
    TTempDir dir;
    const std::string path = test::WriteJpeg(dir, "photo.jpg", 16, 16);
    const Bytes before = test::ReadBytes(path);
    TFI_Image img;
    img.SetComment("text");
    EXPECT_FALSE(img.WriteComment(path));
    img.ReadComment(path);
    img.SetComment(std::string(MaxJpegCommentBytes + 1, 'x'));
    EXPECT_FALSE(img.WriteComment(path));
    EXPECT_EQ(test::ReadBytes(path), before);
}

}  // namespace
}  // namespace pv

namespace pv {
namespace {

// Bytes this process has read through system calls so far.
std::uint64_t BytesReadSoFar() {
    // Scans the key and value pairs of Linux's /proc/self/io for rchar, the bytes returned by
    // read-type system calls; returns 0 when the file or the key is missing.
    std::ifstream io("/proc/self/io");
    for (std::string key; io >> key;) {
        std::uint64_t value = 0;
        io >> value;
        if (key == "rchar:") return value;
    }
    return 0;
}

// The comment reader stops where the first scan starts: it reads what the
// whole-file reader parses up to there, and not the compressed data.
TEST(JpegHeader, ReadingStopsAtTheStartOfScan) {
    TTempDir dir;
    Bytes good = test::ReadBytes(test::WriteJpeg(dir, "good.jpg", 16, 16));
    // Puts a COM holding "hello" right after SOI: FF FE, a length of 7 (5 + 2), then the text, 9
    // bytes in all.
    good.insert(good.begin() + 2, {0xFF, 0xFE, 0x00, 0x07, 'h', 'e', 'l', 'l', 'o'});
    std::vector<TJpegSegment> segments;
    ASSERT_TRUE(ParseJpegSegments(good, segments));
    // The end of the SOS segment, where ReadJpegHeader must stop.
    const std::size_t headerEnd = segments.back().Offset + segments.back().Size;
    // Two fill bytes after SOI; ReadJpegHeader keeps them, so its header is 2 bytes longer.
    Bytes withFill(good.begin(), good.begin() + 2);
    withFill.insert(withFill.end(), {0xFF, 0xFF});
    withFill.insert(withFill.end(), good.begin() + 2, good.end());
    Bytes large(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(headerEnd));
    large.resize(large.size() + (8u << 20), 0x55);  // a long scan
    Bytes garbled = good;
    garbled[2 + 9] = 0x00;  // where the marker after the comment belongs
    struct Case {
        const char* name;
        Bytes bytes;
        std::size_t expected;  // bytes of the header; 0: refused
    } cases[] = {
        {"a small picture", good, headerEnd},
        {"fill bytes before a marker", withFill, headerEnd + 2},
        {"eight megabytes of scan", large, headerEnd},
        {"cut before the scan", Bytes(good.begin(), good.begin() + 30), 0},
        {"a byte where a marker belongs", garbled, 0},
        {"not a JPEG", Bytes{'n', 'o', 't'}, 0},
        {"empty", Bytes{}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.Path("case.jpg");
        test::WriteBytes(path, c.bytes);
        Bytes header;
        const std::uint64_t before = BytesReadSoFar();
        const bool ok = ReadJpegHeader(path, header);
        // rchar counts every read the process makes during the call, including stdio's read-ahead,
        // hence the buffer's allowance below.
        const std::uint64_t read = BytesReadSoFar() - before;
        EXPECT_EQ(ok, c.expected > 0);
        if (!ok) continue;
        EXPECT_EQ(header, Bytes(c.bytes.begin(),
                                c.bytes.begin() + static_cast<std::ptrdiff_t>(c.expected)));
        EXPECT_LT(read, c.expected + 8192);  // one buffer past the header at most

        // Both parses must find the inserted comment, but only the object holding the whole file
        // can compose.
        TJpegSegments headerOnly, whole;
        ASSERT_TRUE(headerOnly.ParseHeaderFile(path));
        ASSERT_TRUE(whole.ParseFile(path));
        EXPECT_EQ(headerOnly.FileComment(), "hello");
        EXPECT_EQ(whole.FileComment(), "hello");
        Bytes composed;
        EXPECT_FALSE(headerOnly.Compose(composed));  // the scan was never read
        EXPECT_TRUE(whole.Compose(composed));
    }
}

}  // namespace
}  // namespace pv
