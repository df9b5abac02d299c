// Feeds arbitrary bytes to the decoder's reader of run-length encoded BMP
// files, as they are and behind a valid RLE8 and RLE4 header: nothing may be
// read outside the bytes given, and a picture it accepts must hold exactly
// its declared number of indexes, each one the palette can name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "imaging/file/decoder/BmpRle.h"

namespace {

void Read(const std::vector<std::uint8_t>& file) {
    pv::decoder::TBmpRleImage image;
    std::string reason;
    const auto status = pv::decoder::DecodeBmpRle(file, 4096, 1 << 22, image, reason);
    if (status == pv::decoder::TBmpRleStatus::Damaged && reason.empty()) std::abort();
    if (status != pv::decoder::TBmpRleStatus::Ok) return;
    const std::uint64_t rows = image.Height < 0 ? -std::int64_t{image.Height} : image.Height;
    if (image.Indexes.size() != static_cast<std::uint64_t>(image.Width) * rows) std::abort();
    if (image.Palette.size() != (1u << image.BitsPerPixel)) std::abort();
    for (const std::uint8_t index : image.Indexes)
        if (index >= image.Palette.size()) std::abort();
}

// A 16 × 8 picture with a palette of four entries; the fuzzed bytes are its
// pixel data.
std::vector<std::uint8_t> Header(std::uint16_t bits, std::uint32_t compression) {
    std::vector<std::uint8_t> h(14 + 40 + 16, 0);
    const auto put = [&](std::size_t at, std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) h[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    h[0] = 'B';
    h[1] = 'M';
    put(10, static_cast<std::uint32_t>(h.size()), 4);
    put(14, 40, 4);
    put(18, 16, 4);
    put(22, 8, 4);
    put(26, 1, 2);
    put(28, bits, 2);
    put(30, compression, 4);
    put(46, 4, 4);
    return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> bytes(data, data + size);
    Read(bytes);
    for (auto file : {Header(8, 1), Header(4, 2)}) {
        file.insert(file.end(), data, data + size);
        Read(file);
    }
    return 0;
}
