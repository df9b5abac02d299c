#include "imaging/file/decoder/MetadataJobs.h"

#include <openssl/evp.h>
#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "imaging/file/JpegCodec.h"
#include "imaging/file/Metadata.h"
#include "imaging/file/XmpScan.h"

namespace pv::decoder {
namespace {

constexpr std::size_t MaxSegmentPayload = 65533;

constexpr std::size_t ExifHeaderSize = 6;
constexpr char XmpHeader[] = "http://ns.adobe.com/xap/1.0/";  // and its terminating zero
constexpr std::size_t XmpHeaderSize = sizeof XmpHeader;
// Extended XMP: the header and its zero, the digest of the extended packet
// as 32 hexadecimal digits, its full length and this chunk's offset.
constexpr char XmpExtensionHeader[] = "http://ns.adobe.com/xmp/extension/";
constexpr std::size_t XmpExtensionHeaderSize = sizeof XmpExtensionHeader;
constexpr std::size_t XmpGuidSize = 32;
constexpr std::size_t XmpChunkHeaderSize = XmpExtensionHeaderSize + XmpGuidSize + 8;
constexpr std::size_t MaxXmpChunk = MaxSegmentPayload - XmpChunkHeaderSize;
// The most extended XMP read from a file.
constexpr std::uint32_t MaxExtendedXmp = 16u << 20;
constexpr char HasExtendedXmpKey[] = "Xmp.xmpNote.HasExtendedXMP";
// The most properties (every node of every structure and array counts) an XMP
// packet may have to be written: the packet of 4 MiB the decoder hands back
// holds some tens of thousands at most.
constexpr long MaxXmpProperties = 1L << 16;
// The photo's own thumbnail, made from the source as it was.
constexpr char XmpThumbnailsKey[] = "Xmp.xmp.Thumbnails";

// The XMP toolkit under exiv2 is not thread-safe: every use goes through this.
std::mutex gXmpLock;

void EnsureExiv2() {
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        std::lock_guard guard(gXmpLock);
        Exiv2::XmpParser::initialize();
        // The namespace that names extended XMP; exiv2 does not know it.
        try {
            Exiv2::XmpProperties::ns("xmpNote");
        } catch (...) {
            Exiv2::XmpProperties::registerNs("http://ns.adobe.com/xmp/note/", "xmpNote");
        }
    });
}

bool StartsWith(const std::uint8_t* data, std::size_t size, const char* header, std::size_t n) {
    return size >= n && std::memcmp(data, header, n) == 0;
}

std::uint32_t BigEndian32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// Decodes a TIFF-structured block; false when exiv2 finds nothing in it.
bool DecodeExif(std::span<const std::uint8_t> tiff, Exiv2::ExifData& data,
                Exiv2::ByteOrder& order) noexcept {
    if (tiff.empty() || tiff.size() > 0xFFFFFFFFu) return false;
    try {
        EnsureExiv2();
        order =
            Exiv2::ExifParser::decode(data, tiff.data(), static_cast<std::uint32_t>(tiff.size()));
        return !data.empty();
    } catch (...) {
        data.clear();
        return false;
    }
}

// The orientation tag's value, 0 when absent, -1 when out of range.
long OrientationTag(const Exiv2::ExifData& data) {
    const auto it = data.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
    if (it == data.end() || it->count() == 0) return 0;
    const long value = it->toLong();
    return value >= 1 && value <= 8 ? value : -1;
}

void Warn(std::vector<std::string>* warnings, std::string text) {
    if (warnings) warnings->push_back(std::move(text));
}

bool ContainsNoCase(std::string_view text, std::string_view word) {
    return std::search(text.begin(), text.end(), word.begin(), word.end(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == b;
           }) != text.end();
}

