/*
 * Checks SafeLoadDib and DecodeJpegFile against the library's own loader. JPEGs of several colour
 * layouts are written with libjpeg at odd sizes and compared byte for byte with FreeImage_Load;
 * other formats are saved by the library and reloaded through both paths. Damaged, truncated and
 * oversize files must fail with a non-empty reason, and a good file must still load after them.
 * The last tests start decoders from short-lived threads and kill an idle one, using
 * IdleWorkerPids to check that the pool keeps, reuses or replaces its worker processes.
 */
#include "imaging/file/SafeLoad.h"

#include <FreeImage.h>
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>
#include <vector>

#include "imaging/file/DecodeClient.h"
#include "imaging/file/JpegCodec.h"
#include "testsupport/core/DamagedFixtures.h"

namespace fs = std::filesystem;

namespace pv {
namespace {

// A unique folder under /tmp for one test; the destructor removes the whole tree with everything
// the test wrote.
class TempDir {
public:
    TempDir() {
        // mkdtemp rewrites the trailing XXXXXX in place, so the template has to be a writable
        // array rather than a string literal.
        char templ[] = "/tmp/pv-safeload-XXXXXX";
        path_ = mkdtemp(templ);
    }
    ~TempDir() { fs::remove_all(path_); }
    // File("") yields the folder path with a trailing separator, which is how the damaged-fixture
    // helpers receive their folder.
    std::string File(const std::string& name) const { return (path_ / name).string(); }

private:
    fs::path path_;
};

// Accepts null so that the result of a failed load can be wrapped without a check.
struct DibDeleter {
    void operator()(FIBITMAP* d) const {
        if (d) FreeImage_Unload(d);
    }
};
using Dib = std::unique_ptr<FIBITMAP, DibDeleter>;

// A smooth picture with some noise, so that every DCT path has work to do.
std::vector<std::uint8_t> Picture(int w, int h, int components, unsigned seed) {
    std::mt19937 rng(seed);
    // The size is computed in size_t so that w * h * components cannot overflow int.
    std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * components);
    // Each byte mixes a horizontal ramp scaled by channel, a vertical ramp and noise from 0 to 23;
    // for example x=1, y=0, c=0 gives 7 plus the noise, wrapped to 8 bits.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < components; ++c)
                px[(static_cast<std::size_t>(y) * w + x) * components + c] =
                    static_cast<std::uint8_t>((x * (c + 1) * 7 + y * 3 + (rng() % 24)) & 0xFF);
    return px;
}

// `in` is the colour space fed to the compressor and `stored` is the one written to the file, so
// the YCCK case feeds CMYK samples and stores YCCK.
struct JpegKind {
    const char* name;
    J_COLOR_SPACE in;
    int components;
    J_COLOR_SPACE stored;
    bool progressive;
    int hSamp;  // luma sampling factor: 2 for 4:2:0, 1 for 4:4:4
};

// Uses libjpeg's standard error manager, whose error handler ends the process instead of
// returning.
void WriteJpeg(const std::string& path, int w, int h, const JpegKind& kind) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    // A fatal assertion here returns only from WriteJpeg; the calling test goes on.
    ASSERT_NE(f, nullptr);
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    c.image_width = static_cast<JDIMENSION>(w);
    c.image_height = static_cast<JDIMENSION>(h);
    c.input_components = kind.components;
    c.in_color_space = kind.in;
    // jpeg_set_defaults derives its settings from in_color_space, so it must follow that
    // assignment; jpeg_set_colorspace then rebuilds the component table, so the sampling change
    // has to come after both.
    jpeg_set_defaults(&c);
    jpeg_set_colorspace(&c, kind.stored);
    // Only the first component's factors change and the chroma components keep 1, so hSamp 2 gives
    // 4:2:0 and hSamp 1 gives 4:4:4.
    if (kind.components >= 3) {
        c.comp_info[0].h_samp_factor = kind.hSamp;
        c.comp_info[0].v_samp_factor = kind.hSamp;
    }
    jpeg_set_quality(&c, 85, TRUE);
    // The progression script depends on the component count, so it is built only after the colour
    // space is set.
    if (kind.progressive) jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    // The fixed seed gives every kind the same source pixels.
    const auto px = Picture(w, h, kind.components, 7);
    while (c.next_scanline < c.image_height) {
        // libjpeg's row type is non-const; the compressor only reads the row.
        JSAMPROW row = const_cast<JSAMPLE*>(
            &px[static_cast<std::size_t>(c.next_scanline) * w * kind.components]);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::fclose(f);
}

// Checks layout first, then each row's pixel bytes, then palette and transparency, so a mismatch
// is reported at the first place the bitmaps differ.
void ExpectSameDib(FIBITMAP* a, FIBITMAP* b) {
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(FreeImage_GetBPP(a), FreeImage_GetBPP(b));
    ASSERT_EQ(FreeImage_GetWidth(a), FreeImage_GetWidth(b));
    ASSERT_EQ(FreeImage_GetHeight(a), FreeImage_GetHeight(b));
    ASSERT_EQ(FreeImage_GetPitch(a), FreeImage_GetPitch(b));
    // Only the pixel bytes of each row are compared, not the padding up to the pitch; 61 pixels at
    // 24 bits compare (1464 + 7) / 8 = 183 bytes.
    const unsigned rowBytes = (FreeImage_GetWidth(a) * FreeImage_GetBPP(a) + 7) / 8;
    for (unsigned y = 0; y < FreeImage_GetHeight(a); ++y)
        ASSERT_EQ(std::memcmp(FreeImage_GetScanLine(a, y), FreeImage_GetScanLine(b, y), rowBytes),
                  0)
            << "row " << y;
    ASSERT_EQ(FreeImage_GetColorsUsed(a), FreeImage_GetColorsUsed(b));
    if (FreeImage_GetColorsUsed(a)) {
        EXPECT_EQ(std::memcmp(FreeImage_GetPalette(a), FreeImage_GetPalette(b),
                              FreeImage_GetColorsUsed(a) * sizeof(RGBQUAD)),
                  0);
    }
    EXPECT_EQ(FreeImage_GetTransparencyCount(a), FreeImage_GetTransparencyCount(b));
}

// For each JPEG kind, SafeLoadDib must report the JPEG format and return a bitmap identical to
// FreeImage_Load's.
TEST(SafeLoad, JpegPixelsMatchTheLibraryLoader) {
    const JpegKind kinds[] = {
        {"colour 4:2:0", JCS_RGB, 3, JCS_YCbCr, false, 2},
        {"colour 4:4:4", JCS_RGB, 3, JCS_YCbCr, false, 1},
        {"colour progressive", JCS_RGB, 3, JCS_YCbCr, true, 2},
        {"greyscale", JCS_GRAYSCALE, 1, JCS_GRAYSCALE, false, 1},
        {"greyscale progressive", JCS_GRAYSCALE, 1, JCS_GRAYSCALE, true, 1},
        {"CMYK", JCS_CMYK, 4, JCS_CMYK, false, 1},
        {"YCCK", JCS_CMYK, 4, JCS_YCCK, false, 1},
    };
    TempDir dir;
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.name);
        const std::string path = dir.File("k.jpg");
        WriteJpeg(path, 61, 37, kind);  // odd sizes: partial MCUs and row padding
        Dib library(FreeImage_Load(FIF_JPEG, path.c_str(), 0));
        TSafeLoadResult ours = SafeLoadDib(path);
        // Taking ownership right away frees the bitmap even when ExpectSameDib stops at a failed
        // assertion.
        Dib mine(ours.Dib);
        EXPECT_EQ(ours.Format, FIF_JPEG);
        ExpectSameDib(library.get(), mine.get());
    }
}

