#include "imaging/file/decoder/BmpRle.h"

#include <algorithm>

namespace pv::decoder {
namespace {

constexpr std::size_t kFileHeaderBytes = 14;
constexpr std::uint32_t kInfoHeaderBytes = 40;  // the smallest header with a compression field
constexpr std::uint32_t kRle8 = 1;
constexpr std::uint32_t kRle4 = 2;

std::uint32_t U16(std::span<const std::uint8_t> d, std::size_t at) {
    return static_cast<std::uint32_t>(d[at] | d[at + 1] << 8);
}
std::uint32_t U32(std::span<const std::uint8_t> d, std::size_t at) {
    return static_cast<std::uint32_t>(d[at]) | static_cast<std::uint32_t>(d[at + 1]) << 8 |
           static_cast<std::uint32_t>(d[at + 2]) << 16 |
           static_cast<std::uint32_t>(d[at + 3]) << 24;
}

// The compression field, or 0 when the bytes are no BMP with a header that
// has one.
std::uint32_t Compression(std::span<const std::uint8_t> file) {
    if (file.size() < kFileHeaderBytes + kInfoHeaderBytes || file[0] != 'B' || file[1] != 'M')
        return 0;
    if (U32(file, 14) < kInfoHeaderBytes) return 0;
    return U32(file, 30);
}

// Writes the runs of the pixel data into the picture; false when the data
// ends before the picture is complete.
class TRunWriter {
public:
    explicit TRunWriter(TBmpRleImage& image)
        : image_(image),
          width_(static_cast<std::uint64_t>(image.Width)),
          height_(static_cast<std::uint64_t>(image.Height < 0 ? -std::int64_t{image.Height}
                                                              : image.Height)),
          bottomUp_(image.Height > 0) {}

    // One pixel at the current place, then one place on; nothing is written
    // past the row's end or the last row.
    void Put(std::uint8_t index) {
        if (x_ < width_ && y_ < height_) {
            const std::uint64_t row = bottomUp_ ? height_ - 1 - y_ : y_;
            image_.Indexes[row * width_ + x_] = index;
        }
        if (x_ < width_) ++x_;
    }
    void EndOfLine() {
        x_ = 0;
        if (y_ < height_) ++y_;
    }
    void Move(std::uint32_t dx, std::uint32_t dy) {
        x_ = std::min<std::uint64_t>(x_ + dx, width_);
        y_ = std::min<std::uint64_t>(y_ + dy, height_);
    }
    // Every row reached: past the last row, or at the end of the last one.
    bool Complete() const { return y_ >= height_ || (y_ + 1 == height_ && x_ >= width_); }
    std::uint64_t Row() const { return y_; }

private:
    TBmpRleImage& image_;
    std::uint64_t width_;
    std::uint64_t height_;
    bool bottomUp_;
    std::uint64_t x_ = 0;
    std::uint64_t y_ = 0;  // rows in the order they are stored
};

bool DecodeRuns(std::span<const std::uint8_t> data, int bits, TRunWriter& out) {
    const auto nibble = [](std::uint8_t byte, std::uint32_t i) {
        return static_cast<std::uint8_t>(i % 2 == 0 ? byte >> 4 : byte & 0x0F);
    };
    std::size_t at = 0;
    while (data.size() - at >= 2) {
        const std::uint8_t count = data[at];
        const std::uint8_t value = data[at + 1];
        at += 2;
        if (count > 0) {
            for (std::uint32_t i = 0; i < count; ++i) out.Put(bits == 8 ? value : nibble(value, i));
            continue;
        }
        switch (value) {
            case 0:
                out.EndOfLine();
                break;
            case 1:
                return true;
            case 2:
                if (data.size() - at < 2) return out.Complete();
                out.Move(data[at], data[at + 1]);
                at += 2;
                break;
            default: {
                // value pixels follow as they are, padded to a 16-bit boundary.
                const std::size_t bytes = bits == 8 ? value : (value + 1u) / 2u;
                if (data.size() - at < bytes) return false;
                for (std::uint32_t i = 0; i < value; ++i)
                    out.Put(bits == 8 ? data[at + i] : nibble(data[at + i / 2], i));
                at += std::min(data.size() - at, (bytes + 1) & ~std::size_t{1});
                break;
            }
        }
    }
    // No end-of-picture mark: enough only when every row was reached.
    return out.Complete();
}

}  // namespace

bool IsRleBmp(std::span<const std::uint8_t> file) {
    const std::uint32_t c = Compression(file);
    return c == kRle8 || c == kRle4;
}

TBmpRleStatus DecodeBmpRle(std::span<const std::uint8_t> file, std::uint32_t maxSide,
                           std::uint64_t maxPixels, TBmpRleImage& image, std::string& reason) {
    image = TBmpRleImage{};
    if (!IsRleBmp(file)) return TBmpRleStatus::NotRle;
    const auto damaged = [&](const char* why) {
        reason = why;
        image.Indexes.clear();
        return TBmpRleStatus::Damaged;
    };
    const std::uint32_t compression = Compression(file);
    const std::uint64_t pixelsAt = U32(file, 10);
    const std::uint64_t infoBytes = U32(file, 14);
    const auto width = static_cast<std::int32_t>(U32(file, 18));
    const auto height = static_cast<std::int32_t>(U32(file, 22));
    const std::uint32_t bits = U16(file, 28);
    const std::uint32_t colours = U32(file, 46);

    if ((compression == kRle8 && bits != 8) || (compression == kRle4 && bits != 4))
        return damaged("RLE compression with the wrong number of bits per pixel");
    if (width <= 0 || height == 0 || height == INT32_MIN)
        return damaged("the header gives no picture size");
    image.Width = width;
    image.Height = height;
    const std::uint64_t rows = height < 0 ? -std::int64_t{height} : height;
    if (static_cast<std::uint64_t>(width) > maxSide || rows > maxSide ||
        static_cast<std::uint64_t>(width) * rows > maxPixels)
        return TBmpRleStatus::TooLarge;

    const std::uint64_t paletteAt = kFileHeaderBytes + infoBytes;
    if (pixelsAt > file.size() || pixelsAt < paletteAt)
        return damaged("the pixel data lies outside the file");
    // The palette runs up to the pixel data; a file may hold fewer entries
    // than its header counts (the rest are black) but never more than the
    // indexes can name.
    const std::uint32_t entries = 1u << bits;
    const std::uint64_t declared = colours == 0 ? entries : std::min(colours, entries);
    const std::uint64_t present = std::min(declared, (pixelsAt - paletteAt) / 4);
    if (present == 0) return damaged("the palette is missing");
    image.BitsPerPixel = static_cast<int>(bits);
    image.Palette.assign(entries, 0);
    for (std::uint64_t i = 0; i < present; ++i) {
        const std::size_t at = paletteAt + i * 4;
        image.Palette[i] = static_cast<std::uint32_t>(file[at + 2]) << 16 |
                           static_cast<std::uint32_t>(file[at + 1]) << 8 | file[at];
    }

    image.Indexes.assign(static_cast<std::size_t>(width) * rows, 0);
    TRunWriter writer(image);
    if (!DecodeRuns(file.subspan(pixelsAt), static_cast<int>(bits), writer)) {
        reason = "the RLE data ends at row " + std::to_string(writer.Row() + 1) + " of " +
                 std::to_string(rows);
        image.Indexes.clear();
        return TBmpRleStatus::Damaged;
    }
    return TBmpRleStatus::Ok;
}

}  // namespace pv::decoder