// Whether an XMP property's path names a place at any depth: every name in
// it ("Xmp.iptcExt.LocationShown[1]/Iptc4xmpExt:City") is looked at, so that
// a maker's own namespace (a drone's GpsLatitude, AbsoluteAltitude) goes as
// well as the standard ones. Names that say GPS, location, latitude, longitude
// or altitude go, and the address fields: city, state, province, country,
// country code, world region.
bool XmpNamesLocation(std::string_view key) {
    static constexpr std::string_view kWords[] = {"gps", "location", "latitude", "longitude",
                                                  "altitude"};
    static constexpr std::string_view kAddress[] = {
        "city", "state", "provincestate", "country", "countrycode", "countryname", "worldregion"};
    if (key.rfind("Xmp.", 0) == 0) key.remove_prefix(4);
    while (!key.empty()) {
        const std::size_t end = std::min(key.size(), key.find_first_of("/["));
        std::string_view name = key.substr(0, end);
        // "iptcExt.LocationCreated" for the first, "Iptc4xmpExt:City" after.
        if (const std::size_t colon = name.find_last_of(".:"); colon != std::string_view::npos)
            name.remove_prefix(colon + 1);
        if (const std::size_t question = name.find('?'); question != std::string_view::npos)
            name = name.substr(0, question);
        for (const std::string_view word : kWords)
            if (ContainsNoCase(name, word)) return true;
        for (const std::string_view address : kAddress)
            if (name.size() == address.size() && ContainsNoCase(name, address)) return true;
        key.remove_prefix(end);
        // Past "]" and "/", or a qualifier's "/?".
        key.remove_prefix(std::min(key.size(), key.find_first_not_of("/[]0123456789?")));
    }
    return false;
}

std::vector<std::uint8_t> RewriteExif(const TImageMetadata& m, const TMetadataPolicy& policy,
                                      int width, int height, std::vector<std::string>* warnings,
                                      std::span<const std::uint8_t> thumbnail) {
    try {
        Exiv2::ExifData data;
        Exiv2::ByteOrder order = Exiv2::invalidByteOrder;
        if (!DecodeExif(m.Exif, data, order)) {
            Warn(warnings, "EXIF block unreadable: left out");
            return {};
        }
        const bool hadThumbnail = Exiv2::ExifThumbC(data).copy().size_ > 0;
        Exiv2::ExifThumb(data).erase();
        Exiv2::ExifData withoutThumbnail;
        if (hadThumbnail && !thumbnail.empty()) {
            withoutThumbnail = data;
            Exiv2::ExifThumb(data).setJpegThumbnail(thumbnail.data(),
                                                    static_cast<long>(thumbnail.size()));
        }
        if (policy.StripGps) {
            for (auto it = data.begin(); it != data.end();) {
                if (it->groupName() == "GPSInfo" || it->key() == "Exif.Image.GPSTag") {
                    it = data.erase(it);
                } else {
                    ++it;
                }
            }
        }
        data["Exif.Image.Orientation"] = static_cast<std::uint16_t>(m.Orientation);
        if (data.findKey(Exiv2::ExifKey("Exif.Photo.PixelXDimension")) != data.end())
            data["Exif.Photo.PixelXDimension"] = static_cast<std::uint32_t>(width);
        if (data.findKey(Exiv2::ExifKey("Exif.Photo.PixelYDimension")) != data.end())
            data["Exif.Photo.PixelYDimension"] = static_cast<std::uint32_t>(height);
        Exiv2::Blob blob;
        Exiv2::ExifParser::encode(
            blob, order == Exiv2::invalidByteOrder ? Exiv2::littleEndian : order, data);
        if (blob.empty()) {
            Warn(warnings, "EXIF block cannot be written: left out");
            return {};
        }
        // exiv2 leaves out the largest tags when the block would not fit a
        // segment: say so.
        Exiv2::ExifData written;
        Exiv2::ExifParser::decode(written, blob.data(), static_cast<std::uint32_t>(blob.size()));
        if (written.count() < data.count()) {
            Warn(warnings, std::to_string(data.count() - written.count()) +
                               " EXIF tags too large for a JPEG segment: left out");
        }
        if (blob.size() + ExifHeaderSize > MaxSegmentPayload && !withoutThumbnail.empty()) {
            // The remade thumbnail is what does not fit: the block goes without it.
            Warn(warnings, "EXIF thumbnail does not fit a JPEG segment: left out");
            blob.clear();
            Exiv2::ExifParser::encode(
                blob, order == Exiv2::invalidByteOrder ? Exiv2::littleEndian : order,
                withoutThumbnail);
        }
        if (blob.size() + ExifHeaderSize > MaxSegmentPayload) {
            Warn(warnings, "EXIF block larger than a JPEG segment holds (" +
                               std::to_string(blob.size()) + " bytes): left out");
            return {};
        }
        return blob;
    } catch (...) {
        Warn(warnings, "EXIF block unreadable: left out");
        return {};
    }
}