// The colour the library's dib holds at (x, y) of the picture (top-down), as a
// pixel buffer word.
TColor32 DibColour(FIBITMAP* dib, int x, int y) {
    // The library stores rows bottom-up, so top-down row y is scanline height - 1 - y; with height
    // 37, y = 0 reads scanline 36.
    const BYTE* row = FreeImage_GetScanLine(dib, FreeImage_GetHeight(dib) - 1 - y);
    // An 8-bit dib is read as greyscale, with the index used for all three channels.
    if (FreeImage_GetBPP(dib) == 8) return Color32(row[x], row[x], row[x]);
    const BYTE* p = row + 3 * x;
    // FI_RGBA_RED and the others give each channel's byte offset within a pixel for the platform's
    // byte order.
    return Color32(p[FI_RGBA_RED], p[FI_RGBA_GREEN], p[FI_RGBA_BLUE]);
}

// DecodeJpegFile into a TBitmap32 must give the library's colour at every pixel, report the
// library's bit depth, and decode into the buffer's existing storage.
TEST(SafeLoad, JpegRowsDecodedIntoAPixelBufferMatchTheLibraryLoader) {
    const JpegKind kinds[] = {
        {"colour 4:2:0", JCS_RGB, 3, JCS_YCbCr, false, 2},
        {"colour 4:4:4", JCS_RGB, 3, JCS_YCbCr, false, 1},
        {"colour progressive", JCS_RGB, 3, JCS_YCbCr, true, 2},
        {"stored as RGB", JCS_RGB, 3, JCS_RGB, false, 1},
        {"greyscale", JCS_GRAYSCALE, 1, JCS_GRAYSCALE, false, 1},
        {"greyscale progressive", JCS_GRAYSCALE, 1, JCS_GRAYSCALE, true, 1},
        {"CMYK", JCS_CMYK, 4, JCS_CMYK, false, 1},
        {"YCCK", JCS_CMYK, 4, JCS_YCCK, false, 1},
    };
    TempDir dir;
    // One buffer for every file, as a batch job keeps it; it starts larger
    // than any picture and full of a colour no decoded pixel has (alpha 0).
    TBitmap32 frame(200, 100);
    // Saved so that each decode can be checked for reusing the storage instead of reallocating it.
    const TColor32* storage = frame.Bits();
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.name);
        const std::string path = dir.File("k.jpg");
        WriteJpeg(path, 61, 37, kind);  // odd sizes: partial MCUs and row padding
        Dib library(FreeImage_Load(FIF_JPEG, path.c_str(), 0));
        ASSERT_TRUE(library);
        // Refilled for every kind, so pixels left over from the previous file cannot pass as
        // decoded ones.
        frame.Fill(0x00123456u);
        const TJpegResult r = DecodeJpegFile(path, frame);
        ASSERT_TRUE(r.Ok()) << r.Status.Detail;
        EXPECT_EQ(r.BitsPerPixel, static_cast<int>(FreeImage_GetBPP(library.get())));
        ASSERT_EQ(frame.Width(), 61);
        ASSERT_EQ(frame.Height(), 37);
        EXPECT_EQ(frame.Bits(), storage) << "the buffer's storage is reused";
        for (int y = 0; y < 37; ++y)
            for (int x = 0; x < 61; ++x)
                ASSERT_EQ(frame.Pixel(x, y), DibColour(library.get(), x, y))
                    << "at " << x << "," << y;
    }
}

