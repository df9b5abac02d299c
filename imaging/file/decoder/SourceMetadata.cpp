/*
 * Pulls the EXIF block, XMP packet, colour profile and orientation out of PNG, WebP and TIFF
 * bytes, or out of blocks a caller already found, and returns only what passes the checks. A
 * reader per container fills a TRawBlocks; the PNG and WebP readers keep the first block of each
 * kind. Check then decodes EXIF and XMP with exiv2 and writes them again, and tests the profile's
 * size against its header, turning each rejection into a note. exiv2 is set up through a once flag
 * before the first read, and every public entry point catches all exceptions.
 */
#include "imaging/file/decoder/SourceMetadata.h"

#include <zlib.h>
#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string_view>

namespace pv::decoder {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads four bytes as a big-endian number, the way PNG chunk lengths and the ICC header's size
// field are stored: bytes 00 00 0B B8 give 3000. Four bytes must be readable at p.
std::uint32_t Big32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}
// Little-endian counterpart, used for RIFF sizes: bytes B8 0B 00 00 give 3000.
std::uint32_t Little32(const std::uint8_t* p) {
    return std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
}

// False when data is shorter than the prefix, so callers may test empty or short input without a
// size check of their own.
bool Starts(std::span<const std::uint8_t> data, std::string_view prefix) {
    return data.size() >= prefix.size() &&
           std::memcmp(data.data(), prefix.data(), prefix.size()) == 0;
}

// A zlib stream inflated into at most `limit` bytes; false when it is
// damaged, cut short or larger.
bool Inflate(std::span<const std::uint8_t> in, std::size_t limit, Bytes& out) {
    // Starts empty so no earlier content mixes in; the end of the function clears it again for
    // every outcome but a complete stream.
    out.clear();
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    z.next_in = const_cast<Bytef*>(in.data());
    // zlib counts input in uInt, so the length is clamped to that type's largest value before it
    // is handed over.
    z.avail_in = static_cast<uInt>(std::min<std::size_t>(in.size(), 0xFFFFFFFFu));
    std::uint8_t chunk[16384];
    int rc = Z_OK;
    // Inflates into a 16 KiB scratch buffer one round at a time; the loop ends as soon as inflate
    // reports anything but Z_OK, such as Z_STREAM_END for a complete stream.
    while (rc == Z_OK) {
        z.next_out = chunk;
        z.avail_out = sizeof chunk;
        rc = inflate(&z, Z_NO_FLUSH);
        const std::size_t got = sizeof chunk - z.avail_out;
        // The limit is checked before copying, so out never grows past it: with the 8 MiB profile
        // limit, a stream inflating to 9 MiB fails once its total would pass 8 MiB, with
        // Z_MEM_ERROR used as the failure code.
        if (out.size() + got > limit) {
            rc = Z_MEM_ERROR;
            break;
        }
        out.insert(out.end(), chunk, chunk + got);
        if (rc == Z_BUF_ERROR && z.avail_in == 0) break;  // cut short
    }
    inflateEnd(&z);
    // Only Z_STREAM_END counts as success; a stream still waiting for input or stopped by the
    // limit leaves nothing behind.
    if (rc != Z_STREAM_END) out.clear();
    return rc == Z_STREAM_END;
}

// The raw blocks found in a file's container, before they are checked.
struct TRawBlocks {
    // The TIFF structure with any six-byte Exif prefix removed; for a TIFF file, exiv2's own
    // re-encoding of the kept tags.
    Bytes Exif;
    Bytes Xmp;
    Bytes Icc;
    // Messages from the readers; Check puts them first in the result, before its own.
    std::vector<std::string> Notes;
    // When set, Check keeps Exif as it is and takes the orientation from Orientation instead of
    // from the decoded block.
    bool ExifChecked = false;  // already decoded (a TIFF file's own tags)
    int Orientation = 0;       // from a TIFF file's own tags; 0 none, -1 out of range
};

// "Exif\0\0" before the TIFF structure is common in files whose writers
// copied a JPEG segment.
Bytes ExifBody(std::span<const std::uint8_t> data) {
    // Only the exact six bytes are stripped; anything else is kept whole for the EXIF parser to
    // judge.
    if (Starts(data, std::string_view("Exif\0\0", 6))) data = data.subspan(6);
    return Bytes(data.begin(), data.end());
}

