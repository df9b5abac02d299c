/*
 * Finds the marker segments of a JPEG between SOI and the first SOS, and rebuilds the file with a
 * chosen comment. ParseJpegSegments walks the bytes by their length fields and records each
 * segment's marker, offset and size. ReadWholeFile or ReadJpegHeader supply those bytes; Parse
 * keeps them in file_ with the table in segments_, and Compose copies ranges of file_ in a new
 * order, ending with everything from the SOS on. A successful Parse, ParseFile or ParseHeaderFile
 * must come before Compose or WriteFile. A header-only parse sets headerOnly_, and Compose then
 * refuses because the scan bytes were never read.
 */
#include "imaging/file/JpegSegments.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <iterator>

#include "base/AtomicFile.h"
#include "imaging/file/InputFile.h"

namespace pv {
namespace {

constexpr std::uint8_t MarkerSOI = 0xD8;

// 0x01 and 0xD0..0xD9 carry no length field, so the walk cannot step over them and refuses them
// before the first scan.
bool IsStandalone(std::uint8_t m) { return m == 0x01 || (m >= 0xD0 && m <= 0xD9); }

// Big-endian 16-bit length at file[at], which counts its own two bytes; the caller checks that
// both bytes exist.
std::size_t SegmentLength(std::span<const std::uint8_t> file, std::size_t at) {
    return static_cast<std::size_t>(file[at]) << 8 | file[at + 1];
}

// JFIF 1.02, density in dots per inch, 300 x 300, no thumbnail.
constexpr std::uint8_t DefaultJfif[] = {0xFF, 0xE0, 0x00, 0x10, 'J',  'F',  'I',  'F',  0x00,
                                        0x01, 0x02, 0x01, 0x01, 0x2C, 0x01, 0x2C, 0x00, 0x00};

}  // namespace

bool ParseJpegSegments(std::span<const std::uint8_t> file, std::vector<TJpegSegment>& segments) {
    segments.clear();
    if (file.size() < 2 || file[0] != 0xFF || file[1] != MarkerSOI) return false;
    std::size_t pos = 2;
    for (;;) {
        // Each segment must start at 0xFF; any run of further 0xFF bytes is fill and is skipped.
        if (pos >= file.size() || file[pos] != 0xFF) return false;
        while (pos < file.size() && file[pos] == 0xFF) ++pos;
        if (pos >= file.size()) return false;
        const std::uint8_t marker = file[pos++];
        // 0x00 is a stuffed byte, not a marker, and standalone markers have no length, so either
        // breaks the header structure.
        if (marker == 0x00 || IsStandalone(marker)) return false;
        if (file.size() - pos < 2) return false;
        const std::size_t length = SegmentLength(file, pos);
        // The length counts its own two bytes, so a value below 2 is impossible; the bound is
        // written as a subtraction from size so that pos + length cannot wrap.
        if (length < 2 || file.size() - pos < length) return false;
        // Example: FF D8 FF E0 00 10 ...: the marker is read at 3, pos is 4, length is 16, pos
        // becomes 20, and the offset is 20 - 16 - 2 = 2, the APP0's own 0xFF.
        pos += length;
        // Fill bytes belong to no segment: the segment starts at its own 0xFF.
        const std::size_t offset = pos - length - 2;
        segments.push_back({marker, offset, length + 2});
        // The SOS is the last entry; what follows it is entropy-coded data with no segment
        // lengths.
        if (marker == MarkerSOS) return true;
    }
}

// Sizes the buffer from fstat and fills it with one fread; a failed fstat, allocation or short
// read leaves bytes empty and returns false. An empty file succeeds with no bytes, and Parse
// refuses it later.
bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& bytes) {
    bytes.clear();
    std::FILE* f = OpenInputFile(path);
    if (!f) return false;
    struct stat st {};
    bool ok = ::fstat(fileno(f), &st) == 0;
    if (ok) {
        try {
            // resize can throw for a huge size; the exception becomes a false return.
            bytes.resize(static_cast<std::size_t>(st.st_size));
        } catch (...) {
            ok = false;
        }
    }
    if (ok && !bytes.empty()) ok = std::fread(bytes.data(), 1, bytes.size(), f) == bytes.size();
    std::fclose(f);
    if (!ok) bytes.clear();
    return ok;
}

// Mirrors ParseJpegSegments on a stream: it reads the two SOI bytes, then for each segment the
// 0xFF and fill bytes, the marker, the two length bytes and length - 2 payload bytes, so it stops
// right after the SOS payload. Fill bytes are kept in bytes, so the result parses like the start
// of the file.
bool ReadJpegHeader(const std::string& path, std::vector<std::uint8_t>& bytes) {
    bytes.clear();
    std::FILE* f = OpenInputFile(path);
    if (!f) return false;
    // Appends the next n bytes of the file; false at its end.
    const auto take = [&](std::size_t n) {
        const std::size_t had = bytes.size();
        bytes.resize(had + n);
        const std::size_t got = std::fread(bytes.data() + had, 1, n, f);
        bytes.resize(had + got);
        return got == n;
    };
    bool ok = take(2) && bytes[0] == 0xFF && bytes[1] == MarkerSOI;
    while (ok) {
        // A byte other than 0xFF where a marker belongs fails.
        ok = take(1) && bytes.back() == 0xFF;
        while (ok && bytes.back() == 0xFF) ok = take(1);  // fill bytes
        if (!ok) break;
        const std::uint8_t marker = bytes.back();
        if (marker == 0x00 || IsStandalone(marker) || !take(2)) {
            ok = false;
            break;
        }
        // The two bytes just taken are the length field.
        const std::size_t length = SegmentLength(bytes, bytes.size() - 2);
        // length - 2 is the payload; a length of exactly 2 means an empty payload, and take(0)
        // succeeds.
        ok = length >= 2 && take(length - 2);
        if (ok && marker == MarkerSOS) break;
    }
    std::fclose(f);
    if (!ok) bytes.clear();
    return ok;
}

