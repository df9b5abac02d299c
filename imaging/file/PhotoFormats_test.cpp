// Today's photographs open through the decoder process: HEIC and AVIF
// (libheif), JPEG XL (libjxl) and camera raw files (libraw), each at its size,
// upright, with its alpha and its metadata. The files are written here at
// test time by Debian's own encoders (heif-enc, avifenc, cjxl), or, for the
// DNG file, by the test itself; a missing tool fails the test (install the
// packages of scripts/deps.sh). Damaged files of each format end with a
// reason, never with a crash of the decoder or of the program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "imaging/ColourProfile.h"
#include "imaging/file/DecodeProtocol.h"
#include "imaging/file/FI_Image.h"
#include "imaging/file/ImageLimits.h"
#include "imaging/file/Metadata.h"
#include "testsupport/core/ImageFixtures.h"
#include "testsupport/core/MetadataFixtures.h"
#include "testsupport/core/RawFixtures.h"
#include "testsupport/core/StatusAssert.h"

extern char** environ;

namespace pv {
namespace {

using namespace pv::test;

// Runs a tool, its output thrown away; answers why it failed, empty on success.
std::string RunTool(const std::vector<std::string>& argv) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return argv[0] + " is missing (" + std::strerror(rc) +
               "): install the packages of scripts/deps.sh";
    int status = 0;
    waitpid(pid, &status, 0);
    std::string command;
    for (const auto& a : argv) command += (command.empty() ? "" : " ") + a;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "failed: " + command;
    return {};
}

// Pixels a block on each side in the pictures below: large enough for the
// codecs' 4:2:0 blocks to leave each block's centre alone.
constexpr int kScale = 32;

// The picture `factor` times larger, block by block.
TBitmap32 Larger(const TBitmap32& b, int factor) {
    TBitmap32 out;
    out.SetSizeUninitialized(b.Width() * factor, b.Height() * factor);
    for (int y = 0; y < out.Height(); ++y)
        for (int x = 0; x < out.Width(); ++x) out.SetPixel(x, y, b.Pixel(x / factor, y / factor));
    return out;
}

// What a camera stores for the upright blocks with the orientation tag, at
// kScale pixels a block; with `alpha` the upright picture's top-left block
// is half transparent.
TBitmap32 Stored(int orientation, bool alpha) {
    TBitmap32 b = Larger(StoredFor(orientation), kScale / kBlock);
    if (alpha)
        for (int y = 0; y < b.Height(); ++y)
            for (int x = 0; x < b.Width(); ++x)
                if (b.Pixel(x, y) == kColours[0][0])
                    b.SetPixel(x, y, (b.Pixel(x, y) & 0xFFFFFF) | 0x80000000u);
    return b;
}

// A HEIF file whose primary picture is a grid of rows x columns HEVC tiles
// of `tile` pixels a side, as a phone writes its pictures, the tiles' data
// left out: every box a reader looks at before it decodes a tile.
Bytes GridHeif(int rows, int columns, int tile) {
    const auto be = [](std::uint32_t v, int bytes) {
        Bytes b;
        for (int i = bytes - 1; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        return b;
    };
    const auto box = [&](const char* type, const Bytes& body, int fullBox = -1) {
        Bytes b = be(static_cast<std::uint32_t>(8 + (fullBox >= 0 ? 4 : 0) + body.size()), 4);
        b.insert(b.end(), type, type + 4);
        if (fullBox >= 0) {
            const Bytes v = be(static_cast<std::uint32_t>(fullBox) << 24, 4);
            b.insert(b.end(), v.begin(), v.end());
        }
        b.insert(b.end(), body.begin(), body.end());
        return b;
    };
    const auto join = [](std::initializer_list<Bytes> parts) {
        Bytes all;
        for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    const auto tiles = static_cast<std::uint32_t>(rows * columns);
    const auto width = static_cast<std::uint32_t>(columns * tile);
    const auto height = static_cast<std::uint32_t>(rows * tile);
    Bytes infos = be(tiles + 1, 2), refs = join({be(1, 2), be(tiles, 2)}), map = be(tiles + 1, 4);
    const auto info = [&](std::uint32_t id, const char* type) {
        const Bytes e =
            box("infe", join({be(id, 2), be(0, 2), Bytes(type, type + 4), Bytes{0}}), 2);
        infos.insert(infos.end(), e.begin(), e.end());
    };
    info(1, "grid");
    map = join({map, be(1, 2), Bytes{1, 0x81}});
    for (std::uint32_t id = 2; id <= tiles + 1; ++id) {
        info(id, "hvc1");
        refs = join({refs, be(id, 2)});
        map = join({map, be(id, 2), Bytes{1, 0x82}});
    }
    const Bytes grid = join(
        {Bytes{0, 0, static_cast<std::uint8_t>(rows - 1), static_cast<std::uint8_t>(columns - 1)},
         be(width, 2), be(height, 2)});
    const Bytes meta =
        box("meta",
            join({box("hdlr", join({be(0, 4), Bytes{'p', 'i', 'c', 't'}, Bytes(13, 0)}), 0),
                  box("pitm", be(1, 2), 0),
                  box("iloc",
                      join({Bytes{0x44, 0x00}, be(1, 2), be(1, 2), be(0, 2), be(1, 2), be(0, 4),
                            be(static_cast<std::uint32_t>(grid.size()), 4)}),
                      0),
                  box("iinf", infos, 0), box("iref", box("dimg", refs), 0),
                  box("iprp",
                      join({box("ipco", join({box("ispe", join({be(width, 4), be(height, 4)}), 0),
                                              box("ispe",
                                                  join({be(static_cast<std::uint32_t>(tile), 4),
                                                        be(static_cast<std::uint32_t>(tile), 4)}),
                                                  0)})),
                            box("ipma", map, 0)}))}),
            0);
    Bytes file = join(
        {box("ftyp", Bytes{'h', 'e', 'i', 'c', 0, 0, 0, 0, 'm', 'i', 'f', '1', 'h', 'e', 'i', 'c'}),
         meta});
    // The grid's description, where its iloc entry (offset 0, relative to
    // the file) says: patched to the end of the file.
    const std::size_t at = file.size();
    file.insert(file.end(), grid.begin(), grid.end());
    const std::string text(file.begin(), file.end());
    const std::size_t iloc = text.find("iloc") + 4 + 4 + 2 + 2 + 2 + 2 + 2;
    const Bytes offset = be(static_cast<std::uint32_t>(at), 4);
    std::copy(offset.begin(), offset.end(), file.begin() + static_cast<std::ptrdiff_t>(iloc));
    return file;
}

class PhotoFormats : public ::testing::Test {
public:
    void TearDown() override { SetImageLimits(TImageLimits{}); }
    std::string File(const std::string& name) const { return dir_.Path(name); }
    // A PNG of the picture.
    std::string Png(const TBitmap32& picture, const std::string& name) {
        WriteBytes(File(name), PngWith(picture, {}, dir_));
        return File(name);
    }
    TTempDir dir_;
};

struct TMade {
    std::string Path;
    bool Alpha = false;  // the file has an alpha plane
    int Tolerance = 24;  // per channel, at the blocks' centres
};

// Each kind of file, made from the stored picture of an orientation, opens
// upright with its alpha.
TEST_F(PhotoFormats, EachOpensUprightAtItsSizeWithItsAlpha) {
    struct Case {
        const char* name;
        std::function<TMade(PhotoFormats&)> make;
        int format;
    } cases[] = {
        {"HEIC",
         [](PhotoFormats& t) {
             const std::string in = t.Png(Stored(1, false), "in.png"), out = t.File("p.heic");
             EXPECT_EQ(RunTool({"heif-enc", "-q", "95", in, "-o", out}), "");
             return TMade{out};
         },
         decoder::kFormatHeif},
        {"HEIC with alpha",
         [](PhotoFormats& t) {
             const std::string in = t.Png(Stored(1, true), "in.png"), out = t.File("a.heic");
             EXPECT_EQ(RunTool({"heif-enc", "-q", "95", in, "-o", out}), "");
             return TMade{out, true};
         },
         decoder::kFormatHeif},
        {"HEIC from a JPEG with an EXIF orientation and no rotation property",
         [](PhotoFormats& t) {
             const std::string in = t.File("in.jpg"), out = t.File("o.heic");
             WriteBytes(in, JpegWith(Stored(6, false), {ExifSegment(CameraExif(6))}, t.dir_));
             EXPECT_EQ(RunTool({"heif-enc", "-q", "95", in, "-o", out}), "");
             return TMade{out};
         },
         decoder::kFormatHeif},
        {"AVIF written by libheif, with alpha",
         [](PhotoFormats& t) {
             const std::string in = t.Png(Stored(1, true), "in.png"), out = t.File("h.avif");
             EXPECT_EQ(RunTool({"heif-enc", "-A", "-q", "95", in, "-o", out}), "");
             return TMade{out, true};
         },
         decoder::kFormatAvif},
        {"AVIF written by libavif, turned a quarter by its rotation property",
         [](PhotoFormats& t) {
             // irot 3: three quarters anticlockwise, the turn of orientation 6.
             // (Opaque: libavif puts the property on the colour item only,
             // and libheif then leaves an alpha plane out.)
             const std::string in = t.Png(Stored(6, false), "in.png"), out = t.File("r.avif");
             EXPECT_EQ(RunTool({"avifenc", "-s", "8", "--min", "0", "--max", "8", "--irot", "3", in,
                                out}),
                       "");
             return TMade{out};
         },
         decoder::kFormatAvif},
        {"AVIF carrying both a rotation property and the EXIF orientation, as phones do: "
         "turned once",
         [](PhotoFormats& t) {
             const std::string in = t.Png(Stored(6, false), "in.png"), out = t.File("b.avif");
             WriteBytes(t.File("exif.bin"), CameraExif(6));
             EXPECT_EQ(RunTool({"avifenc", "-s", "8", "--min", "0", "--max", "8", "--irot", "3",
                                "--exif", t.File("exif.bin"), in, out}),
                       "");
             return TMade{out};
         },
         decoder::kFormatAvif},
        {"JPEG XL, lossless, with alpha",
         [](PhotoFormats& t) {
             const std::string in = t.Png(Stored(1, true), "in.png"), out = t.File("l.jxl");
             EXPECT_EQ(RunTool({"cjxl", in, out, "-d", "0"}), "");
             return TMade{out, true, 0};
         },
         decoder::kFormatJpegXl},
        {"JPEG XL from a JPEG turned by its EXIF orientation",
         [](PhotoFormats& t) {
             const std::string in = t.File("in.jpg"), out = t.File("j.jxl");
             WriteBytes(in, JpegWith(Stored(6, false), {ExifSegment(CameraExif(6))}, t.dir_));
             EXPECT_EQ(RunTool({"cjxl", in, out}), "");
             return TMade{out};
         },
         decoder::kFormatJpegXl},
        {"DNG turned by its orientation tag",
         [](PhotoFormats& t) {
             const std::string out = t.File("c.dng");
             WriteBytes(out, Dng(Stored(6, false), 6));
             return TMade{out, false, 48};
         },
         decoder::kFormatCameraRaw},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TMade made = c.make(*this);
        TFI_Image image;
        ASSERT_TRUE(test::Succeeded(image.LoadFromFile(made.Path)));
        EXPECT_EQ(image.Format(), c.format);
        const TBitmap32& b = *image.Bitmap();
        ExpectUpright(b, kScale, made.Tolerance, c.name);
        const int topLeftAlpha = static_cast<int>(b.Pixel(kScale / 2, kScale / 2) >> 24);
        const int otherAlpha = static_cast<int>(b.Pixel(kScale * 5 / 2, kScale * 3 / 2) >> 24);
        EXPECT_EQ(otherAlpha, 255);
        if (made.Alpha) {
            EXPECT_NEAR(topLeftAlpha, 128, 4);
        } else {
            EXPECT_EQ(topLeftAlpha, 255);
        }
    }
}

// A HEIF file holding several pictures and their thumbnails opens at the
// picture its pitm box names as primary, whichever that is.
TEST_F(PhotoFormats, TheHeifPrimaryPictureIsTheOneShown) {
    TBitmap32 grey;
    grey.SetSizeUninitialized(48, 48);
    grey.Fill(Color32(128, 128, 128));
    const std::string first = Png(Stored(1, false), "first.png");
    const std::string second = Png(grey, "second.png");
    ASSERT_EQ(RunTool({"heif-enc", "-q", "95", "-t", "16", first, second, "-o", File("m.heic")}),
              "");
    TFI_Image image;
    ASSERT_TRUE(test::Succeeded(image.LoadFromFile(File("m.heic"))));
    ExpectUpright(*image.Bitmap(), kScale, 24, "the first picture, primary");

    // heif-enc numbers the second picture 5, after the first one's
    // thumbnail items.
    Bytes bytes = ReadBytes(File("m.heic"));
    const std::string text(bytes.begin(), bytes.end());
    const auto pitm = text.find("pitm");
    ASSERT_NE(pitm, std::string::npos);
    bytes[pitm + 8] = 0;
    bytes[pitm + 9] = 5;
    WriteBytes(File("second.heic"), bytes);
    ASSERT_TRUE(test::Succeeded(image.LoadFromFile(File("second.heic"))));
    ASSERT_EQ(image.Bitmap()->Width(), 48);
    ASSERT_EQ(image.Bitmap()->Height(), 48);
    EXPECT_TRUE(Near(image.Bitmap()->Pixel(24, 24), Color32(128, 128, 128), 6));
}

// The EXIF block comes along, its date kept in a JPEG written from the
// picture with orientation 1 (the pixels being upright); the colour profile
// is carried as the file holds it.
TEST_F(PhotoFormats, MetadataIsCarriedIntoTheJpegWritten) {
    const Bytes profile = Profile(600);
    const std::string jpeg = File("in.jpg");
    WriteBytes(jpeg, JpegWith(Stored(1, false),
                              {ExifSegment(CameraExif(1)), IccSegments(profile, 1)[0]}, dir_));
    ASSERT_EQ(RunTool({"heif-enc", "-q", "90", jpeg, "-o", File("m.heic")}), "");
    // cjxl parses a profile to encode the colours and refuses the test's,
    // which has no tags: its JPEG goes without.
    WriteBytes(File("plain.jpg"), JpegWith(Stored(1, false), {ExifSegment(CameraExif(1))}, dir_));
    ASSERT_EQ(RunTool({"cjxl", File("plain.jpg"), File("m.jxl")}), "");
    WriteBytes(File("m.dng"), Dng(Stored(6, false), 6));
    struct Case {
        const char* name;
        std::string path;
        bool profile;  // the file carries the profile
    } cases[] = {{"HEIC", File("m.heic"), true},
                 {"JPEG XL", File("m.jxl"), false},
                 {"DNG", File("m.dng"), false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TFI_Image image;
        ASSERT_TRUE(test::Succeeded(image.LoadFromFile(c.path)));
        const TImageMetadata& m = image.Metadata();
        ASSERT_FALSE(m.Exif.empty());
        EXPECT_EQ(Tag(DecodeExif(m.Exif), "Exif.Photo.DateTimeOriginal"), "2024:07:14 10:30:00");
        EXPECT_EQ(Tag(DecodeExif(m.Exif), "Exif.Image.Model"), "VX-12");
        EXPECT_EQ(m.Orientation, 1);
        if (c.profile) {
            EXPECT_EQ(m.Icc, profile);
        }
        const std::string written = File("out.jpg");
        ASSERT_TRUE(test::Succeeded(image.SaveToFile(written, FormatJPEG, 90)));
        const TImageMetadata back = ReadJpegMetadata(ReadBytes(written));
        EXPECT_EQ(Tag(DecodeExif(back.Exif), "Exif.Photo.DateTimeOriginal"), "2024:07:14 10:30:00");
        EXPECT_EQ(back.Orientation, 1);
        if (c.profile) {
            EXPECT_EQ(back.Icc, profile);
        }
    }
}

// Damaged files of each format end with a reason: cut short, bytes flipped,
// no primary image, sizes that lie or exceed the limits. None may crash or
// stop the decoder, and a good file opens after each.
TEST_F(PhotoFormats, DamagedFilesEndWithAReason) {
    ASSERT_EQ(
        RunTool({"heif-enc", "-q", "90", Png(Stored(1, false), "in.png"), "-o", File("g.heic")}),
        "");
    ASSERT_EQ(RunTool({"avifenc", "-s", "8", File("in.png"), File("g.avif")}), "");
    ASSERT_EQ(RunTool({"cjxl", File("in.png"), File("g.jxl")}), "");
    WriteBytes(File("g.dng"), Dng(Stored(1, false), 1));
    const Bytes heic = ReadBytes(File("g.heic")), avif = ReadBytes(File("g.avif")),
                jxl = ReadBytes(File("g.jxl")), dng = ReadBytes(File("g.dng"));

    const auto cut = [](Bytes b, std::size_t size) {
        b.resize(size);
        return b;
    };
    const auto flipped = [](Bytes b) {
        for (std::size_t i = b.size() / 3; i < b.size(); i += 41) b[i] ^= 0x5A;
        return b;
    };
    // The box's first field after its type and, for a full box, its version
    // and flags, replaced by `value` (big-endian, `bytes` long).
    const auto patched = [](Bytes b, const char* type, std::size_t skip, std::uint32_t value,
                            int bytes) {
        const std::string all(b.begin(), b.end());
        const auto at = all.find(type);
        EXPECT_NE(at, std::string::npos) << type;
        if (at == std::string::npos) return b;
        for (int i = 0; i < bytes; ++i)
            b[at + 4 + skip + i] = static_cast<std::uint8_t>(value >> (8 * (bytes - 1 - i)));
        return b;
    };
    const auto lyingIspe = [&](Bytes b) {
        b = patched(b, "ispe", 4, 100000, 4);
        return patched(b, "ispe", 8, 100000, 4);
    };
    struct Case {
        const char* name;
        Bytes bytes;
        std::string reason;  // what the reason starts with; empty: loads or gives any reason
        std::string ext = ".bin";
    } cases[] = {
        {"HEIC cut to half", cut(heic, heic.size() / 2), "cannot read"},
        {"HEIC cut after its header", cut(heic, 40), "cannot read"},
        {"HEIC with bytes flipped", flipped(heic), ""},
        {"HEIC without its primary image", patched(heic, "pitm", 4, 0x7777, 2), "cannot read"},
        {"HEIC claiming 100000 x 100000", lyingIspe(heic), "image too large"},
        {"HEIC grid of 10,000 tiles, 51200 x 51200", GridHeif(100, 100, 512),
         "image too large (51200 \u00d7 51200)"},
        {"HEIC grid of 4 tiles without their data", GridHeif(2, 2, 32), "cannot read"},
        {"AVIF cut to half", cut(avif, avif.size() / 2), "cannot read"},
        {"AVIF with bytes flipped", flipped(avif), ""},
        {"AVIF without its primary image", patched(avif, "pitm", 4, 0x7777, 2), "cannot read"},
        {"AVIF claiming 100000 x 100000", lyingIspe(avif), "image too large"},
        {"JPEG XL cut to half", cut(jxl, jxl.size() / 2), "cannot read"},
        {"JPEG XL cut after its signature", cut(jxl, 12), "cannot read"},
        {"JPEG XL with bytes flipped", flipped(jxl), ""},
        {"DNG cut to half", cut(dng, dng.size() / 2), "cannot read", ".dng"},
        {"DNG cut in its header", cut(dng, 200), "cannot read", ".dng"},
        {"DNG with bytes flipped", flipped(dng), "", ".dng"},
        {"DNG claiming a 20000 x 20000 sensor", Dng(Stored(1, false), 1, 20000, 20000),
         "image too large (20000", ".dng"},
        {"DNG claiming a 100000 x 100000 sensor", Dng(Stored(1, false), 1, 100000, 100000),
         "cannot read", ".dng"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = File("damaged" + c.ext);
        WriteBytes(path, c.bytes);
        TFI_Image image;
        const TStatus status = image.LoadFromFile(path);
        const bool loaded = status.Ok();
        const std::string reason = status.Detail;
        if (!c.reason.empty()) {
            EXPECT_FALSE(loaded);
            EXPECT_EQ(reason.substr(0, c.reason.size()), c.reason) << reason;
        } else if (!loaded) {
            EXPECT_FALSE(reason.empty());
        }
        // The decoder was not taken down: no crash, no forbidden call, no
        // time out, and the next file opens.
        EXPECT_EQ(reason.find("decoder"), std::string::npos) << reason;
        TFI_Image good;
        EXPECT_TRUE(test::Succeeded(good.LoadFromFile(File("g.heic"))));
    }
}

// A picture over the limits is refused from its declared size, before the
// library decodes a pixel, in every format.
TEST_F(PhotoFormats, PicturesOverTheLimitsAreRefusedFromTheirHeader) {
    const std::string in = Png(Stored(1, false), "in.png");
    ASSERT_EQ(RunTool({"heif-enc", "-q", "90", in, "-o", File("x.heic")}), "");
    ASSERT_EQ(RunTool({"heif-enc", "-A", "-q", "90", in, "-o", File("x.avif")}), "");
    ASSERT_EQ(RunTool({"cjxl", in, File("x.jxl")}), "");
    WriteBytes(File("x.dng"), Dng(Stored(1, false), 1));
    SetImageLimits(TImageLimits{5000, 4096});
    for (const char* name : {"x.heic", "x.avif", "x.jxl", "x.dng"}) {
        SCOPED_TRACE(name);
        TFI_Image image;
        const TStatus loaded = image.LoadFromFile(File(name));
        EXPECT_EQ(loaded.Code, TStatusCode::ImageTooLarge);
        EXPECT_EQ(loaded.Detail, "image too large (96 \u00d7 64)");
    }
}

// AVIF out: a picture with alpha written at a quality and read back through
// the decoder keeps its size, colours, alpha, date and profile; a higher
// quality gives a larger file.
TEST_F(PhotoFormats, AvifIsWrittenWithAlphaAndMetadataAndReadBack) {
    const Bytes profile = Profile(600);
    TImageMetadata metadata;
    metadata.Exif = CameraExif(1);
    metadata.Icc = profile;
    std::vector<std::size_t> sizes;
    for (const int quality : {30, 90}) {
        SCOPED_TRACE(quality);
        TFI_Image image;
        const TBitmap32 picture = Stored(1, true);
        ASSERT_TRUE(image.AssignBitmap32(&picture));
        image.SetMetadata(metadata);
        const std::string path = File("w" + std::to_string(quality) + ".avif");
        ASSERT_TRUE(test::Succeeded(image.SaveAvifFile(path, TAvifOption{quality})));
        sizes.push_back(ReadBytes(path).size());

        TFI_Image back;
        ASSERT_TRUE(test::Succeeded(back.LoadFromFile(path)));
        EXPECT_EQ(back.Format(), decoder::kFormatAvif);
        ExpectUpright(*back.Bitmap(), kScale, quality == 90 ? 16 : 40, "read back");
        EXPECT_NEAR(static_cast<int>(back.Bitmap()->Pixel(kScale / 2, kScale / 2) >> 24), 128, 6);
        EXPECT_EQ(back.Bitmap()->Pixel(kScale * 5 / 2, kScale * 3 / 2) >> 24, 255u);
        EXPECT_EQ(back.Metadata().Icc, profile);
        EXPECT_EQ(Tag(DecodeExif(back.Metadata().Exif), "Exif.Photo.DateTimeOriginal"),
                  "2024:07:14 10:30:00");
    }
    EXPECT_LT(sizes[0], sizes[1]);
}

// Phones' HEIC and AVIF files may give their colours as code points (nclx)
// instead of a profile: Display P3 reaches the picture as the profile made
// from those code points (so that it is shown converted, and carried into the
// files written), sRGB's code points as no profile, and code points this
// program does not know (an HDR curve) as no profile with a warning.
TEST_F(PhotoFormats, ColoursGivenAsCodePointsBecomeTheirProfile) {
    TBitmap32 flat(64, 48);
    flat.Fill(Color32(230, 120, 40));
    const std::string png = Png(flat, "flat.png");
    const Bytes p3 = ProfileFromNclx({12, 13, 6, true});
    ASSERT_FALSE(p3.empty());
    // heif-enc (libheif 1.15) writes no code points whatever it is told, but
    // carries a PNG's profile; avifenc writes the code points asked for.
    const std::string p3Png = File("p3.png");
    WriteBytes(p3Png, PngWith(flat, {PngProfileChunk(p3)}, dir_));
    struct Case {
        const char* name;
        std::vector<std::string> tool;
        std::string file;
        Bytes profile;
        bool warned;
    } cases[] = {
        {"AVIF in Display P3 (code points)",
         {"avifenc", "--min", "0", "--max", "8", "--cicp", "12/13/6", png, File("p3.avif")},
         File("p3.avif"),
         p3,
         false},
        {"AVIF in sRGB (code points)",
         {"avifenc", "--min", "0", "--max", "8", "--cicp", "1/13/6", png, File("srgb.avif")},
         File("srgb.avif"),
         {},
         false},
        {"AVIF with the PQ curve (code points)",
         {"avifenc", "--min", "0", "--max", "8", "--cicp", "9/16/9", png, File("pq.avif")},
         File("pq.avif"),
         {},
         true},
        {"HEIC with a Display P3 profile",
         {"heif-enc", "-q", "95", p3Png, "-o", File("p3.heic")},
         File("p3.heic"),
         p3,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(RunTool(c.tool), "");
        TFI_Image image;
        ASSERT_TRUE(test::Succeeded(image.LoadFromFile(c.file)));
        EXPECT_EQ(image.Metadata().Icc, c.profile);
        const TColourProfileBytes& carried = image.Bitmap()->ColourProfile();
        EXPECT_EQ(carried ? *carried : Bytes(), c.profile) << "the working picture's colours";
        bool warned = false;
        for (const std::string& w : image.Metadata().Warnings)
            warned = warned || w.find("code points") != std::string::npos;
        EXPECT_EQ(warned, c.warned);
        // Shown converted: P3's orange becomes a stronger sRGB orange.
        TBitmap32 shown = *image.Bitmap();
        EXPECT_EQ(ConvertToSrgb(shown, image.Metadata().Icc), !c.profile.empty());
        if (!c.profile.empty()) {
            TBitmap32 want(1, 1);
            want.SetPixel(0, 0, image.Bitmap()->Pixel(32, 24));
            ASSERT_TRUE(ConvertToSrgb(want, p3));
            EXPECT_EQ(shown.Pixel(32, 24), want.Pixel(0, 0));
            EXPECT_GT(RedOf(shown.Pixel(32, 24)), RedOf(image.Bitmap()->Pixel(32, 24)));
        }
        // Written as it came: the JPEG carries the profile.
        ASSERT_TRUE(test::Succeeded(image.SaveToFile(File("out.jpg"), FormatJPEG, 90)));
        EXPECT_EQ(ReadJpegMetadata(ReadBytes(File("out.jpg"))).Icc, c.profile);
    }
}

// An opaque picture gets no alpha plane; an empty one is refused with a
// reason and no file.
TEST_F(PhotoFormats, AvifWithoutAlphaOrPicture) {
    TFI_Image image;
    const TBitmap32 picture = Stored(1, false);
    ASSERT_TRUE(image.AssignBitmap32(&picture));
    ASSERT_TRUE(test::Succeeded(image.SaveAvifFile(File("o.avif"), TAvifOption{})));
    const Bytes bytes = ReadBytes(File("o.avif"));
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_EQ(text.find("urn:mpeg:mpegB:cicp:systems:auxiliary:alpha"), std::string::npos);

    TFI_Image empty;
    const TStatus nothing = empty.SaveAvifFile(File("none.avif"), TAvifOption{});
    EXPECT_EQ(nothing.Code, TStatusCode::CannotWrite);
    EXPECT_EQ(nothing.Detail, "no image to write");
    EXPECT_FALSE(std::filesystem::exists(File("none.avif")));
}

}  // namespace
}  // namespace pv