// Walks PNG chunks after the 8-byte signature: length, type, data, then four CRC bytes that are
// stepped over, so each chunk takes length + 12 bytes. A block kind already filled skips later
// chunks of that kind. The walk stops at IEND, at the end of the bytes, or at a chunk whose length
// overruns them.
void ReadPng(std::span<const std::uint8_t> file, TRawBlocks& raw) {
    std::size_t at = 8;
    while (at + 12 <= file.size()) {
        const std::uint32_t length = Big32(&file[at]);
        const std::string_view type(reinterpret_cast<const char*>(&file[at + 4]), 4);
        // The loop condition keeps at + 12 within the size, so the subtraction cannot wrap: 100
        // bytes with at = 33 allow a length of at most 55.
        if (length > file.size() - at - 12) {
            raw.Notes.push_back("PNG chunk " + std::string(type) +
                                " cut short: later blocks ignored");
            return;
        }
        const std::span<const std::uint8_t> data = file.subspan(at + 8, length);
        at += 12 + static_cast<std::size_t>(length);
        if (type == "IEND") return;
        if (type == "eXIf" && raw.Exif.empty()) {
            raw.Exif = ExifBody(data);
        } else if (type == "iCCP" && raw.Icc.empty()) {
            // name (1..79 bytes), zero, compression method 0, zlib stream
            const auto zero = std::find(data.begin(), data.end(), std::uint8_t{0});
            // name is the keyword's length and so the index of its zero; the byte after it is the
            // compression method, which must be 0, and the zlib stream begins at name + 2.
            const std::size_t name = static_cast<std::size_t>(zero - data.begin());
            // The checks short-circuit, so the stream is inflated only when the keyword is 1..79
            // bytes and the method byte is present and zero. A failed inflate leaves Icc empty, so
            // a later iCCP chunk is still taken.
            if (zero == data.end() || name == 0 || name > 79 || name + 2 > data.size() ||
                data[name + 1] != 0 || !Inflate(data.subspan(name + 2), kMaxIccBytes, raw.Icc))
                raw.Notes.push_back("colour profile incomplete or damaged: ignored");
        } else if (type == "iTXt" && raw.Xmp.empty()) {
            // The keyword with its terminating zero, 18 bytes; the compression flag and method
            // follow, so the text starts at 20 at the earliest.
            constexpr std::string_view key("XML:com.adobe.xmp\0", 18);
            // Other iTXt chunks, and XMP chunks too short for both flag bytes, are passed by
            // without a note; continue works because at was advanced before the type tests.
            if (!Starts(data, key) || data.size() < key.size() + 2) continue;
            // Any non-zero flag means the text is zlib data.
            const bool compressed = data[key.size()] != 0;
            // language tag and translated keyword, each ending in zero
            std::size_t text = key.size() + 2;
            // Each round skips one zero-terminated field; with no zero left, end is data.end() and
            // text becomes size + 1, ending the loop and marking the chunk damaged. A 30-byte
            // chunk with zeros at 20 and 21 (both fields empty) leaves text at 22.
            for (int field = 0; field < 2 && text <= data.size(); ++field) {
                const auto end = std::find(data.begin() + static_cast<std::ptrdiff_t>(text),
                                           data.end(), std::uint8_t{0});
                text = static_cast<std::size_t>(end - data.begin()) + 1;
            }
            if (text > data.size()) {
                raw.Notes.push_back("XMP packet damaged: ignored");
            } else if (compressed) {
                if (!Inflate(data.subspan(text), kMaxXmpBytes, raw.Xmp))
                    raw.Notes.push_back("XMP packet damaged: ignored");
            } else {
                // Uncompressed text is copied up to the chunk's end; its size is judged later by
                // Check.
                raw.Xmp.assign(data.begin() + static_cast<std::ptrdiff_t>(text), data.end());
            }
        }
    }
}

// Walks the RIFF chunks of a WebP file; the caller has checked the 12-byte header, so reading the
// size at offset 4 stays in bounds. The first EXIF, "XMP " and ICCP chunk are taken as they are.
void ReadWebp(std::span<const std::uint8_t> file, TRawBlocks& raw) {
    // "RIFF", size, "WEBP", then chunks: four letters, size, data, padding.
    const std::size_t end = std::min<std::size_t>(file.size(), 8ull + Little32(&file[4]));
    std::size_t at = 12;
    while (at + 8 <= end) {
        const std::string_view type(reinterpret_cast<const char*>(&file[at]), 4);
        const std::uint32_t length = Little32(&file[at + 4]);
        // The loop condition keeps at + 8 within end, so this subtraction cannot wrap.
        if (length > end - at - 8) {
            raw.Notes.push_back("WebP chunk " + std::string(type) +
                                " cut short: later blocks ignored");
            return;
        }
        const std::span<const std::uint8_t> data = file.subspan(at + 8, length);
        // Odd-sized chunks carry one padding byte: a 5-byte chunk advances at by 8 + 5 + 1 = 14.
        at += 8 + static_cast<std::size_t>(length) + (length & 1);
        if (type == "EXIF" && raw.Exif.empty()) {
            raw.Exif = ExifBody(data);
        } else if (type == "XMP " && raw.Xmp.empty()) {
            raw.Xmp.assign(data.begin(), data.end());
        } else if (type == "ICCP" && raw.Icc.empty()) {
            raw.Icc.assign(data.begin(), data.end());
        }
    }
}

