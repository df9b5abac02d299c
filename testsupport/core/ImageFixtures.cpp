/*
 * Makes the pictures and files the imaging tests use. TTempDir owns a folder made by mkdtemp and
 * deletes it with its contents when destroyed. PatternColour gives a fixed colour for each pixel,
 * which PatternBitmap and PatternDib lay out top-down. PhotoDib fills a 24-bit dib from a
 * fixed-seed generator. WriteJpeg converts the pattern to 24 bits and saves it through
 * SaveAndFree.
 */
#include "testsupport/core/ImageFixtures.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace pv::test {

TTempDir::TTempDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "pv-imaging-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place, hence the mutable string; failure throws, so
    // no test runs without its folder.
    if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    dir_ = templ;
}

TTempDir::~TTempDir() {
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

std::vector<std::string> TTempDir::List() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

TColor32 PatternColour(int x, int y) {
    const unsigned noise =
        (static_cast<unsigned>(x) * 7919u + static_cast<unsigned>(y) * 104729u) % 23u;
    // Worked example for (1, 0): 7919 % 23 is 7, giving red 12, green 40, blue 9, alpha 11.
    return Color32(x * 5 + noise, y * 3 + 40, (x + y) * 2 + noise, (x * 11 + y * 13) % 256);
}

TBitmap32 PatternBitmap(int width, int height) {
    TBitmap32 b(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) b.SetPixel(x, y, PatternColour(x, y));
    return b;
}

FIBITMAP* PatternDib(int width, int height) {
    FIBITMAP* dib = FreeImage_Allocate(width, height, 32, 0, 0, 0);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<TColor32*>(FreeImage_GetScanLine(dib, height - 1 - y));
        for (int x = 0; x < width; ++x) row[x] = PatternColour(x, y);
    }
    return dib;
}

FIBITMAP* PhotoDib(int width, int height) {
    FIBITMAP* dib = FreeImage_Allocate(width, height, 24, 0, 0, 0);
    unsigned seed = 12345;
    for (int y = 0; y < height; ++y) {
        BYTE* row = FreeImage_GetScanLine(dib, y);
        for (int x = 0; x < width; ++x, row += 3) {
            // A linear congruential step from a fixed seed, so every call gives the same picture;
            // grain spans -8 to 8.
            seed = seed * 1103515245u + 12345u;
            const int grain = static_cast<int>((seed >> 16) % 17) - 8;
            // The last term adds 20 to red in alternating blocks of 37 by 29 pixels; the clamps
            // below keep each channel within 0 to 255.
            const int r = 40 + 170 * x / width + grain + ((x / 37 + y / 29) % 2) * 20;
            const int g = 30 + 160 * y / height + grain;
            const int b = 120 + (((x * x + y * y) >> 9) % 90) + grain;
            row[FI_RGBA_RED] = static_cast<BYTE>(std::clamp(r, 0, 255));
            row[FI_RGBA_GREEN] = static_cast<BYTE>(std::clamp(g, 0, 255));
            row[FI_RGBA_BLUE] = static_cast<BYTE>(std::clamp(b, 0, 255));
        }
    }
    return dib;
}

bool SaveAndFree(FIBITMAP* dib, FREE_IMAGE_FORMAT format, const std::string& path, int flags) {
    // A null dib, as from a failed conversion, gives false without a save.
    const bool ok = dib && FreeImage_Save(format, dib, path.c_str(), flags);
    if (dib) FreeImage_Unload(dib);
    return ok;
}

std::string WriteJpeg(const TTempDir& dir, const std::string& name, int width, int height) {
    const std::string path = dir.Path(name);
    FIBITMAP* dib = PatternDib(width, height);
    // JPEG holds no alpha, so the 32-bit pattern is converted first; the source is freed at once,
    // and SaveAndFree frees the copy.
    FIBITMAP* rgb = FreeImage_ConvertTo24Bits(dib);
    FreeImage_Unload(dib);
    if (!SaveAndFree(rgb, FIF_JPEG, path, 90)) throw std::runtime_error("cannot write " + path);
    return path;
}

}  // namespace pv::test