// Encodes under the toolkit's lock, held for this one call.
bool EncodeXmp(std::string& out, const Exiv2::XmpData& data, std::uint16_t flags) {
    try {
        std::lock_guard guard(gXmpLock);
        return Exiv2::XmpParser::encode(out, data, flags) == 0;
    } catch (...) {
        return false;
    }
}

// The source's XMP (its extended packet joined again) with the corrections
// of a written file, in `data`; false with a warning when it cannot be
// written. The toolkit's lock is taken for the decoding alone.
bool RewriteXmpData(const TImageMetadata& m, const TMetadataPolicy& policy, int width, int height,
                    std::vector<std::string>* warnings, Exiv2::XmpData& data) {
    try {
        const std::string packet(m.Xmp.begin(), m.Xmp.end());
        const std::string more(m.XmpExtended.begin(), m.XmpExtended.end());
        // The extended packet's properties join the main one's: measured
        // together, as the toolkit will hold them.
        const TXmpScan scan = ScanXmp(more.empty() ? packet : packet + more);
        if (!XmpWithinBounds(scan)) {
            Warn(warnings, "XMP packet has too many properties (" + std::to_string(scan.Nodes) +
                               "): left out");
            return false;
        }
        EnsureExiv2();
        std::unique_lock guard(gXmpLock);
        if (Exiv2::XmpParser::decode(data, packet) != 0 || data.empty()) {
            Warn(warnings, "XMP packet is not readable XML: left out");
            return false;
        }
        if (const auto note = data.findKey(Exiv2::XmpKey(HasExtendedXmpKey)); note != data.end())
            data.erase(note);
        if (!m.XmpExtended.empty()) {
            // What did not fit the source's main packet joins it again.
            Exiv2::XmpData extended;
            if (Exiv2::XmpParser::decode(extended, more) == 0) {
                std::unordered_set<std::string> present;
                for (const auto& datum : data) present.insert(datum.key());
                for (const auto& datum : extended)
                    if (datum.key() != HasExtendedXmpKey && present.insert(datum.key()).second)
                        data.add(datum);
            } else {
                Warn(warnings, "extended XMP is not readable XML: left out");
            }
        }
        guard.unlock();
        if (data.count() > MaxXmpProperties) {
            Warn(warnings, "XMP packet has too many properties (" + std::to_string(data.count()) +
                               "): left out");
            return false;
        }
        // One pass: erasing one by one from the middle would be quadratic.
        const auto dropped = std::remove_if(data.begin(), data.end(), [&](const auto& datum) {
            const std::string& key = datum.key();
            return key.rfind(XmpThumbnailsKey, 0) == 0 ||
                   (policy.StripGps && XmpNamesLocation(key));
        });
        const auto keep = static_cast<long>(dropped - data.begin());
        while (data.count() > keep) data.erase(data.end() - 1);
        if (data.findKey(Exiv2::XmpKey("Xmp.tiff.Orientation")) != data.end())
            data["Xmp.tiff.Orientation"] = std::to_string(m.Orientation);
        if (data.findKey(Exiv2::XmpKey("Xmp.exif.PixelXDimension")) != data.end())
            data["Xmp.exif.PixelXDimension"] = std::to_string(width);
        if (data.findKey(Exiv2::XmpKey("Xmp.exif.PixelYDimension")) != data.end())
            data["Xmp.exif.PixelYDimension"] = std::to_string(height);
        return !data.empty();
    } catch (...) {
        data.clear();
        Warn(warnings, "XMP packet is not readable XML: left out");
        return false;
    }
}