// Tags that describe how a TIFF file lays out its pixels: they mean nothing
// for the picture once decoded, and nothing in a file of another format.
constexpr const char* kLayoutTags[] = {"NewSubfileType",
                                       "SubfileType",
                                       "ImageWidth",
                                       "ImageLength",
                                       "BitsPerSample",
                                       "Compression",
                                       "PhotometricInterpretation",
                                       "Thresholding",
                                       "CellWidth",
                                       "CellLength",
                                       "FillOrder",
                                       "StripOffsets",
                                       "SamplesPerPixel",
                                       "RowsPerStrip",
                                       "StripByteCounts",
                                       "MinSampleValue",
                                       "MaxSampleValue",
                                       "PlanarConfiguration",
                                       "GrayResponseUnit",
                                       "GrayResponseCurve",
                                       "T4Options",
                                       "T6Options",
                                       "Predictor",
                                       "ColorMap",
                                       "HalftoneHints",
                                       "TileWidth",
                                       "TileLength",
                                       "TileOffsets",
                                       "TileByteCounts",
                                       "SubIFDs",
                                       "InkSet",
                                       "InkNames",
                                       "NumberOfInks",
                                       "DotRange",
                                       "ExtraSamples",
                                       "SampleFormat",
                                       "SMinSampleValue",
                                       "SMaxSampleValue",
                                       "TransferRange",
                                       "JPEGTables",
                                       "JPEGProc",
                                       "JPEGInterchangeFormat",
                                       "JPEGInterchangeFormatLength",
                                       "YCbCrCoefficients",
                                       "YCbCrSubSampling",
                                       "YCbCrPositioning",
                                       "ReferenceBlackWhite",
                                       "XMLPacket",
                                       "InterColorProfile",
                                       "IPTCNAA",
                                       "ImageResources",
                                       "TransferFunction",
                                       "WhitePoint",
                                       "PrimaryChromaticities"};

// The orientation tag's value, 0 when absent, -1 when out of range.
int OrientationOf(const Exiv2::ExifData& data) {
    // A tag with no values counts as absent; any other value outside 1..8, 0 and 9 included, gives
    // -1 so Check can add a note.
    const auto it = data.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
    if (it == data.end() || it->count() == 0) return 0;
    const long value = it->toLong();
    return value >= 1 && value <= 8 ? static_cast<int>(value) : -1;
}

// Copies a datum's value in the given byte order, so a profile or packet held in a TIFF tag comes
// out as stored; an empty value skips the copy and yields an empty vector.
Bytes DatumBytes(const Exiv2::Exifdatum& d, Exiv2::ByteOrder order) {
    Bytes out(d.size());
    if (!out.empty()) d.copy(out.data(), order);
    return out;
}

// Encodes EXIF data as exiv2 writes it for a JPEG file, with a note when
// exiv2 left tags out.
Bytes EncodeExif(const Exiv2::ExifData& data, Exiv2::ByteOrder order,
                 std::vector<std::string>& notes) {
    // Encodes in little-endian order when none was found, then decodes its own output and compares
    // tag counts: 40 tags in and 38 read back give "2 EXIF tags too large to carry: left out".
    Exiv2::Blob blob;
    Exiv2::ExifParser::encode(blob, order == Exiv2::invalidByteOrder ? Exiv2::littleEndian : order,
                              data);
    Exiv2::ExifData written;
    if (!blob.empty())
        Exiv2::ExifParser::decode(written, blob.data(), static_cast<std::uint32_t>(blob.size()));
    if (written.count() < data.count())
        notes.push_back(std::to_string(data.count() - written.count()) +
                        " EXIF tags too large to carry: left out");
    return Bytes(blob.begin(), blob.end());
}

