#include "imaging/file/Metadata.h"

#include <openssl/evp.h>
#include <zlib.h>
#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "imaging/ColourProfile.h"
#include "imaging/file/ImageResources.h"
#include "imaging/file/JpegSegments.h"
#include "imaging/file/XmpScan.h"

namespace pv {
namespace {

constexpr std::uint8_t MarkerAPP2 = 0xE2;
constexpr std::size_t MaxSegmentPayload = 65533;

constexpr char ExifHeader[] = "Exif\0\0";  // 6 bytes
constexpr std::size_t ExifHeaderSize = 6;
constexpr char XmpHeader[] = "http://ns.adobe.com/xap/1.0/";  // and its terminating zero
constexpr std::size_t XmpHeaderSize = sizeof XmpHeader;
constexpr char IccHeader[] = "ICC_PROFILE";  // and its zero, then sequence and count
constexpr std::size_t IccHeaderSize = sizeof IccHeader + 2;
constexpr std::size_t MaxIccChunk = MaxSegmentPayload - IccHeaderSize;
constexpr char IptcHeader[] = "Photoshop 3.0";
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

std::atomic<bool> gAutoOrient{true};
std::atomic<bool> gKeepMetadata{true};
std::atomic<bool> gStripGps{false};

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

void AppendSegment(std::vector<std::uint8_t>& out, std::uint8_t marker, const void* header,
                   std::size_t headerSize, const std::uint8_t* body, std::size_t bodySize) {
    const std::size_t length = 2 + headerSize + bodySize;
    out.push_back(0xFF);
    out.push_back(marker);
    out.push_back(static_cast<std::uint8_t>(length >> 8));
    out.push_back(static_cast<std::uint8_t>(length));
    const auto* h = static_cast<const std::uint8_t*>(header);
    out.insert(out.end(), h, h + headerSize);
    out.insert(out.end(), body, body + bodySize);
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
            AppendSegment(out, MarkerAPP1, XmpHeader, XmpHeaderSize, bytes(packet), packet.size());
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
    AppendSegment(out, MarkerAPP1, XmpHeader, XmpHeaderSize, bytes(main), main.size());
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
        AppendSegment(out, MarkerAPP1, header, sizeof header, bytes(extended) + at,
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

void AppendPngChunk(std::vector<std::uint8_t>& out, const char* type, const std::uint8_t* data,
                    std::size_t size) {
    const std::size_t start = out.size();
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(size >> shift));
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data, data + size);
    const auto crc =
        static_cast<std::uint32_t>(crc32(0, out.data() + start + 4, static_cast<uInt>(size + 4)));
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(crc >> shift));
}

}  // namespace

void TJpegMetadataReader::Add(std::uint8_t marker, const std::uint8_t* payload, std::size_t size) {
    if (!payload) return;
    if (marker == MarkerAPP1) {
        if (metadata_.Exif.empty() && StartsWith(payload, size, ExifHeader, ExifHeaderSize)) {
            metadata_.Exif.assign(payload + ExifHeaderSize, payload + size);
        } else if (metadata_.Xmp.empty() && StartsWith(payload, size, XmpHeader, XmpHeaderSize)) {
            metadata_.Xmp.assign(payload + XmpHeaderSize, payload + size);
        } else if (size > XmpChunkHeaderSize &&
                   StartsWith(payload, size, XmpExtensionHeader, XmpExtensionHeaderSize)) {
            TXmpChunk chunk;
            chunk.Guid.assign(reinterpret_cast<const char*>(payload) + XmpExtensionHeaderSize,
                              XmpGuidSize);
            chunk.Length = BigEndian32(payload + XmpExtensionHeaderSize + XmpGuidSize);
            chunk.Offset = BigEndian32(payload + XmpExtensionHeaderSize + XmpGuidSize + 4);
            chunk.Data.assign(payload + XmpChunkHeaderSize, payload + size);
            xmpChunks_.push_back(std::move(chunk));
        }
    } else if (marker == MarkerAPP2) {
        if (size > IccHeaderSize && StartsWith(payload, size, IccHeader, sizeof IccHeader)) {
            TIccChunk chunk;
            chunk.Sequence = payload[sizeof IccHeader];
            chunk.Count = payload[sizeof IccHeader + 1];
            chunk.Data.assign(payload + IccHeaderSize, payload + size);
            icc_.push_back(std::move(chunk));
        }
    } else if (marker == MarkerAPP13) {
        if (StartsWith(payload, size, IptcHeader, sizeof IptcHeader))
            metadata_.Iptc.emplace_back(payload, payload + size);
    }
}