std::string RewriteXmp(const TImageMetadata& m, const TMetadataPolicy& policy, int width,
                       int height, std::vector<std::string>* warnings) {
    Exiv2::XmpData data;
    if (!RewriteXmpData(m, policy, width, height, warnings, data)) return {};
    std::string out;
    if (!EncodeXmp(out, data, Exiv2::XmpParser::useCompactFormat)) {
        Warn(warnings, "XMP packet cannot be written: left out");
        return {};
    }
    return out;
}

// The top-level property a key belongs to: "Xmp.xmpMM.History[2]/stEvt:when"
// belongs to "Xmp.xmpMM.History".
std::string TopProperty(const std::string& key) { return key.substr(0, key.find_first_of("[/")); }

std::string Md5Hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_md5(), nullptr) != 1 ||
        size != 16)
        return {};
    static const char kHex[] = "0123456789ABCDEF";
    std::string hex;
    for (unsigned i = 0; i < size; ++i) {
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 15];
    }
    return hex;
}

// Splits a packet too large for one segment: the largest top-level
// properties move to the extended packet until the main one fits. The sizes
// are estimated once, the properties to move are chosen from the estimate,
// and each packet is encoded once; only when the estimate proves short are
// more moved, each time at least twice what was missing, so that a few
// rounds always end it. The toolkit's lock is taken for each encoding alone.
// `packetSize` is what the whole packet measures, or an estimate of it. True
// with an empty `extended` when the packet fits as one; false when even the
// main packet alone cannot be made to fit, or when the packet has more
// properties than MaxXmpProperties.
bool SplitXmp(const Exiv2::XmpData& all, std::size_t packetSize, std::string& main,
              std::string& extended, std::string& guid) {
    if (all.empty() || all.count() > MaxXmpProperties) return false;
    // The top-level properties in order, each with its estimated size.
    struct TProperty {
        std::size_t Size = 0;
        bool Moved = false;
    };
    std::vector<TProperty> properties;
    std::vector<std::size_t> owner;  // the property of each datum
    owner.reserve(all.count());
    std::unordered_map<std::string, std::size_t> index;
    std::size_t estimate = 0;
    for (const auto& datum : all) {
        const std::string& key = datum.key();
        const auto [it, added] = index.try_emplace(TopProperty(key), properties.size());
        if (added) properties.emplace_back();
        // The name twice (opening and closing tags), the value, the markup.
        const std::size_t size = 2 * key.size() + datum.size() + 16;
        properties[it->second].Size += size;
        estimate += size;
        owner.push_back(it->second);
    }
    std::vector<std::size_t> largest(properties.size());
    for (std::size_t i = 0; i < largest.size(); ++i) largest[i] = i;
    std::stable_sort(largest.begin(), largest.end(), [&](std::size_t a, std::size_t b) {
        return properties[a].Size > properties[b].Size;
    });
    // The estimate scaled to the packet's real size; the main packet aims at
    // three quarters of a segment, leaving room for the note that names the
    // extended packet and for the estimate's error.
    const double scale = static_cast<double>(packetSize) / static_cast<double>(estimate);
    const double budget = static_cast<double>(MaxSegmentPayload - XmpHeaderSize);
    double kept = static_cast<double>(estimate) * scale;
    double aim = budget * 0.75;
    std::size_t next = 0;
    for (int round = 0;; ++round) {
        while (kept > aim && next < largest.size()) {
            TProperty& property = properties[largest[next++]];
            property.Moved = true;
            kept -= static_cast<double>(property.Size) * scale;
        }
        Exiv2::XmpData mainData, extendedData;
        std::size_t i = 0;
        for (const auto& datum : all)
            (properties[owner[i++]].Moved ? extendedData : mainData).add(datum);
        if (extendedData.empty()) {
            // It fits as it is, once rewritten: no extended packet.
            extended.clear();
            if (!EncodeXmp(main, mainData, Exiv2::XmpParser::useCompactFormat)) return false;
            if (main.size() + XmpHeaderSize <= MaxSegmentPayload) return true;
            aim = std::min(aim, kept - 1.0);
            continue;
        }
        if (!EncodeXmp(extended, extendedData,
                       Exiv2::XmpParser::useCompactFormat | Exiv2::XmpParser::omitPacketWrapper))
            return false;
        guid = Md5Hex(extended);
        if (guid.size() != XmpGuidSize) return false;
        mainData[HasExtendedXmpKey] = guid;
        if (!EncodeXmp(main, mainData, Exiv2::XmpParser::useCompactFormat)) return false;
        if (main.size() + XmpHeaderSize <= MaxSegmentPayload) return true;
        if (next >= largest.size() || round >= 16) return false;
        // Short by this much: aim lower by twice as much.
        aim -= 2.0 * static_cast<double>(main.size() + XmpHeaderSize - MaxSegmentPayload);
        aim = std::min(aim, kept - 1.0);
    }
}

