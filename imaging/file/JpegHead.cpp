/*
 * Reads a JPEG's header segments, from a byte span or from a file descriptor, without decoding any
 * pixels, and stops at the first frame header to take the width and height. When metadata is
 * wanted, it also keeps the first EXIF block, collects the ICC profile chunks and joins them, and
 * derives the orientation and the EXIF thumbnail's place. Both readers expose the same Read(at,
 * to, n), so Walk is written once as a template. ReadHead clears the output on failure, and
 * JpegFrameSize reuses Walk with metadata off to size an embedded thumbnail.
 */
#include "imaging/file/JpegHead.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "imaging/file/Metadata.h"
#include "imaging/file/TiffBlock.h"

namespace pv {
namespace {

// Bytes from a span or a descriptor: Read answers true only when all n bytes
// at `at` could be had.
struct TSpanReader {
    std::span<const std::uint8_t> Bytes;
    bool Read(std::uint64_t at, std::uint8_t* to, std::size_t n) const {
        // Comparing at first and then n against the remaining bytes avoids overflowing at + n.
        // With size 10, at 8 and n 3, 3 is more than 2, so the answer is false.
        if (at > Bytes.size() || n > Bytes.size() - at) return false;
        std::memcpy(to, Bytes.data() + at, n);
        return true;
    }
};

struct TFdReader {
    int Fd = -1;
    bool Read(std::uint64_t at, std::uint8_t* to, std::size_t n) const {
        // pread may return fewer bytes than asked, so the loop continues from the new offset.
        // EINTR is retried; end of file (0) or any other error fails.
        while (n > 0) {
            const ssize_t got = ::pread(Fd, to, n, static_cast<off_t>(at));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            to += got;
            at += static_cast<std::uint64_t>(got);
            n -= static_cast<std::size_t>(got);
        }
        return true;
    }
};

// For example, bytes 01 F4 give 500.
unsigned BigEndian16(const std::uint8_t* p) { return unsigned{p[0]} << 8 | p[1]; }

bool IsFrameHeader(unsigned marker) {
    // SOF0..SOF15 but DHT (C4), JPG (C8) and DAC (CC).
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

struct TIccChunk {
    int Sequence = 0;
    int Count = 0;
    std::vector<std::uint8_t> Data;
};

// The chunks joined in order when each of 1..count is there once and the
// profile's header gives the joined size; else nothing.
std::vector<std::uint8_t> JoinProfile(std::vector<TIccChunk>& chunks) {
    if (chunks.empty()) return {};
    std::sort(chunks.begin(), chunks.end(),
              [](const TIccChunk& a, const TIccChunk& b) { return a.Sequence < b.Sequence; });
    // The count comes from the lowest-numbered chunk. With sequences 1,1 and count 2, the sizes
    // agree, but the second chunk's sequence 1 is not 2, so nothing is returned.
    const int count = chunks.front().Count;
    if (count != static_cast<int>(chunks.size())) return {};
    std::vector<std::uint8_t> profile;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        if (chunks[i].Count != count || chunks[i].Sequence != static_cast<int>(i + 1)) return {};
        profile.insert(profile.end(), chunks[i].Data.begin(), chunks[i].Data.end());
    }
    // An ICC profile starts with a 128-byte header whose first four bytes give its total size,
    // big-endian; that size must equal the joined length.
    if (profile.size() < 128) return {};
    const std::uint32_t declared = std::uint32_t{profile[0]} << 24 |
                                   std::uint32_t{profile[1]} << 16 |
                                   std::uint32_t{profile[2]} << 8 | profile[3];
    if (declared != profile.size()) return {};
    return profile;
}

template <typename TReader>
bool HasSignature(const TReader& reader, std::uint64_t at, const char* signature, std::size_t n) {
    // A signature longer than 16 bytes is always answered false.
    std::uint8_t bytes[16];
    return n <= sizeof bytes && reader.Read(at, bytes, n) && std::memcmp(bytes, signature, n) == 0;
}

// Walks the segments up to the frame header. With `metadata` off only the
// size is wanted (a thumbnail's own header).
template <typename TReader>
bool Walk(const TReader& reader, bool metadata, TJpegHead& out, const char*& reason) {
    std::uint8_t two[2];
    if (!reader.Read(0, two, 2) || two[0] != 0xFF || two[1] != 0xD8) {
        reason = "not a JPEG file";
        return false;
    }
    std::vector<TIccChunk> icc;
    std::size_t iccBytes = 0;
    bool iccTooLarge = false;
    std::uint64_t at = 2;
    for (int segment = 0; segment < kJpegHeadMaxSegments; ++segment) {
        std::uint8_t header[4];
        if (!reader.Read(at, header, 2) || header[0] != 0xFF) {
            reason = "damaged JPEG header";
            return false;
        }
        // Fill bytes may precede a marker.
        int fill = 0;
        // At most 16 fill bytes are skipped. header[0] still holds 0xFF for the byte now at at. If
        // 0xFF is still read after 16 fills, the marker is 0xFF and the walk ends below.
        while (header[1] == 0xFF && fill < 16) {
            ++at;
            ++fill;
            if (!reader.Read(at + 1, header + 1, 1)) {
                reason = "damaged JPEG header";
                return false;
            }
        }
        const unsigned marker = header[1];
        // TEM, RST0 to RST7 and SOI have no length field, so only their two marker bytes are
        // skipped.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {  // no length
            at += 2;
            continue;
        }
        // EOI, SOS or too many fill bytes end the walk with the "no frame header" reason.
        if (marker == 0xD9 || marker == 0xDA || marker == 0xFF) break;
        if (!reader.Read(at + 2, header + 2, 2)) {
            reason = "JPEG header cut short";
            return false;
        }
        // The length counts its own two bytes, so a length below 2 cannot be valid.
        const unsigned length = BigEndian16(header + 2);
        if (length < 2) {
            reason = "damaged JPEG header";
            return false;
        }
        const std::size_t body = length - 2;
        if (IsFrameHeader(marker)) {
            std::uint8_t frame[5];
            // The frame body starts with a precision byte, then the height and the width, each
            // 16-bit big-endian.
            if (body < 5 || !reader.Read(at + 4, frame, 5)) {
                reason = "damaged JPEG frame header";
                return false;
            }
            out.Height = BigEndian16(frame + 1);
            out.Width = BigEndian16(frame + 3);
            if (out.Width == 0 || out.Height == 0) {
                reason = "JPEG frame header without a size";
                return false;
            }
            if (metadata) {
                // The profile is joined only here, so profile chunks placed after the frame header
                // are never seen.
                if (!iccTooLarge) out.Profile = JoinProfile(icc);
                out.Orientation = ExifOrientation(out.Exif);
                if (!FindExifThumbnail(out.Exif, out.ThumbnailOffset, out.ThumbnailSize))
                    out.ThumbnailOffset = out.ThumbnailSize = 0;
            }
            return true;
        }
        // Only the EXIF block and the profile's chunks are read whole; other
        // segments (XMP, maker blocks) are skipped after their signature.
        if (metadata && marker == 0xE1 && out.Exif.empty() && body > 6 &&
            HasSignature(reader, at + 4, "Exif\0\0", 6)) {
            // Skips the 6-byte signature; the data starts at at + 10 (marker, length, signature).
            // If the read fails, Exif stays empty and a later APP1 segment may still fill it.
            std::vector<std::uint8_t> bytes(body - 6);
            if (reader.Read(at + 10, bytes.data(), bytes.size())) out.Exif = std::move(bytes);
        } else if (metadata && marker == 0xE2 && body > 14 && !iccTooLarge &&
                   HasSignature(reader, at + 4, "ICC_PROFILE\0", 12)) {
            // bytes holds the sequence and count bytes plus the data, while iccBytes counts only
            // the data. A length of 1000 gives a body of 998, 986 bytes read and 984 data bytes.
            // Once the total passes kJpegHeadMaxProfile, every chunk is dropped and no profile is
            // returned.
            std::vector<std::uint8_t> bytes(body - 12);
            iccBytes += body - 14;
            if (iccBytes > kJpegHeadMaxProfile) {
                iccTooLarge = true;
                icc.clear();
            } else if (reader.Read(at + 16, bytes.data(), bytes.size())) {
                icc.push_back({bytes[0], bytes[1], {bytes.begin() + 2, bytes.end()}});
            }
        }
        // The next marker follows the two marker bytes and length bytes.
        at += 2 + length;
    }
    reason = "no JPEG frame header among the first segments";
    return false;
}

template <typename TReader>
bool ReadHead(const TReader& reader, TJpegHead& out, std::string* error) {
    // out is reset both before and after the walk, so a failure leaves no partly filled fields.
    out = TJpegHead{};
    const char* reason = "";
    if (Walk(reader, true, out, reason)) return true;
    out = TJpegHead{};
    if (error) *error = std::string("cannot read: ") + reason;
    return false;
}

}  // namespace