TImageMetadata TJpegMetadataReader::Finish() {
    TImageMetadata m = std::move(metadata_);
    metadata_ = {};
    if (!m.Exif.empty()) {
        Exiv2::ExifData data;
        Exiv2::ByteOrder order = Exiv2::invalidByteOrder;
        if (!DecodeExif(m.Exif, data, order)) {
            m.Exif.clear();
            m.Warnings.push_back("EXIF block damaged: ignored");
        } else {
            const long tag = OrientationTag(data);
            if (tag > 0) {
                m.Orientation = static_cast<int>(tag);
            } else if (tag < 0) {
                m.Warnings.push_back("EXIF orientation outside 1..8: ignored");
            }
        }
    }
    if (!xmpChunks_.empty()) {
        std::vector<TXmpChunk> chunks = std::move(xmpChunks_);
        xmpChunks_.clear();
        // The chunks of the packet the main one names, in any order, must
        // cover its length exactly once and give the digest it is named by.
        const std::string guid = m.Xmp.empty() ? std::string() : ExtendedXmpGuid(m.Xmp);
        std::erase_if(chunks, [&guid](const TXmpChunk& c) { return c.Guid != guid; });
        std::sort(chunks.begin(), chunks.end(),
                  [](const TXmpChunk& a, const TXmpChunk& b) { return a.Offset < b.Offset; });
        const std::uint32_t length = chunks.empty() ? 0 : chunks.front().Length;
        bool whole = !chunks.empty() && length > 0 && length <= MaxExtendedXmp;
        std::vector<std::uint8_t> joined;
        for (std::size_t i = 0; whole && i < chunks.size(); ++i) {
            whole = chunks[i].Length == length && chunks[i].Offset == joined.size() &&
                    chunks[i].Data.size() <= length - joined.size();
            if (whole) joined.insert(joined.end(), chunks[i].Data.begin(), chunks[i].Data.end());
        }
        whole = whole && joined.size() == length &&
                Md5Hex(std::string(joined.begin(), joined.end())) == guid;
        if (whole) {
            m.XmpExtended = std::move(joined);
        } else {
            m.Warnings.push_back("extended XMP incomplete or damaged: ignored");
        }
    }
    if (!icc_.empty()) {
        // Chunks may come in any order; each of 1..count must be there once.
        std::vector<TIccChunk> chunks = std::move(icc_);
        icc_.clear();
        std::sort(chunks.begin(), chunks.end(),
                  [](const TIccChunk& a, const TIccChunk& b) { return a.Sequence < b.Sequence; });
        const int count = chunks.front().Count;
        bool whole = count == static_cast<int>(chunks.size());
        for (std::size_t i = 0; whole && i < chunks.size(); ++i)
            whole = chunks[i].Count == count && chunks[i].Sequence == static_cast<int>(i + 1);
        std::vector<std::uint8_t> profile;
        for (std::size_t i = 0; whole && i < chunks.size(); ++i)
            profile.insert(profile.end(), chunks[i].Data.begin(), chunks[i].Data.end());
        // The profile's header gives its own size: a profile cut short is no profile.
        whole = whole && profile.size() >= 128 && BigEndian32(profile.data()) == profile.size();
        if (whole) {
            m.Icc = std::move(profile);
        } else {
            m.Warnings.push_back("colour profile incomplete or damaged: ignored");
        }
    }
    return m;
}

TImageMetadata ReadJpegMetadata(std::span<const std::uint8_t> file) {
    std::vector<TJpegSegment> segments;
    if (!ParseJpegSegments(file, segments)) return {};
    TJpegMetadataReader reader;
    for (const TJpegSegment& s : segments) {
        if (s.Size < 4) continue;
        reader.Add(s.Marker, file.data() + s.Offset + 4, s.Size - 4);
    }
    return reader.Finish();
}

int ExifOrientation(std::span<const std::uint8_t> tiff) noexcept {
    // The byte order, 42, the offset of the first directory; in it a count
    // of 12-byte entries: tag, type, count, value (a short sits in the first
    // two bytes of the value's four).
    if (tiff.size() < 8) return 1;
    const bool little = tiff[0] == 'I' && tiff[1] == 'I';
    if (!little && !(tiff[0] == 'M' && tiff[1] == 'M')) return 1;
    const auto u16 = [&](std::size_t at) -> unsigned {
        return little ? unsigned{tiff[at]} | unsigned{tiff[at + 1]} << 8
                      : unsigned{tiff[at]} << 8 | unsigned{tiff[at + 1]};
    };
    const auto u32 = [&](std::size_t at) -> std::uint32_t {
        return little ? std::uint32_t{u16(at)} | std::uint32_t{u16(at + 2)} << 16
                      : std::uint32_t{u16(at)} << 16 | std::uint32_t{u16(at + 2)};
    };
    if (u16(2) != 42) return 1;
    const std::uint32_t directory = u32(4);
    if (directory < 8 || directory > tiff.size() - 2) return 1;
    // Entries past the end of the block are not there.
    const std::size_t room = (tiff.size() - directory - 2) / 12;
    const std::size_t count = std::min<std::size_t>(u16(directory), room);
    constexpr unsigned kOrientationTag = 0x0112, kShort = 3, kLong = 4;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t entry = directory + 2 + 12 * i;
        if (u16(entry) != kOrientationTag) continue;
        const unsigned type = u16(entry + 2);
        if (u32(entry + 4) < 1 || (type != kShort && type != kLong)) return 1;
        const std::uint32_t value = type == kShort ? u16(entry + 8) : u32(entry + 8);
        return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
    }
    return 1;
}

