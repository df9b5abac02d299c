/*
 * Writes and reads the fields of a metadata job. Each field is a 4-byte little-endian tag, an
 * 8-byte little-endian length stored as two 32-bit halves, then that many bytes. TWireWriter
 * appends fields to its own buffer; TWireReader walks a span one field at a time and stops for
 * good once the rest cannot be a whole field. ReadParams unpacks the 14-byte Params field that
 * AddParams builds.
 */
#include "imaging/file/MetadataWire.h"

#include <cstring>

namespace pv::wire {

namespace {

// The tag and the two 32-bit halves of the length: 4 + 4 + 4 bytes before every value.
constexpr std::size_t kFieldHeader = 12;

void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    // Lowest byte first: 0x01020304 goes out as 04 03 02 01.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::uint32_t Get32(const std::uint8_t* p) noexcept {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

}  // namespace

void TWireWriter::Add(TTag tag, std::span<const std::uint8_t> bytes) {
    Put32(bytes_, static_cast<std::uint32_t>(tag));
    const std::uint64_t size = bytes.size();
    Put32(bytes_, static_cast<std::uint32_t>(size));
    // Low half first, then high half, which Next joins again as low | high << 32.
    Put32(bytes_, static_cast<std::uint32_t>(size >> 32));
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
}

void TWireWriter::Add(TTag tag, const std::string& text) {
    Add(tag, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

void TWireWriter::AddByte(TTag tag, std::uint8_t value) { Add(tag, {&value, 1}); }

void TWireWriter::AddParams(const TWriteParams& params) {
    std::vector<std::uint8_t> value;
    Put32(value, params.Orientation);
    Put32(value, params.Width);
    Put32(value, params.Height);
    value.push_back(params.StripGps ? 1 : 0);
    value.push_back(static_cast<std::uint8_t>(params.Form));
    Add(TTag::Params, value);
}

bool TWireReader::Next(TTag& tag, std::span<const std::uint8_t>& value) noexcept {
    // Once damaged_ is set, every later call returns false at once, so reading never resumes
    // partway into a message.
    if (at_ == bytes_.size() || damaged_) return false;
    const std::size_t left = bytes_.size() - at_;
    if (left < kFieldHeader) {
        damaged_ = true;
        return false;
    }
    const std::uint8_t* p = bytes_.data() + at_;
    const std::uint64_t size = std::uint64_t{Get32(p + 4)} | std::uint64_t{Get32(p + 8)} << 32;
    // Compared with what is left after the header rather than added to at_, so a length near 2^64
    // cannot wrap round and pass; left is at least 12 here, so the subtraction cannot wrap either.
    if (size > left - kFieldHeader) {
        damaged_ = true;
        return false;
    }
    tag = static_cast<TTag>(Get32(p));
    value = bytes_.subspan(at_ + kFieldHeader, static_cast<std::size_t>(size));
    at_ += kFieldHeader + static_cast<std::size_t>(size);
    return true;
}

bool ReadParams(std::span<const std::uint8_t> value, TWriteParams& params) noexcept {
    // 4 + 4 + 4 + 1 + 1 = 14 bytes; a form byte above 1 is no TXmpForm, while any nonzero strip
    // byte reads as true.
    if (value.size() != 14 || value[13] > 1) return false;
    params.Orientation = Get32(value.data());
    params.Width = Get32(value.data() + 4);
    params.Height = Get32(value.data() + 8);
    params.StripGps = value[12] != 0;
    params.Form = static_cast<TXmpForm>(value[13]);
    return true;
}

}  // namespace pv::wire