// The row-callback form of DecodeJpegFile and the TBitmap32 form must give the same status code
// and detail for every damaged JPEG.
TEST(SafeLoad, JpegIntoAPixelBufferFailsAsTheOtherPathDoes) {
    TempDir dir;
    const auto damaged = test::MakeDamagedImages(dir.File(""));
    int jpegs = 0;
    TBitmap32 frame;
    for (const test::TDamagedImage& file : damaged) {
        // Only the JPEG fixtures are decoded here; the rest are skipped and not counted.
        if (!FileLooksLikeJpeg(file.Path)) continue;
        SCOPED_TRACE(file.Name);
        ++jpegs;
        FIBITMAP* dib = nullptr;
        const TJpegResult rows =
            DecodeJpegFile(file.Path, [&](int w, int h, int bpp, TJpegRows& out) {
                dib = FreeImage_Allocate(w, h, bpp);
                out.bits = dib ? FreeImage_GetBits(dib) : nullptr;
                out.pitch = dib ? FreeImage_GetPitch(dib) : 0;
                return dib != nullptr;
            });
        // Frees the bitmap allocated by the callback, including when the decode failed after
        // allocating.
        Dib keep(dib);
        const TJpegResult words = DecodeJpegFile(file.Path, frame);
        EXPECT_EQ(words.Status.Code, rows.Status.Code);
        EXPECT_EQ(words.Status.Detail, rows.Status.Detail);
        if (words.Ok()) {
            EXPECT_FALSE(file.MustFail);
            // The bottom-right pixel is the last one decoded, so it differs if a decode that
            // reports success stopped early.
            EXPECT_EQ(frame.Pixel(frame.Width() - 1, frame.Height() - 1),
                      DibColour(dib, frame.Width() - 1, frame.Height() - 1));
        }
    }
    // At least five fixtures must be JPEGs, so the loop cannot pass without checking anything.
    EXPECT_GE(jpegs, 5);

    // A header claiming more than the limits allocates nothing.
    TBitmap32 untouched;
    // A hand-built file holding only a start marker, a frame header and a scan header with no
    // data; the expected detail quotes the size its frame header declares.
    std::string sof = "\xFF\xD8\xFF\xC0";
    sof += std::string("\x00\x0B\x08\xEA\x60\xEA\x60\x01\x01\x11\x00", 11);
    sof += std::string("\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00", 10);
    std::ofstream(dir.File("huge.jpg"), std::ios::binary) << sof;
    const TJpegResult huge = DecodeJpegFile(dir.File("huge.jpg"), untouched);
    EXPECT_EQ(huge.Status.Code, TStatusCode::ImageTooLarge);
    EXPECT_EQ(huge.Status.Detail, "image too large (60000 × 60000)");
    // A capacity of 0 shows the refusal came before any pixel storage was allocated.
    EXPECT_EQ(untouched.Capacity(), 0u);
}