bool ReadJpegHead(std::span<const std::uint8_t> file, TJpegHead& out, std::string* error) {
    return ReadHead(TSpanReader{file}, out, error);
}

bool ReadJpegHead(int fd, TJpegHead& out, std::string* error) {
    return ReadHead(TFdReader{fd}, out, error);
}

bool FindExifThumbnail(std::span<const std::uint8_t> tiff, std::size_t& offset,
                       std::size_t& size) noexcept {
    // Looks in the second directory for the JPEGInterchangeFormat (0x0201) and
    // JPEGInterchangeFormatLength (0x0202) tags. Each must have a count of 1 and type SHORT or
    // LONG, or the search fails.
    offset = size = 0;
    // IFD1, after IFD0's entries; every offset is checked against the block
    // before it is read.
    const TTiffBlock block(tiff);
    const std::uint32_t second = block.SecondDirectory();
    if (second == 0) return false;
    const std::size_t count = block.EntriesWithin(second);
    constexpr unsigned kFormatTag = 0x0201, kLengthTag = 0x0202, kShort = 3, kLong = 4;
    std::uint64_t where = 0, length = 0;
    bool haveWhere = false, haveLength = false;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t entry = TTiffBlock::Entry(second, i);
        const unsigned tag = block.U16(entry), type = block.U16(entry + 2);
        if (tag != kFormatTag && tag != kLengthTag) continue;
        if (block.U32(entry + 4) != 1 || (type != kShort && type != kLong)) return false;
        const std::uint32_t value = type == kShort ? block.U16(entry + 8) : block.U32(entry + 8);
        if (tag == kFormatTag) {
            where = value;
            haveWhere = true;
        } else {
            length = value;
            haveLength = true;
        }
    }
    // where must lie past the 8-byte TIFF header. With a 5000-byte block and where 200, a length
    // of 4800 fits but 4801 fails. A length of at least 4 makes the two SOI bytes readable.
    if (!haveWhere || !haveLength || length < 4 || where < 8 || where > tiff.size() ||
        length > tiff.size() - where)
        return false;
    // The thumbnail must itself begin with the JPEG SOI marker. The offset is relative to the TIFF
    // block.
    if (tiff[where] != 0xFF || tiff[where + 1] != 0xD8) return false;
    offset = static_cast<std::size_t>(where);
    size = static_cast<std::size_t>(length);
    return true;
}

bool JpegFrameSize(std::span<const std::uint8_t> jpeg, std::uint32_t& width,
                   std::uint32_t& height) noexcept {
    width = height = 0;
    TJpegHead head;
    const char* reason = "";
    // Because the function is noexcept, any exception from Walk is turned into a false answer.
    try {
        if (!Walk(TSpanReader{jpeg}, false, head, reason)) return false;
    } catch (...) {
        return false;
    }
    width = head.Width;
    height = head.Height;
    return true;
}

}  // namespace pv
