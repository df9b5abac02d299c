// What the first segments of a JPEG file say, read without decoding it: the
// picture's size (from its frame header), the EXIF orientation, where the
// camera's thumbnail lies in the EXIF block, and the colour profile. The
// strip reads this for every JPEG it shows, so the reader is small, bounded
// and trusts nothing: segments are walked up to the frame header (at most
// kJpegHeadMaxSegments of them), the EXIF block is at most one segment
// (64 KiB) and the colour profile at most kJpegHeadMaxProfile bytes; every
// offset of the EXIF block is checked against the block before it is used.
//
// Thread-safe: calls share nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace pv {

inline constexpr int kJpegHeadMaxSegments = 64;
inline constexpr std::size_t kJpegHeadMaxProfile = 1 << 20;

struct TJpegHead {
    std::uint32_t Width = 0;  // the frame header's size, as stored (not turned)
    std::uint32_t Height = 0;
    int Orientation = 1;                // 1..8 (1 when absent or damaged)
    std::vector<std::uint8_t> Exif;     // the TIFF block after "Exif\0\0"; empty: none
    std::size_t ThumbnailOffset = 0;    // the thumbnail's JPEG bytes within Exif
    std::size_t ThumbnailSize = 0;      // 0: no usable thumbnail
    std::vector<std::uint8_t> Profile;  // the colour profile, chunks joined; empty: none

    std::span<const std::uint8_t> Thumbnail() const noexcept {
        if (ThumbnailSize == 0) return {};
        return {Exif.data() + ThumbnailOffset, ThumbnailSize};
    }
};

// Reads the head of JPEG bytes held in memory. False, with the reason in
// *error, when they do not start as a JPEG or end before a frame header;
// a damaged EXIF block or profile only means none.
bool ReadJpegHead(std::span<const std::uint8_t> file, TJpegHead& out, std::string* error = nullptr);

// The same from an open descriptor, reading only the segments it needs (the
// file's position is left anywhere).
bool ReadJpegHead(int fd, TJpegHead& out, std::string* error = nullptr);

// Where IFD1's JPEGInterchangeFormat and JPEGInterchangeFormatLength put the
// thumbnail within a TIFF-structured EXIF block; false when it has none or
// they point outside the block or at something that does not start as a JPEG.
bool FindExifThumbnail(std::span<const std::uint8_t> tiff, std::size_t& offset,
                       std::size_t& size) noexcept;

// The width and height a JPEG stream's frame header gives (the thumbnail's
// own size); false when there is none among its first segments.
bool JpegFrameSize(std::span<const std::uint8_t> jpeg, std::uint32_t& width,
                   std::uint32_t& height) noexcept;

}  // namespace pv