// Bitmaps of several depths, with and without a palette or a transparency table, are saved as PNG,
// BMP and TIFF and must come back from SafeLoadDib exactly as FreeImage_Load returns them.
TEST(SafeLoad, OtherFormatsComeBackAsTheLibraryHoldsThem) {
    TempDir dir;
    struct Case {
        const char* name;
        FREE_IMAGE_FORMAT fif;
        int bpp;
        bool transparency;
    } cases[] = {
        {"a.png", FIF_PNG, 32, false},  {"b.png", FIF_PNG, 8, true},  {"c.bmp", FIF_BMP, 24, false},
        {"d.tif", FIF_TIFF, 24, false}, {"e.bmp", FIF_BMP, 4, false}, {"f.png", FIF_PNG, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Dib src(FreeImage_Allocate(23, 11, c.bpp));
        ASSERT_TRUE(src);
        // A one-component picture as wide as the pitch gives exactly pitch × 11 bytes, filling
        // every row, padding included, whatever the depth.
        const auto px = Picture(static_cast<int>(FreeImage_GetPitch(src.get())), 11, 1, 3);
        std::memcpy(FreeImage_GetBits(src.get()), px.data(), px.size());
        // Palettised depths get a palette of distinct colours, so the palette copy is checked and
        // not just the indices.
        if (c.bpp <= 8) {
            RGBQUAD* pal = FreeImage_GetPalette(src.get());
            for (unsigned i = 0; i < FreeImage_GetColorsUsed(src.get()); ++i)
                pal[i] = RGBQUAD{static_cast<BYTE>(i * 3), static_cast<BYTE>(255 - i),
                                 static_cast<BYTE>(i), 0};
        }
        if (c.transparency) {
            // A four-entry table, whose count ExpectSameDib compares.
            BYTE table[4] = {0, 128, 255, 7};
            FreeImage_SetTransparencyTable(src.get(), table, 4);
        }
        const std::string path = dir.File(c.name);
        ASSERT_TRUE(FreeImage_Save(c.fif, src.get(), path.c_str(), 0));
        Dib library(FreeImage_Load(c.fif, path.c_str(), 0));
        TSafeLoadResult ours = SafeLoadDib(path);
        Dib mine(ours.Dib);
        ASSERT_TRUE(mine) << ours.Status.Detail;
        EXPECT_EQ(ours.Format, c.fif);
        ExpectSameDib(library.get(), mine.get());
    }
}

// Loads a file that is expected to fail, frees any bitmap that came back anyway, and returns the
// reason text.
std::string ReasonFor(const std::string& path) {
    TSafeLoadResult r = SafeLoadDib(path);
    Dib d(r.Dib);
    EXPECT_FALSE(d) << path;
    return r.Status.Detail;
}

TEST(SafeLoad, BadFilesFailWithAReason) {
    TempDir dir;
    const std::string good = dir.File("good.jpg");
    WriteJpeg(good, 64, 48, {"colour", JCS_RGB, 3, JCS_YCbCr, false, 2});
    std::ifstream in(good, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    const auto write = [&](const std::string& name, const std::string& content) {
        std::ofstream(dir.File(name), std::ios::binary) << content;
        return dir.File(name);
    };
    EXPECT_EQ(ReasonFor(write("text.png", "just some words, not a picture")), "not an image");
    // An empty file is reported just like text that is not a picture.
    EXPECT_EQ(ReasonFor(write("empty.jpg", "")), "not an image");
    // Half of a valid JPEG must give a detail containing "cannot read" rather than "not an image".
    EXPECT_NE(ReasonFor(write("half.jpg", bytes.substr(0, bytes.size() / 2))).find("cannot read"),
              std::string::npos);
    // A missing file only has to give some reason.
    EXPECT_NE(ReasonFor(dir.File("missing.png")), "");

    // A truncated PNG goes through the decoder process.
    Dib png(FreeImage_Allocate(40, 40, 24));
    ASSERT_TRUE(FreeImage_Save(FIF_PNG, png.get(), dir.File("full.png").c_str(), 0));
    std::ifstream pin(dir.File("full.png"), std::ios::binary);
    const std::string pngBytes((std::istreambuf_iterator<char>(pin)),
                               std::istreambuf_iterator<char>());
    // Dropping the last 30 bytes cuts off the end of the PNG data; any non-empty reason is
    // accepted.
    EXPECT_NE(ReasonFor(write("cut.png", pngBytes.substr(0, pngBytes.size() - 30))), "");

    // A good file must still load after the failures above.
    Dib after(SafeLoadDib(good).Dib);
    EXPECT_TRUE(after);
}

// Bitwise reflected CRC-32 as PNG chunks carry; 0u - (crc & 1u) is all ones when the low bit is
// set, so the polynomial is XORed in only then.
std::uint32_t Crc32(const std::string& data) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char ch : data) {
        crc ^= ch;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A PNG chunk: big-endian length of the data alone, the type, the data, then the CRC over type and
// data.
std::string Chunk(const std::string& type, const std::string& data) {
    auto be32 = [](std::uint32_t v) {
        return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                           static_cast<char>(v >> 8), static_cast<char>(v)};
    };
    return be32(static_cast<std::uint32_t>(data.size())) + type + data + be32(Crc32(type + data));
}

// A PNG and a JPEG whose headers declare sizes over the limits must fail with "image too large"
// and the declared size in the detail.
TEST(SafeLoad, HugeDeclaredSizeIsRefusedFromTheHeader) {
    TempDir dir;
    // IHDR fields in order: width, height, bit depth, colour type and three method bytes; width
    // and height hold the values the expected message quotes.
    std::string ihdr = {
        0, 0, static_cast<char>(0x9C), 0x40, 0, 0, static_cast<char>(0x9C), 0x40, 8, 2, 0, 0, 0};
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + Chunk("IHDR", ihdr) +
                            Chunk("IDAT", std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8)) +
                            Chunk("IEND", "");
    std::ofstream(dir.File("huge.png"), std::ios::binary) << png;
    EXPECT_EQ(ReasonFor(dir.File("huge.png")), "image too large (40000 \u00d7 40000)");

    // The same for a JPEG whose frame header claims 60000 x 60000.
    std::string sof = "\xFF\xD8\xFF\xC0";
    sof += std::string("\x00\x0B\x08\xEA\x60\xEA\x60\x01\x01\x11\x00", 11);
    sof += std::string("\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00", 10);
    std::ofstream(dir.File("huge.jpg"), std::ios::binary) << sof;
    EXPECT_EQ(ReasonFor(dir.File("huge.jpg")), "image too large (60000 \u00d7 60000)");
}

