#include "testsupport/core/DamagedFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>

namespace pv::test {
namespace {

namespace fs = std::filesystem;
using TBytes = std::vector<std::uint8_t>;

TBytes Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return TBytes(std::istreambuf_iterator<char>(in), {});
}

void Write(const fs::path& path, const TBytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) ADD_FAILURE() << "cannot write " << path;
}

void Put16(TBytes& b, std::size_t at, std::uint32_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

void Put32(TBytes& b, std::size_t at, std::uint32_t v) {
    Put16(b, at, v & 0xFFFF);
    Put16(b, at + 2, v >> 16);
}

// A bottom-up BMP with a 40-byte info header. `palette` entries of 4 bytes
// follow the header; `pixels` are the rows as stored, padding included.
TBytes Bmp(std::int32_t width, std::int32_t height, int bits, std::uint32_t paletteSize,
           const TBytes& pixels) {
    const std::uint32_t offset = 14 + 40 + 4 * paletteSize;
    TBytes b(offset, 0);
    b[0] = 'B';
    b[1] = 'M';
    Put32(b, 2, offset + static_cast<std::uint32_t>(pixels.size()));
    Put32(b, 10, offset);
    Put32(b, 14, 40);
    Put32(b, 18, static_cast<std::uint32_t>(width));
    Put32(b, 22, static_cast<std::uint32_t>(height));
    Put16(b, 26, 1);
    Put16(b, 28, static_cast<std::uint32_t>(bits));
    Put32(b, 34, static_cast<std::uint32_t>(pixels.size()));
    Put32(b, 46, paletteSize);  // colours used
    for (std::uint32_t i = 0; i < paletteSize; ++i) {
        b[54 + 4 * i] = static_cast<std::uint8_t>(i * 90);
        b[54 + 4 * i + 1] = 0x40;
        b[54 + 4 * i + 2] = static_cast<std::uint8_t>(255 - i * 90);
    }
    b.insert(b.end(), pixels.begin(), pixels.end());
    return b;
}

// Offset of the first marker of that kind, or 0.
std::size_t FindMarker(const TBytes& jpeg, std::uint8_t marker) {
    for (std::size_t i = 2; i + 3 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == marker) return i;
    return 0;
}

TBytes Truncated(TBytes b, std::size_t keep) {
    b.resize(std::min(keep, b.size()));
    return b;
}

// Flips `count` bits at positions drawn from a fixed seed, past the first
// `from` bytes (so that the file stays recognisable as its format).
TBytes BitFlipped(TBytes b, unsigned seed, int count, std::size_t from) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<std::size_t> at(from, b.size() - 1);
    std::uniform_int_distribution<int> bit(0, 7);
    for (int i = 0; i < count; ++i) b[at(random)] ^= static_cast<std::uint8_t>(1u << bit(random));
    return b;
}

}  // namespace