// headerOnly_ is set after Parse, which clears it, so Compose refuses this object until a full
// parse replaces it.
bool TJpegSegments::ParseHeaderFile(const std::string& path) {
    std::vector<std::uint8_t> bytes;
    if (!ReadJpegHeader(path, bytes)) {
        file_.clear();
        segments_.clear();
        parsed_ = headerOnly_ = false;
        error_ = "cannot read " + path;
        return false;
    }
    const bool ok = Parse(std::move(bytes));
    headerOnly_ = ok;
    return ok;
}

bool TJpegSegments::ParseFile(const std::string& path) {
    std::vector<std::uint8_t> bytes;
    if (!ReadWholeFile(path, bytes)) {
        file_.clear();
        segments_.clear();
        parsed_ = false;
        error_ = "cannot read " + path;
        return false;
    }
    return Parse(std::move(bytes));
}

// Takes ownership of the bytes; on failure both file_ and segments_ are cleared, so no offsets
// refer to bytes that are no longer held.
bool TJpegSegments::Parse(std::vector<std::uint8_t> file) {
    headerOnly_ = false;
    file_ = std::move(file);
    parsed_ = ParseJpegSegments(file_, segments_);
    if (!parsed_) {
        file_.clear();
        segments_.clear();
        error_ = "not a well-formed JPEG file";
    }
    return parsed_;
}

// The payload starts 4 bytes into the segment (0xFF, marker, two length bytes); Size is at least 4
// because lengths below 2 are refused. Only the first COM is returned.
std::string TJpegSegments::FileComment() const {
    for (const auto& s : segments_) {
        if (s.Marker == MarkerCOM) {
            const char* text = reinterpret_cast<const char*>(file_.data() + s.Offset + 4);
            return std::string(text, s.Size - 4);
        }
    }
    return {};
}

bool TJpegSegments::Compose(std::vector<std::uint8_t>& out) const {
    out.clear();
    if (!parsed_ || headerOnly_) return false;
    if (newComment_ && newComment_->size() > MaxJpegCommentBytes) return false;

    // The segments that directly follow SOI, each at most once, in this order.
    const TJpegSegment* taken[4] = {};
    const std::uint8_t order[4] = {MarkerAPP0, MarkerAPP1, MarkerAPP13, MarkerCOM};
    std::size_t next = 0;
    // Example: APP0, APP1, DQT, SOS takes app0 and app1 and leaves next = 2; DQT, APP0, SOS takes
    // nothing, next stays 0, and the APP0 is copied later by the loop. SOS matches none of the
    // four, so next never passes it.
    for (int k = 0; k < 4; ++k) {
        if (segments_[next].Marker == order[k]) taken[k] = &segments_[next++];
    }
    const auto [app0, app1, app13, com] = taken;

    // An APP0 or APP1 further on also prevents the default JFIF header, since the loop below
    // copies that segment.
    bool hasJfifOrExif = false;
    for (const auto& s : segments_)
        hasJfifOrExif |= s.Marker == MarkerAPP0 || s.Marker == MarkerAPP1;

    auto append = [&](const TJpegSegment* s) {
        if (s)
            out.insert(out.end(), file_.begin() + s->Offset, file_.begin() + s->Offset + s->Size);
    };
    // Room for the old file, a new COM with its 4-byte prefix, and a possible default JFIF header.
    out.reserve(file_.size() + (newComment_ ? newComment_->size() + 4 : 0) + sizeof DefaultJfif);
    out.push_back(0xFF);
    out.push_back(MarkerSOI);
    // When both APP0 and APP1 follow SOI, only APP1 is written and the APP0 is dropped.
    if (app1 || app0) {
        append(app1 ? app1 : app0);
    } else if (!hasJfifOrExif) {
        out.insert(out.end(), std::begin(DefaultJfif), std::end(DefaultJfif));
    }
    append(app13);
    // With no comment set, the first COM keeps its slot and later ones are copied by the loop.
    // With an empty comment, no COM is written and the loop skips every other COM, removing them
    // all.
    if (!newComment_) {
        append(com);
    } else if (!newComment_->empty()) {
        AppendJpegSegment(out, MarkerCOM, nullptr, 0,
                          reinterpret_cast<const std::uint8_t*>(newComment_->data()),
                          newComment_->size());
    }
    // i + 1 < size stops before the SOS, which is written with the compressed data below. Copies
    // start at each segment's own 0xFF, so fill bytes between segments are not carried over.
    for (std::size_t i = next; i + 1 < segments_.size(); ++i) {
        if (newComment_ && segments_[i].Marker == MarkerCOM) continue;
        append(&segments_[i]);
    }
    out.insert(out.end(), file_.begin() + segments_.back().Offset, file_.end());
    return true;
}

bool TJpegSegments::WriteFile(const std::string& path) {
    std::vector<std::uint8_t> bytes;
    if (!Compose(bytes)) {
        error_ = parsed_ ? "comment longer than 65533 bytes" : "no JPEG file parsed";
        return false;
    }
    // The atomic replace writes its failure reason into error_.
    return ReplaceFileAtomically(path, bytes, &error_);
}

}  // namespace pv