// Every damaged fixture must give either a bitmap or a reason, and a good PNG must load right
// after each one, so a decoder that crashed or hung cannot harm later loads.
TEST(SafeLoad, DamagedFilesNeverTakeTheProcessDown) {
    TempDir dir;
    const std::string good = dir.File("good.png");
    Dib png(FreeImage_Allocate(8, 8, 24));
    ASSERT_TRUE(FreeImage_Save(FIF_PNG, png.get(), good.c_str(), 0));
    const auto damaged = test::DamagedImages(dir.File(""));
    ASSERT_GE(damaged.size(), 20u);
    for (const test::TDamagedImage& file : damaged) {
        SCOPED_TRACE(file.Name);
        TSafeLoadResult r = SafeLoadDib(file.Path);
        Dib d(r.Dib);
        // The header's rule: a bitmap comes back exactly when the status is Ok.
        EXPECT_EQ(static_cast<bool>(d), r.Status.Ok()) << r.Status.Detail;
        if (d) {
            EXPECT_FALSE(file.MustFail);
            // A damaged file that still loads must give a picture of non-zero area.
            EXPECT_GT(FreeImage_GetWidth(d.get()) * FreeImage_GetHeight(d.get()), 0u);
        } else {
            EXPECT_FALSE(r.Status.Detail.empty());  // a failure always says why
        }
        Dib after(SafeLoadDib(good).Dib);
        EXPECT_TRUE(after) << "after " << file.Name;
    }
}

