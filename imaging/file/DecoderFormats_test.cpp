// Every kind of file the open dialog offers, as Debian's own tools write it,
// opens through the decoder process at its size with its pixels: WebP at
// photo size (its lossy decoder works on a second thread), RLE-compressed BMP,
// interlaced and 16-bit PNG, LZW, JPEG and multi-page TIFF, GIF, TGA, PPM
// and ICO. The files are made here, at test time; a tool that is missing
// fails the test (install the packages of scripts/deps.sh) instead of
// skipping a row.
#include <FreeImage.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "imaging/Bitmap32.h"
#include "imaging/file/DecodeClient.h"
#include "imaging/file/FI_Image.h"
#include "imaging/file/SafeLoad.h"
#include "testsupport/core/StatusAssert.h"

extern char** environ;

namespace fs = std::filesystem;

namespace pv {
namespace {

// The source pictures: eight vertical bands of flat colour in the top half
// (the pixels the rows check, far from any edge), and below them the same
// bands with a texture that gives a lossy encoder work to do.
constexpr std::uint8_t kBands[8][3] = {{200, 40, 90}, {30, 160, 220}, {250, 250, 250}, {10, 10, 10},
                                       {90, 200, 60}, {255, 128, 0},  {120, 60, 180},  {0, 90, 90}};

int BandAt(int x, int width) { return x * 8 / width; }

void Sample(int x, int y, int width, int height, bool textured, std::uint8_t rgb[3]) {
    const auto* band = kBands[BandAt(x, width)];
    const int grain = textured && y >= height / 2 ? (x * 7 + y * 13) % 32 - 16 : 0;
    for (int c = 0; c < 3; ++c)
        rgb[c] = static_cast<std::uint8_t>(std::clamp(band[c] + grain, 0, 255));
}

// A binary PPM (8 or 16 bits a sample; 16-bit samples are the 8-bit ones
// times 257, so that their high byte is the 8-bit value) or, with alpha, a PAM
// whose left quarter of the top half has alpha 128.
void WritePicture(const std::string& path, int width, int height, bool textured, bool deep,
                  bool alpha) {
    std::ofstream out(path, std::ios::binary);
    if (alpha)
        out << "P7\nWIDTH " << width << "\nHEIGHT " << height
            << "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    else
        out << "P6\n" << width << " " << height << "\n" << (deep ? 65535 : 255) << "\n";
    std::vector<char> row;
    for (int y = 0; y < height; ++y) {
        row.clear();
        for (int x = 0; x < width; ++x) {
            std::uint8_t rgb[3];
            Sample(x, y, width, height, textured, rgb);
            for (const std::uint8_t v : rgb) {
                row.push_back(static_cast<char>(v));
                if (deep) row.push_back(static_cast<char>(v));
            }
            if (alpha)
                row.push_back(static_cast<char>(x < width / 4 && y < height / 2 ? 128 : 255));
        }
        out.write(row.data(), static_cast<std::streamsize>(row.size()));
    }
}

// Runs a tool with its output going to `stdoutPath` when given; answers a
// failure message, empty when the tool ran and succeeded.
std::string RunTool(const std::vector<std::string>& argv, const std::string& stdoutPath = {}) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1,
                                     stdoutPath.empty() ? "/dev/null" : stdoutPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    std::string command;
    for (const auto& a : argv) command += (command.empty() ? "" : " ") + a;
    if (rc != 0)
        return argv[0] + " is missing (" + std::strerror(rc) +
               "): install the packages of scripts/deps.sh";
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "failed: " + command;
    return {};
}

// An RLE4 BMP of the flat bands: no Debian tool writes one (ImageMagick and
// the others write RLE8 at most), so it is encoded here; ImageMagick then
// reads it back as the reference.
void WriteRle4Bmp(const std::string& path, int width, int height) {
    std::vector<std::uint8_t> data;
    for (int y = 0; y < height; ++y) {
        int x = 0;
        // Alternate encoded runs with an absolute run now and then, so that
        // both commands and the padding of odd runs are in the file.
        while (x < width) {
            const int band = BandAt(x, width);
            int end = x;
            while (end < width && BandAt(end, width) == band) ++end;
            int left = end - x;
            if (left >= 5 && y % 2 == 1) {
                data.insert(data.end(), {0, 5});
                const auto pair = static_cast<std::uint8_t>(band << 4 | band);
                data.insert(data.end(), {pair, pair, static_cast<std::uint8_t>(band << 4), 0});
                x += 5;
                left -= 5;
            }
            while (left > 0) {
                const int run = std::min(left, 254);
                data.push_back(static_cast<std::uint8_t>(run));
                data.push_back(static_cast<std::uint8_t>(band << 4 | band));
                x += run;
                left -= run;
            }
        }
        data.insert(data.end(), {0, 0});
    }
    data.insert(data.end(), {0, 1});
    std::vector<std::uint8_t> head(14 + 40 + 64, 0);
    const auto put = [&](std::size_t at, std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) head[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    head[0] = 'B';
    head[1] = 'M';
    put(2, static_cast<std::uint32_t>(head.size() + data.size()), 4);
    put(10, static_cast<std::uint32_t>(head.size()), 4);
    put(14, 40, 4);
    put(18, static_cast<std::uint32_t>(width), 4);
    put(22, static_cast<std::uint32_t>(height), 4);
    put(26, 1, 2);
    put(28, 4, 2);
    put(30, 2, 4);
    put(34, static_cast<std::uint32_t>(data.size()), 4);
    put(46, 8, 4);
    for (int i = 0; i < 8; ++i) {
        head[54 + i * 4] = kBands[i][2];
        head[54 + i * 4 + 1] = kBands[i][1];
        head[54 + i * 4 + 2] = kBands[i][0];
    }
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(head.data()),
              static_cast<std::streamsize>(head.size()));
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
}

// Reads a binary 8-bit PPM's pixel (x, y) as 0xFFRRGGBB; 0 when it cannot.
std::uint32_t PpmPixel(const std::string& path, int x, int y) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int width = 0, height = 0, maxval = 0;
    in >> magic >> width >> height >> maxval;
    in.get();
    if (magic != "P6" || maxval != 255 || x >= width || y >= height) return 0;
    in.seekg(static_cast<std::streamoff>((static_cast<std::int64_t>(y) * width + x) * 3),
             std::ios::cur);
    unsigned char rgb[3] = {};
    in.read(reinterpret_cast<char*>(rgb), 3);
    return 0xFF000000u | rgb[0] << 16 | rgb[1] << 8 | rgb[2];
}