// The XMP segments: the main packet, then the extended one in chunks.
// The source's XMP rewritten, as one packet when it fits a segment, else
// split. A source far larger than a segment is split straight away, without
// encoding the whole packet first.
void AppendXmp(std::vector<std::uint8_t>& out, const TImageMetadata& m,
               const TMetadataPolicy& policy, int width, int height,
               std::vector<std::string>* warnings) {
    const auto bytes = [](const std::string& s) {
        return reinterpret_cast<const std::uint8_t*>(s.data());
    };
    Exiv2::XmpData data;
    if (!RewriteXmpData(m, policy, width, height, warnings, data)) return;
    const std::size_t source = m.Xmp.size() + m.XmpExtended.size();
    std::string packet;
    if (source <= 2 * MaxSegmentPayload) {
        if (!EncodeXmp(packet, data, Exiv2::XmpParser::useCompactFormat)) {
            Warn(warnings, "XMP packet cannot be written: left out");
            return;
        }
        if (packet.size() + XmpHeaderSize <= MaxSegmentPayload) {
            AppendJpegSegment(out, MarkerAPP1, XmpHeader, XmpHeaderSize, bytes(packet),
                              packet.size());
            return;
        }
    }
    const std::size_t size = packet.empty() ? source : packet.size();
    std::string main, extended, guid;
    bool split = false;
    try {
        split = SplitXmp(data, size, main, extended, guid) && extended.size() <= 0xFFFFFFFFu;
    } catch (...) {
        split = false;
    }
    if (!split) {
        Warn(warnings, "XMP packet larger than a JPEG segment holds (" + std::to_string(size) +
                           " bytes) and cannot be split: left out");
        return;
    }
    AppendJpegSegment(out, MarkerAPP1, XmpHeader, XmpHeaderSize, bytes(main), main.size());
    const auto length = static_cast<std::uint32_t>(extended.size());
    for (std::size_t at = 0; at < extended.size(); at += MaxXmpChunk) {
        std::uint8_t header[XmpChunkHeaderSize];
        std::memcpy(header, XmpExtensionHeader, XmpExtensionHeaderSize);
        std::memcpy(header + XmpExtensionHeaderSize, guid.data(), XmpGuidSize);
        std::uint8_t* numbers = header + XmpExtensionHeaderSize + XmpGuidSize;
        const auto offset = static_cast<std::uint32_t>(at);
        for (int i = 0; i < 4; ++i) {
            numbers[i] = static_cast<std::uint8_t>(length >> (24 - 8 * i));
            numbers[4 + i] = static_cast<std::uint8_t>(offset >> (24 - 8 * i));
        }
        AppendJpegSegment(out, MarkerAPP1, header, sizeof header, bytes(extended) + at,
                          std::min(MaxXmpChunk, extended.size() - at));
    }
}

