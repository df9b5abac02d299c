// The bytes of a metadata job: what the program hands the decoder's confined
// child when a JPEG's EXIF and XMP blocks are to be read, or a written file's
// blocks built, and what the child hands back. A message is a list of fields,
// each a tag (4 bytes), a length (8 bytes, little-endian) and that many bytes.
// Both sides read every message with TWireReader, which never reads past the
// bytes given and refuses a field that says it is longer than what is left.
// No metadata is parsed here: the blocks travel as opaque bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace pv::wire {

// What the child is asked to do.
enum class TJobKind : std::uint32_t {
    ReadJpeg = 1,     // a JPEG's EXIF and XMP segments: the facts the program keeps
    WriteBlocks = 2,  // the EXIF and XMP blocks of a written file
};

enum class TTag : std::uint32_t {
    // ReadJpeg, in: the EXIF block (TIFF structure), the main XMP packet, the
    // payload of each extended-XMP segment (header included), in file order.
    Exif = 1,
    Xmp = 2,
    XmpChunk = 3,
    // ReadJpeg, out.
    ExifValid = 10,    // 1 byte: 1 the EXIF block reads, 0 it is dropped
    Orientation = 11,  // 1 byte: 1..8
    XmpExtended = 12,  // the extended packet joined and checked; absent: none
    Warning = 13,      // one text each
    // WriteBlocks, in: Exif, Xmp and XmpExtended as above, then these.
    Params = 20,  // orientation, width, height (4 bytes each), strip GPS, form (1 byte each)
    Thumbnail = 21,
    // WriteBlocks, out.
    WrittenExif = 30,  // the TIFF block, without the "Exif" header
    XmpSegments = 31,  // form JpegSegments: the APP1 segments, markers included
    XmpPacket = 32,    // form Packet: the one packet
    XmpWarning = 33,   // a warning about the XMP packet (ExifWarning: Warning)
};

// How a written file takes the XMP packet.
enum class TXmpForm : std::uint8_t {
    JpegSegments = 0,  // one segment, or a main packet and extended chunks
    Packet = 1,        // one packet, whatever its size
};

struct TWriteParams {
    std::uint32_t Orientation = 1;
    std::uint32_t Width = 0;
    std::uint32_t Height = 0;
    bool StripGps = false;
    TXmpForm Form = TXmpForm::JpegSegments;
};

// The most a job's input and its output may hold: the largest blocks a JPEG
// carries (EXIF and the main XMP packet of one segment each, 16 MiB of
// extended XMP in chunks) and a thumbnail, with room to spare.
constexpr std::uint64_t kMaxJobInput = 48ull << 20;
constexpr std::uint64_t kMaxJobOutput = 48ull << 20;
// The most warnings one answer gives, and the longest.
constexpr std::size_t kMaxWarnings = 64;
constexpr std::size_t kMaxWarningBytes = 512;

class TWireWriter {
public:
    void Add(TTag tag, std::span<const std::uint8_t> bytes);
    void Add(TTag tag, const std::string& text);
    void AddByte(TTag tag, std::uint8_t value);
    void AddParams(const TWriteParams& params);
    const std::vector<std::uint8_t>& Bytes() const noexcept { return bytes_; }
    std::vector<std::uint8_t> Take() noexcept { return std::move(bytes_); }

private:
    std::vector<std::uint8_t> bytes_;
};

class TWireReader {
public:
    explicit TWireReader(std::span<const std::uint8_t> bytes) noexcept : bytes_(bytes) {}
    // The next field; false at the end, or when the rest is not a whole
    // field (then Damaged() tells so).
    bool Next(TTag& tag, std::span<const std::uint8_t>& value) noexcept;
    bool Damaged() const noexcept { return damaged_; }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
    bool damaged_ = false;
};

// Reads the parameters of a written file; false when the field is not one.
bool ReadParams(std::span<const std::uint8_t> value, TWriteParams& params) noexcept;

}  // namespace pv::wire