bool ApplyOrientation(TBitmap32& bitmap, int orientation) {
    if (orientation < 2 || orientation > 8 || bitmap.Empty()) return true;
    const std::ptrdiff_t w = bitmap.Width(), h = bitmap.Height();
    const bool swaps = orientation >= 5;
    TBitmap32 turned;
    if (!turned.SetSizeUninitialized(static_cast<int>(swaps ? h : w),
                                     static_cast<int>(swaps ? w : h)))
        return false;
    // The source pixel of turned (x, y) is at origin + x * stepX + y * stepY
    // (in pixels from the first one).
    std::ptrdiff_t origin = 0, stepX = 1, stepY = w;
    switch (orientation) {
        case 2:  // (w-1-x, y)
            origin = w - 1, stepX = -1, stepY = w;
            break;
        case 3:  // (w-1-x, h-1-y)
            origin = (h - 1) * w + w - 1, stepX = -1, stepY = -w;
            break;
        case 4:  // (x, h-1-y)
            origin = (h - 1) * w, stepX = 1, stepY = -w;
            break;
        case 5:  // (y, x)
            origin = 0, stepX = w, stepY = 1;
            break;
        case 6:  // (y, h-1-x)
            origin = (h - 1) * w, stepX = -w, stepY = 1;
            break;
        case 7:  // (w-1-y, h-1-x)
            origin = (h - 1) * w + w - 1, stepX = -w, stepY = -1;
            break;
        default:  // 8: (w-1-y, x)
            origin = w - 1, stepX = w, stepY = -1;
            break;
    }
    const TColor32* src = bitmap.Bits();
    const int tw = turned.Width(), th = turned.Height();
    // Tiles keep the column-wise reads of quarter turns within the cache.
    constexpr int kTile = 64;
    for (int y0 = 0; y0 < th; y0 += kTile) {
        const int y1 = std::min(th, y0 + kTile);
        for (int x0 = 0; x0 < tw; x0 += kTile) {
            const int x1 = std::min(tw, x0 + kTile);
            for (int y = y0; y < y1; ++y) {
                TColor32* dst = turned.ScanLine(y);
                const TColor32* from = src + origin + y * stepY + x0 * stepX;
                for (int x = x0; x < x1; ++x, from += stepX) dst[x] = *from;
            }
        }
    }
    turned.SetColourProfile(bitmap.ColourProfile());
    bitmap.Swap(turned);
    return true;
}

void SetAutoOrient(bool on) noexcept { gAutoOrient.store(on); }
bool AutoOrient() noexcept { return gAutoOrient.load(); }

void SetDefaultMetadataPolicy(const TMetadataPolicy& policy) noexcept {
    gKeepMetadata.store(policy.Keep);
    gStripGps.store(policy.StripGps);
}

TMetadataPolicy DefaultMetadataPolicy() noexcept {
    return {gKeepMetadata.load(), gStripGps.load()};
}

bool ExifHasThumbnail(std::span<const std::uint8_t> tiff) noexcept {
    Exiv2::ExifData data;
    Exiv2::ByteOrder order = Exiv2::invalidByteOrder;
    if (!DecodeExif(tiff, data, order)) return false;
    try {
        return Exiv2::ExifThumbC(data).copy().size_ > 0;
    } catch (...) {
        return false;
    }
}

namespace {

// The written blocks but the XMP packet.
TWrittenMetadata RewriteBlocks(const TImageMetadata& m, const TMetadataPolicy& policy, int width,
                               int height, std::vector<std::string>* warnings,
                               std::span<const std::uint8_t> thumbnail) {
    TWrittenMetadata w;
    if (!policy.Keep) return w;
    if (!m.Exif.empty()) w.Exif = RewriteExif(m, policy, width, height, warnings, thumbnail);
    if (!m.Iptc.empty()) w.Iptc = RewriteImageResources(m.Iptc, policy.StripGps, warnings);
    w.Icc = ProfileForRgbOutput(m.Icc, warnings);
    return w;
}

}  // namespace