// The digest the main packet names for its extended packet; empty if none.
std::string ExtendedXmpGuid(const std::vector<std::uint8_t>& packet) {
    try {
        const std::string text(packet.begin(), packet.end());
        if (!XmpWithinBounds(ScanXmp(text))) return {};
        EnsureExiv2();
        std::lock_guard guard(gXmpLock);
        Exiv2::XmpData data;
        if (Exiv2::XmpParser::decode(data, text) != 0) return {};
        const auto it = data.findKey(Exiv2::XmpKey(HasExtendedXmpKey));
        return it == data.end() ? std::string() : it->toString();
    } catch (...) {
        return {};
    }
}

// The chunks of the extended packet the main one names, in any order, must
// cover its length exactly once and give the digest it is named by.
struct TXmpChunk {
    std::string Guid;
    std::uint32_t Length = 0;
    std::uint32_t Offset = 0;
    std::span<const std::uint8_t> Data;
};

bool JoinExtendedXmp(const std::vector<std::uint8_t>& main, std::vector<TXmpChunk> chunks,
                     std::vector<std::uint8_t>& joined) {
    const std::string guid = main.empty() ? std::string() : ExtendedXmpGuid(main);
    std::erase_if(chunks, [&guid](const TXmpChunk& c) { return c.Guid != guid; });
    std::sort(chunks.begin(), chunks.end(),
              [](const TXmpChunk& a, const TXmpChunk& b) { return a.Offset < b.Offset; });
    const std::uint32_t length = chunks.empty() ? 0 : chunks.front().Length;
    bool whole = !chunks.empty() && length > 0 && length <= MaxExtendedXmp;
    for (std::size_t i = 0; whole && i < chunks.size(); ++i) {
        whole = chunks[i].Length == length && chunks[i].Offset == joined.size() &&
                chunks[i].Data.size() <= length - joined.size();
        if (whole) joined.insert(joined.end(), chunks[i].Data.begin(), chunks[i].Data.end());
    }
    return whole && joined.size() == length &&
           Md5Hex(std::string(joined.begin(), joined.end())) == guid;
}

std::optional<std::vector<std::uint8_t>> ReadJpeg(std::span<const std::uint8_t> input) {
    wire::TWireReader in(input);
    wire::TTag tag;
    std::span<const std::uint8_t> value;
    std::vector<std::uint8_t> exif, xmp;
    std::vector<TXmpChunk> chunks;
    while (in.Next(tag, value)) {
        if (tag == wire::TTag::Exif) {
            exif.assign(value.begin(), value.end());
        } else if (tag == wire::TTag::Xmp) {
            xmp.assign(value.begin(), value.end());
        } else if (tag == wire::TTag::XmpChunk && value.size() > XmpChunkHeaderSize &&
                   StartsWith(value.data(), value.size(), XmpExtensionHeader,
                              XmpExtensionHeaderSize)) {
            TXmpChunk chunk;
            chunk.Guid.assign(reinterpret_cast<const char*>(value.data()) + XmpExtensionHeaderSize,
                              XmpGuidSize);
            chunk.Length = BigEndian32(value.data() + XmpExtensionHeaderSize + XmpGuidSize);
            chunk.Offset = BigEndian32(value.data() + XmpExtensionHeaderSize + XmpGuidSize + 4);
            chunk.Data = value.subspan(XmpChunkHeaderSize);
            chunks.push_back(chunk);
        }
    }
    if (in.Damaged()) return std::nullopt;
    wire::TWireWriter out;
    int orientation = 1;
    if (!exif.empty()) {
        Exiv2::ExifData data;
        Exiv2::ByteOrder order = Exiv2::invalidByteOrder;
        if (!DecodeExif(exif, data, order)) {
            out.AddByte(wire::TTag::ExifValid, 0);
            out.Add(wire::TTag::Warning, std::string("EXIF block damaged: ignored"));
        } else {
            out.AddByte(wire::TTag::ExifValid, 1);
            long tagValue = 0;
            try {
                tagValue = OrientationTag(data);
            } catch (...) {
                tagValue = -1;
            }
            if (tagValue > 0) {
                orientation = static_cast<int>(tagValue);
            } else if (tagValue < 0) {
                out.Add(wire::TTag::Warning, std::string("EXIF orientation outside 1..8: ignored"));
            }
        }
    }
    out.AddByte(wire::TTag::Orientation, static_cast<std::uint8_t>(orientation));
    if (!chunks.empty()) {
        std::vector<std::uint8_t> joined;
        if (JoinExtendedXmp(xmp, std::move(chunks), joined)) {
            out.Add(wire::TTag::XmpExtended, joined);
        } else {
            out.Add(wire::TTag::Warning,
                    std::string("extended XMP incomplete or damaged: ignored"));
        }
    }
    return out.Take();
}