std::uint32_t Argb(const std::uint8_t rgb[3], std::uint32_t alpha = 255) {
    return alpha << 24 | rgb[0] << 16 | rgb[1] << 8 | rgb[2];
}

int Channel(std::uint32_t c, int shift) { return static_cast<int>(c >> shift & 0xFF); }

// Why the decoder refuses the file.
std::string LoadFailure(const std::string& path) {
    TSafeLoadResult r = SafeLoadDib(path);
    if (r.Dib) FreeImage_Unload(r.Dib);
    return r.Status.Detail;
}

class DecoderFormats : public ::testing::Test {
protected:
    void SetUp() override {
        char templ[] = "/tmp/pv-formats-table-XXXXXX";
        dir_ = mkdtemp(templ);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string File(const std::string& name) const { return (dir_ / name).string(); }

    fs::path dir_;
};

TEST_F(DecoderFormats, EveryListedFormatOpensInTheDecoder) {
    constexpr int kPhotoW = 3000, kPhotoH = 2000;  // a photograph's size
    constexpr int kW = 640, kH = 480;
    WritePicture(File("photo.ppm"), kPhotoW, kPhotoH, true, false, false);
    WritePicture(File("photo.pam"), kPhotoW, kPhotoH, true, false, true);
    WritePicture(File("flat.ppm"), kW, kH, false, false, false);
    WritePicture(File("textured.ppm"), kW, kH, true, false, false);
    WritePicture(File("deep.ppm"), kW, kH, true, true, false);
    WritePicture(File("small.ppm"), 320, 200, false, false, false);
    WriteRle4Bmp(File("rle4.bmp"), kW, kH);

    struct Step {
        std::vector<std::string> argv;
        std::string stdoutName;  // empty: the tool writes its own file
    };
    struct Case {
        const char* name;
        std::vector<Step> make;
        std::string file;
        int width, height;
        int tolerance;              // per channel, at the checked pixels
        bool alphaQuarter = false;  // the left quarter of the top half has alpha 128
    } cases[] = {
        {"lossy WebP",
         {{{"cwebp", "-quiet", "-q", "80", File("photo.ppm"), "-o", File("lossy.webp")}, {}}},
         "lossy.webp",
         kPhotoW,
         kPhotoH,
         8},
        {"lossy WebP with alpha",
         {{{"cwebp", "-quiet", "-q", "80", File("photo.pam"), "-o", File("alpha.webp")}, {}}},
         "alpha.webp",
         kPhotoW,
         kPhotoH,
         8,
         true},
        {"lossless WebP",
         {{{"cwebp", "-quiet", "-lossless", "-z", "0", File("photo.ppm"), "-o",
            File("lossless.webp")},
           {}}},
         "lossless.webp",
         kPhotoW,
         kPhotoH,
         0},
        {"RLE8 BMP",
         {{{"convert", File("flat.ppm"), "-type", "Palette", "-compress", "RLE",
            "bmp3:" + File("rle8.bmp")},
           {}}},
         "rle8.bmp",
         kW,
         kH,
         0},
        {"RLE4 BMP", {}, "rle4.bmp", kW, kH, 0},
        {"interlaced PNG",
         {{{"convert", File("textured.ppm"), "-interlace", "PNG", "png24:" + File("inter.png")},
           {}}},
         "inter.png",
         kW,
         kH,
         0},
        {"16-bit PNG", {{{"pnmtopng", File("deep.ppm")}, "deep.png"}}, "deep.png", kW, kH, 0},
        {"LZW TIFF",
         {{{"pnmtotiff", "-truecolor", File("textured.ppm")}, "plain.tif"},
          {{"tiffcp", "-c", "lzw", File("plain.tif"), File("lzw.tif")}, {}}},
         "lzw.tif",
         kW,
         kH,
         0},
        {"JPEG-compressed TIFF",
         {{{"pnmtotiff", "-truecolor", File("textured.ppm")}, "plain.tif"},
          {{"tiffcp", "-c", "jpeg:90", "-r", "16", File("plain.tif"), File("jpeg.tif")}, {}}},
         "jpeg.tif",
         kW,
         kH,
         8},
        {"multi-page TIFF: the first page",
         {{{"pnmtotiff", "-truecolor", File("textured.ppm")}, "page1.tif"},
          {{"pnmtotiff", "-truecolor", File("small.ppm")}, "page2.tif"},
          {{"tiffcp", File("page1.tif"), File("page2.tif"), File("pages.tif")}, {}}},
         "pages.tif",
         kW,
         kH,
         0},
        {"GIF", {{{"pamtogif", File("flat.ppm")}, "flat.gif"}}, "flat.gif", kW, kH, 0},
        {"RLE TGA", {{{"pamtotga", File("textured.ppm")}, "pic.tga"}}, "pic.tga", kW, kH, 0},
        {"plain PPM",
         {{{"pnmtoplainpnm", File("textured.ppm")}, "plain.ppm"}},
         "plain.ppm",
         kW,
         kH,
         0},
        {"ICO with two sizes: the first",
         {{{"convert", File("flat.ppm"), "-define", "icon:auto-resize=64,32", File("icon.ico")},
           {}}},
         "icon.ico",
         64,
         64,
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool made = true;
        for (const auto& step : c.make) {
            const std::string failure =
                RunTool(step.argv, step.stdoutName.empty() ? std::string() : File(step.stdoutName));
            if (!failure.empty()) {
                ADD_FAILURE() << failure;
                made = false;
                break;
            }
        }
        if (!made) continue;

        TFI_Image image;
        if (!image.LoadFromFile(File(c.file)).Ok()) {
            ADD_FAILURE() << "not loaded: " << LoadFailure(File(c.file));
            continue;
        }
        const TBitmap32* b = image.Bitmap();
        EXPECT_EQ(b->Width(), c.width);
        EXPECT_EQ(b->Height(), c.height);
        if (b->Width() != c.width || b->Height() != c.height) continue;
        // The middle of two bands in the flat top half.
        for (const int band : {0, 5}) {
            SCOPED_TRACE(band);
            const int x = (2 * band + 1) * c.width / 16, y = c.height / 4;
            std::uint8_t rgb[3];
            Sample(x, y, c.width, c.height, false, rgb);
            const std::uint32_t alpha = c.alphaQuarter && x < c.width / 4 ? 128 : 255;
            const std::uint32_t want = Argb(rgb, alpha);
            const std::uint32_t got = b->Pixel(x, y);
            for (const int shift : {0, 8, 16})
                EXPECT_NEAR(Channel(got, shift), Channel(want, shift), c.tolerance)
                    << std::hex << got << " for " << want;
            EXPECT_EQ(Channel(got, 24), Channel(want, 24));
        }
    }
}

// The RLE4 file written above is one that another reader opens, pixel for
// pixel as the decoder does.
TEST_F(DecoderFormats, TheRle4FixtureReadsTheSameElsewhere) {
    WriteRle4Bmp(File("rle4.bmp"), 61, 9);
    ASSERT_EQ(RunTool({"convert", File("rle4.bmp"), "-depth", "8", "ppm:" + File("back.ppm")}), "");
    TFI_Image image;
    ASSERT_TRUE(test::Succeeded(image.LoadFromFile(File("rle4.bmp"))));
    const TBitmap32* b = image.Bitmap();
    ASSERT_EQ(b->Width(), 61);
    ASSERT_EQ(b->Height(), 9);
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 61; ++x)
            ASSERT_EQ(b->Pixel(x, y), PpmPixel(File("back.ppm"), x, y)) << x << "," << y;
}

// A file that cannot be read says why: a damaged picture (today's
// photographs included: their readers say what is wrong), a format
// recognised but not read, and something that is no picture each have their
// own reason.
TEST_F(DecoderFormats, WhatCannotBeReadSaysWhy) {
    using namespace std::string_literals;
    WritePicture(File("whole.ppm"), 40, 30, false, false, false);
    ASSERT_EQ(RunTool({"pnmtopng", File("whole.ppm")}, File("whole.png")), "");
    std::ifstream in(File("whole.png"), std::ios::binary);
    const std::string png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    struct Case {
        const char* name;
        std::string bytes;
        std::string reason;  // a prefix of the reason
    } cases[] = {
        {"HEIC from a phone, damaged",
         "\0\0\0\x18"
         "ftypheic\0\0\0\0mif1heic"s +
             std::string(64, '\x11'),
         "cannot read: "},
        {"HEIF, brand in the compatible list",
         "\0\0\0\x18"
         "ftypmsf1\0\0\0\0isomhevc"s,
         "cannot read: "},
        {"AVIF",
         "\0\0\0\x1c"
         "ftypavif\0\0\0\0avifmif1miafMA1B"s,
         "cannot read: "},
        {"JPEG XL codestream", "\xFF\x0A\xFA\x7F\x01"s, "cannot read: "},
        {"JPEG XL container",
         "\0\0\0\x0cJXL \r\n\x87\n\0\0\0\x14"
         "ftypjxl "s,
         "cannot read: "},
        {"camera raw (CR3), damaged",
         "\0\0\0\x18"
         "ftypcrx \0\0\0\x01"
         "crx isom"s,
         "cannot read: "},
        {"PDF", "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n"s, "unsupported format (PDF document)"},
        {"SVG", "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\"/>"s,
         "unsupported format (SVG drawing)"},
        {"a video, not HEIF",
         "\0\0\0\x18"
         "ftypisom\0\0\0\0isomavc1"s,
         "not an image"},
        {"text", "just some words\n"s, "not an image"},
        {"a PNG cut short", png.substr(0, png.size() / 2), "cannot read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = File("file.bin");
        std::ofstream(path, std::ios::binary) << c.bytes;
        const std::string reason = LoadFailure(path);
        EXPECT_EQ(reason.substr(0, c.reason.size()), c.reason) << reason;
    }
}

// An ordinary user's decoder may start the threads the WebP decoder asks for:
// the limit on processes of the user, which also counts threads (except for
// root), must not stop them. Run as an unprivileged user when the tests run
// as root.
TEST_F(DecoderFormats, ThreadedDecodingWorksForAnOrdinaryUser) {
    WritePicture(File("wide.ppm"), 1200, 800, true, false, false);
    ASSERT_EQ(RunTool({"cwebp", "-quiet", File("wide.ppm"), "-o", File("wide.webp")}), "");
    fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(File("wide.webp"), fs::perms::owner_read | fs::perms::owner_write |
                                           fs::perms::group_read | fs::perms::others_read);
    // A copy of the decoder that user can reach wherever the build lies.
    const std::string decoderCopy = File("photo-vantor-decoder");
    fs::copy_file(decoder::DecoderPath(), decoderCopy);
    fs::permissions(decoderCopy, fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);
    decoder::StopIdleWorkers();  // the child starts its own, as that user
    int result[2];
    ASSERT_EQ(pipe(result), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(result[0]);
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
                               setresuid(65534, 65534, 65534) != 0))
            _exit(2);
        setenv("PV_DECODER", decoderCopy.c_str(), 1);
        TFI_Image image;
        std::string said = "unprivileged: ";
        if (!image.LoadFromFile(File("wide.webp")).Ok())
            said += "not loaded";
        else
            said += std::to_string(image.Bitmap()->Width()) + "x" +
                    std::to_string(image.Bitmap()->Height());
        (void)!write(result[1], said.data(), said.size());
        decoder::StopIdleWorkers();
        _exit(0);
    }
    close(result[1]);
    std::string said;
    char buffer[256];
    for (ssize_t n; (n = read(result[0], buffer, sizeof buffer)) > 0;) said.append(buffer, n);
    close(result[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(said, "unprivileged: 1200x800");
}

}  // namespace
}  // namespace pv
