// The marker segments of a JPEG file and its comment (COM) segment.
//
// Only the part from the start-of-image marker (SOI) to the first
// start-of-scan segment (SOS) is parsed; the compressed data after it is never
// decoded and is carried along byte for byte when the file is rewritten.
// Parsing is strict: a missing SOI, a byte other than 0xFF where a marker
// belongs, SOI/EOI/RSTn before the first scan, a length below 2 or running past
// the end, or no SOS at all makes it fail, so that a file of doubtful
// structure is never rewritten.
//
// Comment bytes are kept as they are (no code-page conversion, no
// terminator). One COM segment holds at most MaxJpegCommentBytes bytes.
// Objects are independent; one object belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace pv {

inline constexpr std::size_t MaxJpegCommentBytes = 65533;

inline constexpr std::uint8_t MarkerAPP0 = 0xE0;
inline constexpr std::uint8_t MarkerAPP1 = 0xE1;
inline constexpr std::uint8_t MarkerAPP13 = 0xED;
inline constexpr std::uint8_t MarkerCOM = 0xFE;
inline constexpr std::uint8_t MarkerSOS = 0xDA;

// Appends a segment: 0xFF, the marker, its length (big-endian, counting
// itself), the header bytes, then the body. The caller keeps the total within
// a segment's 65,535 bytes.
inline void AppendJpegSegment(std::vector<std::uint8_t>& out, std::uint8_t marker,
                              const void* header, std::size_t headerSize, const std::uint8_t* body,
                              std::size_t bodySize) {
    const std::size_t length = 2 + headerSize + bodySize;
    out.push_back(0xFF);
    out.push_back(marker);
    out.push_back(static_cast<std::uint8_t>(length >> 8));
    out.push_back(static_cast<std::uint8_t>(length));
    const auto* h = static_cast<const std::uint8_t*>(header);
    out.insert(out.end(), h, h + headerSize);
    out.insert(out.end(), body, body + bodySize);
}

struct TJpegSegment {
    std::uint8_t Marker = 0;  // the byte after 0xFF: 0xE0 for APP0, 0xFE for COM...
    std::size_t Offset = 0;   // file offset of the segment's 0xFF byte
    std::size_t Size = 0;     // marker, length field and payload: length + 2
};

// Segments from the one after SOI up to the first SOS, which is the last
// entry. Fill bytes (extra 0xFF before a marker) are allowed and skipped.
bool ParseJpegSegments(std::span<const std::uint8_t> file, std::vector<TJpegSegment>& segments);

// A file's segments and the comment to write into it.
class TJpegSegments {
public:
    // Reads and parses the file, replacing what was held. False when the file
    // cannot be read or is not a clean JPEG; nothing is held then.
    bool ParseFile(const std::string& path);
    bool Parse(std::vector<std::uint8_t> file);
    // Reads the file only up to the end of its first SOS segment and parses
    // that: enough for the comment, not for Compose (which then fails).
    bool ParseHeaderFile(const std::string& path);
    bool Parsed() const noexcept { return parsed_; }

    // The text of the file's first COM segment; empty when it has none.
    std::string FileComment() const;

    // The comment the rewritten file gets, replacing every COM segment before
    // the first scan. Not set: the file's own comment stays where it is.
    void SetComment(std::string text) { newComment_ = std::move(text); }
    void ClearComment() noexcept { newComment_.reset(); }

    // The rewritten file, in this order: SOI; the APP1 segment that directly
    // follows SOI (after an optional APP0), else that APP0, else (when the
    // file has neither APP0 nor APP1) a JFIF 1.02 header of 300 x 300 dpi;
    // the APP13 segment that directly follows them; the comment; then every
    // other segment and the compressed data unchanged. False when nothing is
    // parsed (or only the header) or the comment is longer than
    // MaxJpegCommentBytes.
    bool Compose(std::vector<std::uint8_t>& out) const;

    // Compose, then replace the file at path atomically. False, with the
    // reason in LastError(), leaves the file untouched.
    bool WriteFile(const std::string& path);

    const std::string& LastError() const noexcept { return error_; }

private:
    std::vector<std::uint8_t> file_;
    std::vector<TJpegSegment> segments_;
    std::optional<std::string> newComment_;
    bool parsed_ = false;
    bool headerOnly_ = false;
    std::string error_;
};

// Reads a whole file; false when it cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& bytes);

// Reads a JPEG file from SOI to the end of its first SOS segment, following
// the segment lengths, and not a byte further; false when the file cannot be
// read or its structure breaks before the first scan.
bool ReadJpegHeader(const std::string& path, std::vector<std::uint8_t>& bytes);

}  // namespace pv