std::optional<std::vector<std::uint8_t>> WriteBlocks(std::span<const std::uint8_t> input) {
    wire::TWireReader in(input);
    wire::TTag tag;
    std::span<const std::uint8_t> value;
    TImageMetadata m;
    wire::TWriteParams params;
    bool haveParams = false;
    std::span<const std::uint8_t> thumbnail;
    while (in.Next(tag, value)) {
        if (tag == wire::TTag::Exif) {
            m.Exif.assign(value.begin(), value.end());
        } else if (tag == wire::TTag::Xmp) {
            m.Xmp.assign(value.begin(), value.end());
        } else if (tag == wire::TTag::XmpExtended) {
            m.XmpExtended.assign(value.begin(), value.end());
        } else if (tag == wire::TTag::Params) {
            haveParams = wire::ReadParams(value, params);
        } else if (tag == wire::TTag::Thumbnail) {
            thumbnail = value;
        }
    }
    if (in.Damaged() || !haveParams || params.Orientation < 1 || params.Orientation > 8 ||
        params.Width > 0x7FFFFFFFu || params.Height > 0x7FFFFFFFu)
        return std::nullopt;
    m.Orientation = static_cast<int>(params.Orientation);
    const TMetadataPolicy policy{true, params.StripGps};
    const int width = static_cast<int>(params.Width), height = static_cast<int>(params.Height);
    wire::TWireWriter out;
    if (!m.Exif.empty()) {
        std::vector<std::string> warnings;
        const std::vector<std::uint8_t> exif =
            RewriteExif(m, policy, width, height, &warnings, thumbnail);
        if (!exif.empty()) out.Add(wire::TTag::WrittenExif, exif);
        for (const auto& w : warnings) out.Add(wire::TTag::Warning, w);
    }
    if (!m.Xmp.empty()) {
        std::vector<std::string> warnings;
        if (params.Form == wire::TXmpForm::JpegSegments) {
            std::vector<std::uint8_t> segments;
            AppendXmp(segments, m, policy, width, height, &warnings);
            if (!segments.empty()) out.Add(wire::TTag::XmpSegments, segments);
        } else {
            const std::string packet = RewriteXmp(m, policy, width, height, &warnings);
            if (!packet.empty()) out.Add(wire::TTag::XmpPacket, packet);
        }
        for (const auto& w : warnings) out.Add(wire::TTag::XmpWarning, w);
    }
    return out.Take();
}

}  // namespace

void PrepareMetadataJobs() {
    EnsureExiv2();
    // The digest's provider is loaded by its first use, which reads the
    // library's configuration: done here, before any child is confined.
    Md5Hex("");
}

bool RunMetadataJob(wire::TJobKind kind, std::span<const std::uint8_t> input,
                    std::vector<std::uint8_t>& output) noexcept {
    output.clear();
    try {
        EnsureExiv2();
        std::optional<std::vector<std::uint8_t>> answer;
        if (kind == wire::TJobKind::ReadJpeg) answer = ReadJpeg(input);
        if (kind == wire::TJobKind::WriteBlocks) answer = WriteBlocks(input);
        if (!answer) return false;
        output = std::move(*answer);
        return true;
    } catch (...) {
        output.clear();
        return false;
    }
}

TStatus RunMetadataJobHere(wire::TJobKind kind, std::span<const std::uint8_t> input,
                           std::vector<std::uint8_t>& output) {
    if (RunMetadataJob(kind, input, output)) return TStatus::Success();
    return TStatus::Failure(TStatusCode::CannotRead, "bad request");
}

}  // namespace pv::decoder