TWrittenMetadata RewriteMetadata(const TImageMetadata& m, const TMetadataPolicy& policy, int width,
                                 int height, std::vector<std::string>* warnings,
                                 std::span<const std::uint8_t> thumbnail) {
    TWrittenMetadata w = RewriteBlocks(m, policy, width, height, warnings, thumbnail);
    if (policy.Keep && !m.Xmp.empty()) w.Xmp = RewriteXmp(m, policy, width, height, warnings);
    return w;
}

std::vector<std::uint8_t> ComposeJpegMetadata(const TImageMetadata& m,
                                              const TMetadataPolicy& policy, int width, int height,
                                              std::vector<std::string>* warnings,
                                              std::span<const std::uint8_t> thumbnail) {
    std::vector<std::uint8_t> out;
    if (!policy.Keep) return out;
    const TWrittenMetadata w = RewriteBlocks(m, policy, width, height, warnings, thumbnail);
    if (!w.Exif.empty())
        AppendSegment(out, MarkerAPP1, ExifHeader, ExifHeaderSize, w.Exif.data(), w.Exif.size());
    for (const auto& iptc : w.Iptc) {
        if (iptc.size() <= MaxSegmentPayload)
            AppendSegment(out, MarkerAPP13, nullptr, 0, iptc.data(), iptc.size());
    }
    if (!m.Xmp.empty()) AppendXmp(out, m, policy, width, height, warnings);
    if (!w.Icc.empty()) {
        const std::size_t count = (w.Icc.size() + MaxIccChunk - 1) / MaxIccChunk;
        if (count > 255) {
            Warn(warnings, "colour profile larger than JPEG segments hold (" +
                               std::to_string(w.Icc.size()) + " bytes): left out");
        } else {
            for (std::size_t i = 0; i < count; ++i) {
                std::uint8_t header[IccHeaderSize];
                std::memcpy(header, IccHeader, sizeof IccHeader);
                header[sizeof IccHeader] = static_cast<std::uint8_t>(i + 1);
                header[sizeof IccHeader + 1] = static_cast<std::uint8_t>(count);
                const std::size_t at = i * MaxIccChunk;
                const std::size_t n = std::min(MaxIccChunk, w.Icc.size() - at);
                AppendSegment(out, MarkerAPP2, header, sizeof header, w.Icc.data() + at, n);
            }
        }
    }
    return out;
}

std::vector<std::uint8_t> ComposePngMetadata(const TImageMetadata& m, const TMetadataPolicy& policy,
                                             int width, int height,
                                             std::vector<std::string>* warnings) {
    std::vector<std::uint8_t> out;
    if (!policy.Keep) return out;
    TImageMetadata blocks = m;
    blocks.Icc.clear();  // written by the PNG writer
    blocks.Iptc.clear();
    const TWrittenMetadata w = RewriteMetadata(blocks, policy, width, height, warnings);
    if (!w.Exif.empty()) AppendPngChunk(out, "eXIf", w.Exif.data(), w.Exif.size());
    if (!w.Xmp.empty()) {
        // Keyword, its zero, not compressed, method 0, no language, no
        // translated keyword; then the packet.
        static const char kKey[] = "XML:com.adobe.xmp";
        std::vector<std::uint8_t> text(kKey, kKey + sizeof kKey);
        text.insert(text.end(), {0, 0, 0, 0});
        text.insert(text.end(), w.Xmp.begin(), w.Xmp.end());
        AppendPngChunk(out, "iTXt", text.data(), text.size());
    }
    return out;
}

bool InsertPngChunks(std::vector<std::uint8_t>& png, std::span<const std::uint8_t> chunks) {
    static const std::uint8_t kHead[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n',
                                         0,    0,   0,   13,  'I',  'H',  'D',  'R'};
    if (png.size() < 33 || std::memcmp(png.data(), kHead, sizeof kHead) != 0) return false;
    png.insert(png.begin() + 33, chunks.begin(), chunks.end());
    return true;
}

bool InsertJpegSegments(std::vector<std::uint8_t>& jpeg, std::span<const std::uint8_t> segments) {
    if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return false;
    std::size_t at = 2;
    if (jpeg[2] == 0xFF && jpeg[3] == MarkerAPP0 && jpeg.size() >= 6) {
        const std::size_t length = std::size_t{jpeg[4]} << 8 | jpeg[5];
        if (length >= 2 && jpeg.size() - 4 >= length) at = 4 + length;
    }
    jpeg.insert(jpeg.begin() + static_cast<std::ptrdiff_t>(at), segments.begin(), segments.end());
    return true;
}

}  // namespace pv