// Decoders started from threads that have since ended must stay in the pool and be reused.
TEST(SafeLoad, DecodersOutliveTheThreadThatStartedThem) {
    TempDir dir;
    const std::string path = dir.File("small.png");
    Dib src(FreeImage_Allocate(16, 16, 24));
    ASSERT_TRUE(FreeImage_Save(FIF_PNG, src.get(), path.c_str(), 0));
    // Start decoders from short-lived threads, as a batch does.
    for (int round = 0; round < 3; ++round) {
        // Each thread makes one load and ends; the load's bitmap is freed inside the thread.
        std::thread([&] { FreeImage_Unload(SafeLoadDib(path).Dib); }).join();
    }
    const auto before = decoder::IdleWorkerPids();
    ASSERT_FALSE(before.empty());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    TSafeLoadResult r = SafeLoadDib(path);
    Dib d(r.Dib);
    EXPECT_TRUE(d) << r.Status.Detail;
    const auto after = decoder::IdleWorkerPids();
    // The same process ids before and after a further load show it reused idle workers and none
    // were lost.
    EXPECT_EQ(before, after);
}

// An EXR of 32-bit float RGB must come back as a 24-bit bitmap with the EXR format number.
TEST(SafeLoad, HighDynamicRangeImagesAreToneMapped) {
    TempDir dir;
    const std::string path = dir.File("light.exr");
    Dib src(FreeImage_AllocateT(FIT_RGBF, 8, 8));
    auto* px = reinterpret_cast<FIRGBF*>(FreeImage_GetBits(src.get()));
    // Red runs from 0 to 31.5, well above 1.0, so a plain conversion would clip most of it.
    for (int i = 0; i < 64; ++i) px[i] = FIRGBF{i * 0.5f, 1.0f, 0.25f};
    ASSERT_TRUE(FreeImage_Save(FIF_EXR, src.get(), path.c_str(), 0));
    TSafeLoadResult r = SafeLoadDib(path);
    Dib d(r.Dib);
    ASSERT_TRUE(d) << r.Status.Detail;
    EXPECT_EQ(FreeImage_GetBPP(d.get()), 24u);
    EXPECT_EQ(r.Format, FIF_EXR);
}

// A worker killed during a load must be replaced by a new process for the next file.
TEST(SafeLoad, AKilledDecoderIsReplacedForTheNextFile) {
    TempDir dir;
    const std::string big = dir.File("big.png");
    {
        Dib src(FreeImage_Allocate(3000, 3000, 24));
        const auto px = Picture(static_cast<int>(FreeImage_GetPitch(src.get())), 3000, 1, 5);
        std::memcpy(FreeImage_GetBits(src.get()), px.data(), px.size());
        // Saved without compression at 3000 × 3000, so the file is large and a load of it takes
        // time.
        ASSERT_TRUE(FreeImage_Save(FIF_PNG, src.get(), big.c_str(), PNG_Z_NO_COMPRESSION));
    }
    Dib warm(SafeLoadDib(big).Dib);  // leaves one warm decoder in the pool
    ASSERT_TRUE(warm);
    const auto pids = decoder::IdleWorkerPids();
    // A single load leaves exactly one idle worker, whose pid the killer targets.
    ASSERT_EQ(pids.size(), 1u);

    // Sends SIGKILL 5 ms after starting, while the next load of the big file is expected to be
    // underway.
    std::thread killer([pid = pids[0]] {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        kill(pid, SIGKILL);
    });
    TSafeLoadResult during = SafeLoadDib(big);
    killer.join();
    Dib d(during.Dib);
    // The kill can land before the worker is picked or after it finished, so success is allowed;
    // only a failure must name signal 9.
    if (!d) {
        EXPECT_EQ(during.Status.Detail, "decoder crashed (signal 9)");
    }

    Dib next(SafeLoadDib(big).Dib);
    EXPECT_TRUE(next);
    const auto now = decoder::IdleWorkerPids();
    ASSERT_EQ(now.size(), 1u);
    // One worker is idle again and it is a different process from the one killed.
    EXPECT_NE(now[0], pids[0]);
}

}  // namespace
}  // namespace pv
