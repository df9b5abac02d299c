/*
 * Rebuilds a JPEG's APP13 resource block so that the IPTC record is the only resource left,
 * optionally without the datasets that name a place. RewriteImageResources strips the signature
 * from each matching segment and joins the rest into one byte run. It then walks the 8BIM
 * resources in that run and passes resource 0x0404 through StripIptcLocation when places must go.
 * The record is written back under an empty name, and the result is cut into segments with the
 * signature put back on each.
 */
#include "imaging/file/ImageResources.h"

#include <algorithm>
#include <cstring>
#include <span>

namespace pv {
namespace {

// The largest payload one JPEG segment carries: its two-byte length field counts its own two
// bytes, so 65535 - 2.
constexpr std::size_t MaxSegmentPayload = 65533;
constexpr char IptcHeader[] = "Photoshop 3.0";  // and its terminating zero

std::uint32_t BigEndian32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

void Warn(std::vector<std::string>* warnings, std::string text) {
    if (warnings) warnings->push_back(std::move(text));
}

// The IPTC datasets that name a place: content location code and name, city,
// sub-location, province or state, country code and name (record 2).
bool IptcNamesLocation(std::uint8_t record, std::uint8_t dataset) {
    return record == 2 && (dataset == 26 || dataset == 27 || dataset == 90 || dataset == 92 ||
                           dataset == 95 || dataset == 100 || dataset == 101);
}

// The IPTC record without the datasets that name a place; false when the
// record is damaged.
bool StripIptcLocation(std::span<const std::uint8_t> record, std::vector<std::uint8_t>& out) {
    // Each IPTC dataset is 0x1C, the record number, the dataset number and a big-endian two-byte
    // length, followed by that many bytes.
    std::size_t at = 0;
    while (at < record.size()) {
        if (record[at] != 0x1C) {
            // Padding after the last dataset.
            if (std::all_of(record.begin() + static_cast<std::ptrdiff_t>(at), record.end(),
                            [](std::uint8_t b) { return b == 0; }))
                return true;
            return false;
        }
        // Fewer than 5 bytes left cannot hold a dataset header.
        if (record.size() - at < 5) return false;
        std::size_t length = std::size_t{record[at + 3]} << 8 | record[at + 4];
        std::size_t header = 5;
        // Example: length bytes 0x80 0x02 mean the next two bytes hold the real length, and the
        // header grows from 5 to 7 bytes; 0x8000 or more than four digits is rejected.
        if (length & 0x8000) {
            // An extended dataset: the next (length & 0x7FFF) bytes give its length.
            const std::size_t digits = length & 0x7FFF;
            if (digits == 0 || digits > 4 || record.size() - at - 5 < digits) return false;
            length = 0;
            for (std::size_t i = 0; i < digits; ++i) length = length << 8 | record[at + 5 + i];
            header += digits;
        }
        // The body must lie inside the record; at + header <= size already holds, so the
        // subtraction cannot wrap.
        if (record.size() - at - header < length) return false;
        // A kept dataset is copied whole, header included, in its original order.
        if (!IptcNamesLocation(record[at + 1], record[at + 2]))
            out.insert(out.end(), record.begin() + static_cast<std::ptrdiff_t>(at),
                       record.begin() + static_cast<std::ptrdiff_t>(at + header + length));
        at += header + length;
    }
    return true;
}

}  // namespace

std::vector<std::vector<std::uint8_t>> RewriteImageResources(
    const std::vector<std::vector<std::uint8_t>>& segments, bool stripPlaces,
    std::vector<std::string>* warnings) {
    // 13 characters plus the terminating zero: 14 bytes.
    constexpr std::size_t kHeaderSize = sizeof IptcHeader;  // and its zero
    std::vector<std::uint8_t> resources;
    for (const auto& segment : segments) {
        // Segments that are too short or lack the signature are ignored; the rest are joined in
        // order, because one large block can span several segments.
        if (segment.size() < kHeaderSize ||
            std::memcmp(segment.data(), IptcHeader, kHeaderSize) != 0)
            continue;
        resources.insert(resources.end(), segment.begin() + kHeaderSize, segment.end());
    }
    std::vector<std::uint8_t> kept;
    bool damaged = false;
    for (std::size_t at = 0; at < resources.size();) {
        // "8BIM", the resource's number, its name (a length byte and the
        // name, padded to an even size), the data's size, the data padded to
        // an even size.
        if (resources.size() - at < 12 || std::memcmp(&resources[at], "8BIM", 4) != 0) {
            damaged = true;
            break;
        }
        const unsigned id = unsigned{resources[at + 4]} << 8 | resources[at + 5];
        // Example: name length 0 gives 1 byte, padded to 2; name length 4 gives 5, padded to 6.
        std::size_t nameSize = 1 + std::size_t{resources[at + 6]};
        nameSize += nameSize & 1;
        if (resources.size() - at - 6 < nameSize + 4) {
            damaged = true;
            break;
        }
        const std::size_t sizeAt = at + 6 + nameSize;
        const std::size_t size = BigEndian32(&resources[sizeAt]);
        if (resources.size() - sizeAt - 4 < size) {
            damaged = true;
            break;
        }
        const std::span<const std::uint8_t> data(&resources[sizeAt + 4], size);
        // Resource 0x0404 is the only one carried over; every other resource is dropped.
        if (id == 0x0404) {
            std::vector<std::uint8_t> record;
            if (!stripPlaces) {
                record.assign(data.begin(), data.end());
            } else if (!StripIptcLocation(data, record)) {
                Warn(warnings, "IPTC record damaged: left out");
                record.clear();
            }
            // An empty record, either empty in the source or with every dataset stripped, writes
            // no resource.
            if (!record.empty()) {
                const std::uint8_t head[] = {'8', 'B', 'I', 'M', 0x04, 0x04, 0, 0};
                kept.insert(kept.end(), head, head + sizeof head);
                for (int shift = 24; shift >= 0; shift -= 8)
                    kept.push_back(static_cast<std::uint8_t>(record.size() >> shift));
                kept.insert(kept.end(), record.begin(), record.end());
                // The declared size stays the unpadded length; only the pad byte is added.
                if (record.size() & 1) kept.push_back(0);
            }
        }
        at = sizeAt + 4 + size + (size & 1);
        // The clamp covers a last resource whose pad byte is missing, so the loop ends instead of
        // reading past the run.
        at = std::min(at, resources.size());
    }
    // Resources read before the damage still contribute their IPTC record.
    if (damaged) Warn(warnings, "image resource block (APP13) damaged: IPTC kept as far as read");
    std::vector<std::vector<std::uint8_t>> out;
    // 65533 - 14 = 65519 resource bytes per segment. For example, 70000 kept bytes give two
    // segments carrying 65519 and 4481 bytes, each after the signature. Nothing kept gives an
    // empty result.
    constexpr std::size_t kMostPerSegment = MaxSegmentPayload - kHeaderSize;
    for (std::size_t at = 0; at < kept.size(); at += kMostPerSegment) {
        std::vector<std::uint8_t> segment(IptcHeader, IptcHeader + kHeaderSize);
        const std::size_t n = std::min(kMostPerSegment, kept.size() - at);
        segment.insert(segment.end(), kept.begin() + static_cast<std::ptrdiff_t>(at),
                       kept.begin() + static_cast<std::ptrdiff_t>(at + n));
        out.push_back(std::move(segment));
    }
    return out;
}

}  // namespace pv