// With `raw`, a camera raw file: the DNG tags (the sensor's colour
// calibration, 50706 onwards) describe data that is not written again.
void ReadTiff(std::span<const std::uint8_t> file, TRawBlocks& raw, bool cameraRaw = false) {
    // The size is passed to exiv2 as a long, so larger input returns before the cast, leaving no
    // blocks and no note.
    if (file.size() > 0x7FFFFFFF) return;
    // Set before anything can fail, so Check never re-encodes a TIFF's EXIF or reads its
    // orientation from it; if exiv2 cannot open the bytes, Exif simply stays empty.
    raw.ExifChecked = true;
    auto image = Exiv2::ImageFactory::open(file.data(), static_cast<long>(file.size()));
    if (image.get() == nullptr) return;
    image->readMetadata();
    Exiv2::ExifData data = image->exifData();
    const Exiv2::ByteOrder order = image->byteOrder();
    // The profile and XMP held as TIFF tags are copied out before tags are removed; index 11 tells
    // the keys apart, 'I' in "Exif.Image.InterColorProfile" and 'X' in "Exif.Image.XMLPacket".
    for (const char* key : {"Exif.Image.InterColorProfile", "Exif.Image.XMLPacket"}) {
        const auto it = data.findKey(Exiv2::ExifKey(key));
        if (it == data.end()) continue;
        Bytes& target = key[11] == 'I' ? raw.Icc : raw.Xmp;
        target = DatumBytes(*it, order);
    }
    raw.Orientation = OrientationOf(data);
    // Drops all tags of SubImage groups, of Thumbnail, and of groups named Image plus a suffix; in
    // Image itself, the listed layout tags and, for camera raw, tags numbered 50706 and up. erase
    // returns the next position, so the iterator is advanced by hand only when the tag stays.
    for (auto it = data.begin(); it != data.end();) {
        const std::string group = it->groupName();
        bool drop = group.rfind("SubImage", 0) == 0 || group == "Thumbnail" ||
                    (group.rfind("Image", 0) == 0 && group != "Image");
        if (group == "Image")
            for (const char* tag : kLayoutTags)
                if (it->tagName() == tag) drop = true;
        if (cameraRaw && group == "Image" && it->tag() >= 50706) drop = true;
        it = drop ? data.erase(it) : std::next(it);
    }
    // A file whose tags were all dropped leaves Exif empty; otherwise the kept tags are encoded
    // anew, with a note for any exiv2 could not carry.
    if (!data.empty()) raw.Exif = EncodeExif(data, order, raw.Notes);
}

// Checks the raw blocks and writes EXIF and XMP again as exiv2 reads them.
TSourceMetadata Check(TRawBlocks raw) {
    // raw is taken by value so its blocks can be moved into the result; reader notes come first,
    // then those of the checks, in the order EXIF, orientation, XMP, profile.
    TSourceMetadata m;
    m.Notes = std::move(raw.Notes);
    if (!raw.Exif.empty()) {
        try {
            Exiv2::ExifData data;
            Exiv2::ByteOrder order = Exiv2::invalidByteOrder;
            // An oversized block is not parsed at all: 1,500,000 bytes gives "EXIF block too large
            // (1500000 bytes): ignored".
            if (raw.Exif.size() <= kMaxExifBytes)
                order = Exiv2::ExifParser::decode(data, raw.Exif.data(),
                                                  static_cast<std::uint32_t>(raw.Exif.size()));
            if (raw.Exif.size() > kMaxExifBytes) {
                m.Notes.push_back("EXIF block too large (" + std::to_string(raw.Exif.size()) +
                                  " bytes): ignored");
            } else if (data.empty()) {
                m.Notes.push_back("EXIF block damaged: ignored");
            } else {
                // For a TIFF file the orientation and the encoded block were already set by
                // ReadTiff and are kept; for any other source both come from the block just
                // decoded.
                if (!raw.ExifChecked) raw.Orientation = OrientationOf(data);
                m.Exif = raw.ExifChecked ? std::move(raw.Exif) : EncodeExif(data, order, m.Notes);
                // A re-encoded block can grow past the limit; it is then cleared.
                if (m.Exif.size() > kMaxExifBytes) m.Exif.clear();
            }
        } catch (...) {
            // exiv2 may throw on a damaged block; anything already set is cleared and the same
            // note given as for an empty parse.
            m.Exif.clear();
            m.Notes.push_back("EXIF block damaged: ignored");
        }
    }
    // 0, meaning no tag, keeps the default of 1 silently; a negative value keeps 1 and adds a
    // note.
    if (raw.Orientation > 0) {
        m.Orientation = raw.Orientation;
    } else if (raw.Orientation < 0) {
        m.Notes.push_back("EXIF orientation outside 1..8: ignored");
    }
    if (!raw.Xmp.empty()) {
        try {
            Exiv2::XmpData data;
            std::string packet;
            // The packet must be within the limit, parse (0 means success), hold at least one
            // property, and come back from the compact encoder within the limit again; only that
            // rewritten packet is returned, never the input bytes.
            if (raw.Xmp.size() <= kMaxXmpBytes &&
                Exiv2::XmpParser::decode(data, std::string(raw.Xmp.begin(), raw.Xmp.end())) == 0 &&
                !data.empty() &&
                Exiv2::XmpParser::encode(packet, data, Exiv2::XmpParser::useCompactFormat) == 0 &&
                packet.size() <= kMaxXmpBytes) {
                m.Xmp.assign(packet.begin(), packet.end());
            } else {
                m.Notes.push_back("XMP packet is not readable XML: ignored");
            }
        } catch (...) {
            m.Notes.push_back("XMP packet is not readable XML: ignored");
        }
    }
    if (!raw.Icc.empty()) {
        // The profile's header gives its own size: a profile cut short is no profile.
        if (raw.Icc.size() >= 128 && raw.Icc.size() <= kMaxIccBytes &&
            Big32(raw.Icc.data()) == raw.Icc.size()) {
            m.Icc = std::move(raw.Icc);
        } else {
            m.Notes.push_back("colour profile incomplete or damaged: ignored");
        }
    }
    return m;
}

}  // namespace