std::vector<TDamagedImage> MakeDamagedImages(const std::string& folder) {
    const fs::path seeds = fs::path(PV_SOURCE_DIR) / "fuzz" / "corpus" / "jpeg";
    const TBytes colour = Read(seeds / "colour.jpg");
    const TBytes progressive = Read(seeds / "progressive.jpg");
    EXPECT_GT(colour.size(), 500u);
    EXPECT_GT(progressive.size(), 500u);
    if (colour.size() < 500 || progressive.size() < 500) return {};

    std::vector<TDamagedImage> made;
    auto add = [&](const std::string& name, const TBytes& bytes, bool mustFail) {
        const fs::path path = fs::path(folder) / name;
        Write(path, bytes);
        made.push_back({path.string(), name, mustFail, false});
    };

    // Cut short: nothing left, inside the headers, inside the picture data.
    add("empty.jpg", {}, true);
    add("cut-in-header.jpg", Truncated(colour, 30), true);
    add("cut-in-data.jpg", Truncated(colour, colour.size() * 3 / 4), false);
    add("cut-in-data-progressive.jpg", Truncated(progressive, progressive.size() * 3 / 4), false);

    // Bits flipped everywhere after the start-of-image marker.
    for (unsigned seed = 1; seed <= 6; ++seed) {
        add("flipped-" + std::to_string(seed) + ".jpg", BitFlipped(colour, seed, 8, 2), false);
        add("flipped-progressive-" + std::to_string(seed) + ".jpg",
            BitFlipped(progressive, seed, 8, 2), false);
    }

    // The frame header lies: four times the size the data holds, and a
    // picture over the size limit whose data is a few hundred bytes.
    if (const std::size_t sof = FindMarker(colour, 0xC0)) {
        TBytes bigger = colour;
        const std::uint32_t h = (bigger[sof + 5] << 8) | bigger[sof + 6];
        const std::uint32_t w = (bigger[sof + 7] << 8) | bigger[sof + 8];
        bigger[sof + 5] = static_cast<std::uint8_t>((h * 4) >> 8);
        bigger[sof + 6] = static_cast<std::uint8_t>(h * 4);
        bigger[sof + 7] = static_cast<std::uint8_t>((w * 4) >> 8);
        bigger[sof + 8] = static_cast<std::uint8_t>(w * 4);
        add("lying-size.jpg", bigger, false);
        TBytes huge = colour;
        for (std::size_t i : {sof + 5, sof + 7}) {
            huge[i] = 0xEA;  // 60000
            huge[i + 1] = 0x60;
        }
        add("lying-size-huge.jpg", huge, true);
    } else {
        ADD_FAILURE() << "no frame header in colour.jpg";
    }

    // BMP files: a good one cut short, one whose header claims a picture of
    // 60000 x 60000 pixels over a few bytes, and palette pictures whose
    // indexes run past their two-colour palettes.
    TBytes rows24(16 * 8 * 3, 0x80);
    add("cut-in-data-bmp.bmp", Truncated(Bmp(16, 8, 24, 0, rows24), 54 + rows24.size() / 2), false);
    add("lying-size-bmp.bmp", Bmp(60000, 60000, 24, 0, TBytes(64, 0x55)), true);
    add("lying-negative-size-bmp.bmp", Bmp(16, -2000000000, 24, 0, rows24), true);
    TBytes indexes8(16 * 8);
    for (std::size_t i = 0; i < indexes8.size(); ++i)
        indexes8[i] = static_cast<std::uint8_t>(i * 37);
    add("palette-index-past-end.bmp", Bmp(16, 8, 8, 2, indexes8), false);
    add("palette-index-past-end-4bit.bmp", Bmp(16, 8, 4, 2, TBytes(8 * 8, 0xFE)), false);
    TBytes noPalette = Bmp(16, 8, 8, 0, indexes8);
    Put32(noPalette, 46, 0xFFFFFFFFu);  // a palette larger than the file
    add("palette-larger-than-file.bmp", noPalette, false);
    return made;
}

std::vector<TDamagedImage> SharedDamagedImages() {
    const fs::path folder = fs::path(PV_TESTDATA_DIR) / "damaged-images";
    std::vector<TDamagedImage> list;
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        const char* ci = std::getenv("CI");
        if (ci && std::strcmp(ci, "true") == 0) {
            ADD_FAILURE() << "the shared damaged-image set is missing at " << folder;
        } else {
            std::cerr << "note: no shared damaged-image set at " << folder
                      << "; the made files only\n";
        }
        return list;
    }
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (!entry.is_regular_file() || entry.path().extension() == ".md") continue;
        list.push_back({entry.path().string(), entry.path().filename().string(), true, true});
    }
    std::sort(list.begin(), list.end(),
              [](const TDamagedImage& a, const TDamagedImage& b) { return a.Name < b.Name; });
    EXPECT_EQ(static_cast<int>(list.size()), kSharedDamagedCount) << folder;
    return list;
}

std::vector<TDamagedImage> DamagedImages(const std::string& folder) {
    std::vector<TDamagedImage> list = MakeDamagedImages(folder);
    for (TDamagedImage& shared : SharedDamagedImages()) list.push_back(std::move(shared));
    return list;
}

}  // namespace pv::test
