// A TIFF-structured block (a TIFF file, a camera's EXIF block) read by a
// small bounded reader of our own: its byte order, its numbers, and where
// its first two directories and their entries lie. Every offset it hands out
// was checked against the block; nothing is allocated. The EXIF orientation
// and thumbnail readers and the decoder's TIFF checks share it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

namespace pv {

class TTiffBlock {
public:
    // Valid when the block starts with a byte order ("II" or "MM") and 42.
    explicit TTiffBlock(std::span<const std::uint8_t> bytes) noexcept
        : bytes_(bytes),
          little_(bytes.size() >= 2 && bytes[0] == 'I' && bytes[1] == 'I'),
          valid_(bytes.size() >= 8 && (little_ || (bytes[0] == 'M' && bytes[1] == 'M')) &&
                 U16(2) == 42) {}

    bool Valid() const noexcept { return valid_; }
    std::size_t Size() const noexcept { return bytes_.size(); }

    // The numbers at `at`, in the block's byte order; the caller leaves room.
    unsigned U16(std::size_t at) const noexcept {
        return little_ ? unsigned{bytes_[at]} | unsigned{bytes_[at + 1]} << 8
                       : unsigned{bytes_[at]} << 8 | unsigned{bytes_[at + 1]};
    }
    std::uint32_t U32(std::size_t at) const noexcept {
        return little_ ? std::uint32_t{U16(at)} | std::uint32_t{U16(at + 2)} << 16
                       : std::uint32_t{U16(at)} << 16 | std::uint32_t{U16(at + 2)};
    }

    // The first directory's offset when its entry count lies in the block
    // (and after the header), else 0.
    std::uint32_t FirstDirectory() const noexcept {
        if (!valid_) return 0;
        const std::uint32_t first = U32(4);
        return first < 8 || first > bytes_.size() - 2 ? 0 : first;
    }
    // The directory the first one links to (an EXIF block's IFD1, which
    // describes its thumbnail) when the link and its entry count lie in the
    // block, else 0.
    std::uint32_t SecondDirectory() const noexcept {
        const std::uint32_t first = FirstDirectory();
        if (first == 0) return 0;
        const std::size_t link = first + 2 + std::size_t{12} * U16(first);
        if (link > bytes_.size() - 4) return 0;
        const std::uint32_t second = U32(link);
        return second < 8 || second == first || second > bytes_.size() - 2 ? 0 : second;
    }
    // How many of the directory's entries lie whole in the block (it may
    // claim more); entry i starts at Entry(directory, i).
    std::size_t EntriesWithin(std::uint32_t directory) const noexcept {
        const std::size_t room = (bytes_.size() - directory - 2) / 12;
        return std::min<std::size_t>(U16(directory), room);
    }
    static std::size_t Entry(std::uint32_t directory, std::size_t i) noexcept {
        return directory + 2 + 12 * i;
    }

private:
    std::span<const std::uint8_t> bytes_;
    bool little_;
    bool valid_;
};

}  // namespace pv