namespace {
// Shared by both file readers so exiv2 is set up once however many reads run.
std::once_flag gPrepared;
}  // namespace

// Silences exiv2's log and initialises its XMP parser, which must be ready before any XMP decode.
void PrepareSourceMetadata() {
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    Exiv2::XmpParser::initialize();
}

// Chooses the reader by signature: PNG's 8 bytes, RIFF with WEBP at offset 8, or a TIFF header in
// either byte order. Any other bytes, or a failure to set exiv2 up, give an empty result with
// orientation 1 and no note.
TSourceMetadata ReadSourceMetadata(std::span<const std::uint8_t> file) noexcept {
    try {
        std::call_once(gPrepared, PrepareSourceMetadata);
    } catch (...) {
        return {};
    }
    TRawBlocks raw;
    try {
        if (Starts(file, "\x89PNG\r\n\x1a\n")) {
            ReadPng(file, raw);
        } else if (file.size() >= 12 && Starts(file, "RIFF") &&
                   std::memcmp(&file[8], "WEBP", 4) == 0) {
            ReadWebp(file, raw);
        } else if (Starts(file, std::string_view("II*\0", 4)) ||
                   Starts(file, std::string_view("MM\0*", 4))) {
            ReadTiff(file, raw);
        } else {
            return {};
        }
    } catch (...) {
        // A throw inside a reader discards every block found so far and leaves a single note, so
        // Check has nothing else to check.
        raw = TRawBlocks{};
        raw.Notes.push_back("metadata damaged: ignored");
    }
    try {
        return Check(std::move(raw));
    } catch (...) {
        TSourceMetadata none;
        none.Notes.push_back("metadata damaged: ignored");
        return none;
    }
}

// ExifChecked stays false, so Check decodes and re-encodes the EXIF block and takes its
// orientation; upright then forces 1 after the checks, while any out-of-range note remains.
TSourceMetadata CheckFoundBlocks(std::vector<std::uint8_t> exif, std::vector<std::uint8_t> xmp,
                                 std::vector<std::uint8_t> icc, std::vector<std::string> notes,
                                 bool upright) noexcept {
    try {
        TRawBlocks raw;
        raw.Exif = std::move(exif);
        raw.Xmp = std::move(xmp);
        raw.Icc = std::move(icc);
        raw.Notes = std::move(notes);
        TSourceMetadata m = Check(std::move(raw));
        if (upright) m.Orientation = 1;
        return m;
    } catch (...) {
        TSourceMetadata none;
        none.Notes.push_back("metadata damaged: ignored");
        return none;
    }
}

// No signature test: whatever exiv2 opens is read, with cameraRaw set so the calibration tags are
// dropped too. Unlike ReadSourceMetadata, a failure to set exiv2 up falls into the same catch as
// the reader and yields the damaged note. The orientation is always 1.
TSourceMetadata ReadCameraRawMetadata(std::span<const std::uint8_t> file) noexcept {
    TRawBlocks raw;
    try {
        std::call_once(gPrepared, PrepareSourceMetadata);
        ReadTiff(file, raw, true);
    } catch (...) {
        raw = TRawBlocks{};
        raw.Notes.push_back("metadata damaged: ignored");
    }
    try {
        TSourceMetadata m = Check(std::move(raw));
        m.Orientation = 1;
        return m;
    } catch (...) {
        TSourceMetadata none;
        none.Notes.push_back("metadata damaged: ignored");
        return none;
    }
}

}  // namespace pv::decoder
