/*
 * Reads the metadata blocks in a JPEG's header segments and writes them back for JPEG or PNG
 * output, leaving the parsing of EXIF and XMP to a confined decoder child.
 * TJpegMetadataReader::Add sorts segment payloads into EXIF, XMP, extended XMP chunks, ICC chunks
 * and IPTC. Finish asks the child, through the wire format, whether the EXIF reads, what
 * orientation it gives and which extended XMP the chunks make, and it joins the ICC chunks itself.
 * On writing, BuildInChild has the child rebuild EXIF and XMP for the new size, and the Compose
 * functions wrap the results as JPEG segments or PNG chunks for the Insert functions. Orientation,
 * policy and an optional job runner are process-wide atomics.
 */
#include "imaging/file/Metadata.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "imaging/ColourProfile.h"
#include "imaging/file/DecodeClient.h"
#include "imaging/file/ImageResources.h"
#include "imaging/file/JpegCodec.h"
#include "imaging/file/TiffBlock.h"

namespace pv {
namespace {

constexpr std::uint8_t MarkerAPP2 = 0xE2;
// 65535, the largest segment length, minus the length field's own two bytes.
constexpr std::size_t MaxSegmentPayload = 65533;

// The literal holds two embedded zeros; ExifHeaderSize counts them but not the literal's own
// terminator.
constexpr char ExifHeader[] = "Exif\0\0";  // 6 bytes
constexpr std::size_t ExifHeaderSize = 6;
constexpr char XmpHeader[] = "http://ns.adobe.com/xap/1.0/";  // and its terminating zero
constexpr std::size_t XmpHeaderSize = sizeof XmpHeader;
constexpr char IccHeader[] = "ICC_PROFILE";  // and its zero, then sequence and count
// 12 bytes of name and zero, then sequence and count: 14 in all, so one ICC chunk carries at most
// 65533 - 14 = 65519 profile bytes.
constexpr std::size_t IccHeaderSize = sizeof IccHeader + 2;
constexpr std::size_t MaxIccChunk = MaxSegmentPayload - IccHeaderSize;
constexpr char IptcHeader[] = "Photoshop 3.0";
// Extended XMP: the header and its zero, the digest of the extended packet
// as 32 hexadecimal digits, its full length and this chunk's offset.
constexpr char XmpExtensionHeader[] = "http://ns.adobe.com/xmp/extension/";
constexpr std::size_t XmpExtensionHeaderSize = sizeof XmpExtensionHeader;
// 35 bytes of header and zero, 32 of digest and two 4-byte numbers: 75 bytes before the chunk's
// data.
constexpr std::size_t XmpChunkHeaderSize = XmpExtensionHeaderSize + 32 + 8;
// The most extended XMP read from a file, and what its chunks may bring
// along to the decoder's child: chunks past that cannot make a whole packet.
constexpr std::uint32_t MaxExtendedXmp = 16u << 20;
// 16 MiB plus two whole segment payloads: the cap on the chunk payloads Add keeps, headers
// included.
constexpr std::size_t MaxXmpChunkBytes = MaxExtendedXmp + 2 * MaxSegmentPayload;

std::atomic<bool> gAutoOrient{true};
std::atomic<bool> gKeepMetadata{true};
std::atomic<bool> gStripGps{false};
// When set, RunJob uses this runner instead of the confined decoder job; null means the confined
// job.
std::atomic<TMetadataJobRunner> gJobRunner{nullptr};

// The size is checked before memcmp, so a short payload is never read past its end.
bool StartsWith(const std::uint8_t* data, std::size_t size, const char* header, std::size_t n) {
    return size >= n && std::memcmp(data, header, n) == 0;
}

std::uint32_t BigEndian32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

void Warn(std::vector<std::string>* warnings, std::string text) {
    if (warnings) warnings->push_back(std::move(text));
}

TStatus RunJob(wire::TJobKind kind, std::span<const std::uint8_t> input,
               std::vector<std::uint8_t>& output) {
    // The runner is loaded once, so a concurrent SetMetadataJobRunner cannot change it between the
    // test and the call.
    if (const TMetadataJobRunner runner = gJobRunner.load()) return runner(kind, input, output);
    return decoder::RunConfinedMetadataJob(kind, input, output);
}

// A warning of the child's answer: text within its bound, shown as plain text.
bool TakeWarning(std::span<const std::uint8_t> value, std::vector<std::string>& warnings) {
    // A warning over the byte bound, or one past the count bound, refuses the whole answer instead
    // of being cut; text that comes out of PrintableText empty is dropped but accepted.
    if (value.size() > wire::kMaxWarningBytes || warnings.size() >= wire::kMaxWarnings)
        return false;
    std::string text = decoder::PrintableText(
        std::string(reinterpret_cast<const char*>(value.data()), value.size()));
    if (!text.empty()) warnings.push_back(std::move(text));
    return true;
}

// Whether the bytes are APP1 segments one after the other, each whole, and
// nothing else: what the program splices into a JPEG file.
bool WholeApp1Segments(std::span<const std::uint8_t> bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        if (bytes.size() - at < 4 || bytes[at] != 0xFF || bytes[at + 1] != MarkerAPP1) return false;
        const std::size_t length = std::size_t{bytes[at + 2]} << 8 | bytes[at + 3];
        // Example: FF E1 00 04 'a' 'b' passes, 2 + 4 bytes; FF E1 00 05 'a' 'b' fails because the
        // length runs past the end. Empty input passes.
        if (length < 2 || length > bytes.size() - at - 2) return false;
        at += 2 + length;
    }
    return true;
}

// The written file's EXIF and XMP blocks, as the decoder's child built them.
struct TChildBlocks {
    std::vector<std::uint8_t> Exif;
    // Whole APP1 segments ready to splice in; filled only in the JpegSegments form.
    std::vector<std::uint8_t> XmpSegments;  // form JpegSegments
    // Filled only in the Packet form.
    std::string XmpPacket;                  // form Packet
    std::vector<std::string> ExifWarnings;
    std::vector<std::string> XmpWarnings;
};

// Reads the child's answer, every size checked against its bound; false when
// the answer is not one the program takes.
bool TakeChildBlocks(std::span<const std::uint8_t> answer, wire::TXmpForm form, TChildBlocks& b) {
    wire::TWireReader in(answer);
    wire::TTag tag;
    std::span<const std::uint8_t> value;
    // Tags may come in any order, and a later WrittenExif, XmpSegments or XmpPacket replaces an
    // earlier one. An unknown tag, or one of the other XMP form, refuses the whole answer.
    while (in.Next(tag, value)) {
        switch (tag) {
            case wire::TTag::WrittenExif:
                // The EXIF block must fit one APP1 segment together with the 6-byte Exif header.
                if (value.empty() || value.size() > MaxSegmentPayload - ExifHeaderSize)
                    return false;
                b.Exif.assign(value.begin(), value.end());
                break;
            case wire::TTag::XmpSegments:
                if (form != wire::TXmpForm::JpegSegments || !WholeApp1Segments(value)) return false;
                b.XmpSegments.assign(value.begin(), value.end());
                break;
            case wire::TTag::XmpPacket:
                if (form != wire::TXmpForm::Packet) return false;
                b.XmpPacket.assign(reinterpret_cast<const char*>(value.data()), value.size());
                break;
            case wire::TTag::Warning:
                if (!TakeWarning(value, b.ExifWarnings)) return false;
                break;
            case wire::TTag::XmpWarning:
                if (!TakeWarning(value, b.XmpWarnings)) return false;
                break;
            default:
                return false;
        }
    }
    // Next stopping is not enough: the reader must also not be Damaged.
    return !in.Damaged();
}

// Has the decoder's child build the EXIF and XMP blocks of a file written at
// width x height: the program never parses them itself. When the child
// cannot, both blocks are left out with a warning.
TChildBlocks BuildInChild(const TImageMetadata& m, const TMetadataPolicy& policy, int width,
                          int height, wire::TXmpForm form,
                          std::span<const std::uint8_t> thumbnail) {
    TChildBlocks b;
    // Nothing is sent when there is neither EXIF nor XMP, and both blocks stay empty without a
    // warning.
    if (m.Exif.empty() && m.Xmp.empty()) return b;
    wire::TWireWriter in;
    if (!m.Exif.empty()) in.Add(wire::TTag::Exif, m.Exif);
    if (!m.Xmp.empty()) {
        in.Add(wire::TTag::Xmp, m.Xmp);
        if (!m.XmpExtended.empty()) in.Add(wire::TTag::XmpExtended, m.XmpExtended);
    }
    wire::TWriteParams params;
    // An orientation outside 1..8 is sent as 1, and negative sizes as 0.
    params.Orientation =
        m.Orientation >= 1 && m.Orientation <= 8 ? static_cast<std::uint32_t>(m.Orientation) : 1;
    params.Width = static_cast<std::uint32_t>(std::max(width, 0));
    params.Height = static_cast<std::uint32_t>(std::max(height, 0));
    params.StripGps = policy.StripGps;
    params.Form = form;
    in.AddParams(params);
    // A thumbnail is sent only together with an EXIF block.
    if (!thumbnail.empty() && !m.Exif.empty()) in.Add(wire::TTag::Thumbnail, thumbnail);
    std::vector<std::uint8_t> answer;
    const TStatus job = RunJob(wire::TJobKind::WriteBlocks, in.Bytes(), answer);
    const bool ran = job.Ok();
    // An answer the program does not take is discarded whole (b = {}), so part of it never reaches
    // the output.
    if (!ran || !TakeChildBlocks(answer, form, b)) {
        std::string reason = job.Detail;
        // If the job ran, its Detail is not the reason: the reply is.
        if (ran) reason = "bad reply from the image decoder";
        b = {};
        if (!m.Exif.empty())
            b.ExifWarnings.push_back("EXIF block cannot be written (" + reason + "): left out");
        if (!m.Xmp.empty())
            b.XmpWarnings.push_back("XMP packet cannot be written (" + reason + "): left out");
    }
    return b;
}

}  // namespace

// Passing null returns RunJob to the confined decoder job.
void SetMetadataJobRunner(TMetadataJobRunner runner) noexcept { gJobRunner.store(runner); }

void TJpegMetadataReader::Add(std::uint8_t marker, const std::uint8_t* payload, std::size_t size) {
    // A null payload is ignored. Only the first EXIF and the first XMP are kept; an APP1 that
    // repeats one falls through to the tests after it. Extended XMP chunks are kept until their
    // total would pass MaxXmpChunkBytes, and later ones are dropped. ICC chunks are kept in file
    // order with their sequence and count, and IPTC keeps its Photoshop header in the stored
    // payload.
    if (!payload) return;
    if (marker == MarkerAPP1) {
        if (metadata_.Exif.empty() && StartsWith(payload, size, ExifHeader, ExifHeaderSize)) {
            metadata_.Exif.assign(payload + ExifHeaderSize, payload + size);
        } else if (metadata_.Xmp.empty() && StartsWith(payload, size, XmpHeader, XmpHeaderSize)) {
            metadata_.Xmp.assign(payload + XmpHeaderSize, payload + size);
        } else if (size > XmpChunkHeaderSize &&
                   StartsWith(payload, size, XmpExtensionHeader, XmpExtensionHeaderSize) &&
                   xmpChunkBytes_ + size <= MaxXmpChunkBytes) {
            // Read by the decoder's child, with the main packet that names them.
            xmpChunks_.emplace_back(payload, payload + size);
            xmpChunkBytes_ += size;
        }
    } else if (marker == MarkerAPP2) {
        if (size > IccHeaderSize && StartsWith(payload, size, IccHeader, sizeof IccHeader)) {
            TIccChunk chunk;
            // The two bytes after the name's zero.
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

namespace {

// Takes the child's answer about a JPEG's EXIF and XMP segments into m;
// false when the answer is not one the program takes.
bool TakeJpegFacts(std::span<const std::uint8_t> answer, bool sentExif, TImageMetadata& m) {
    wire::TWireReader in(answer);
    wire::TTag tag;
    std::span<const std::uint8_t> value;
    // ExifValid is allowed only when EXIF was sent and must be 0 or 1; Orientation must be 1..8
    // and must be present. Warnings are collected apart and join m only when the whole answer is
    // taken, and without ExifValid = 1 the EXIF is cleared.
    bool exifValid = false, haveOrientation = false;
    std::vector<std::string> warnings;
    while (in.Next(tag, value)) {
        switch (tag) {
            case wire::TTag::ExifValid:
                if (value.size() != 1 || value[0] > 1 || !sentExif) return false;
                exifValid = value[0] == 1;
                break;
            case wire::TTag::Orientation:
                if (value.size() != 1 || value[0] < 1 || value[0] > 8) return false;
                m.Orientation = value[0];
                haveOrientation = true;
                break;
            case wire::TTag::XmpExtended:
                if (value.empty() || value.size() > MaxExtendedXmp) return false;
                m.XmpExtended.assign(value.begin(), value.end());
                break;
            case wire::TTag::Warning:
                if (!TakeWarning(value, warnings)) return false;
                break;
            default:
                return false;
        }
    }
    if (in.Damaged() || !haveOrientation) return false;
    if (!exifValid) m.Exif.clear();
    m.Warnings.insert(m.Warnings.end(), warnings.begin(), warnings.end());
    return true;
}

}  // namespace

TImageMetadata TJpegMetadataReader::Finish() {
    // Everything is moved out and the reader is reset, so it can collect another file. Without
    // EXIF or extended chunks no child job runs, and the XMP stays as read.
    TImageMetadata m = std::move(metadata_);
    metadata_ = {};
    std::vector<std::vector<std::uint8_t>> chunks = std::move(xmpChunks_);
    xmpChunks_.clear();
    xmpChunkBytes_ = 0;
    if (!m.Exif.empty() || !chunks.empty()) {
        // Whether the EXIF block reads and what orientation it gives, and the
        // extended XMP the main packet names: asked of the decoder's child.
        wire::TWireWriter in;
        if (!m.Exif.empty()) in.Add(wire::TTag::Exif, m.Exif);
        if (!chunks.empty()) {
            // The main packet goes along because it names the extended packet the chunks belong
            // to.
            in.Add(wire::TTag::Xmp, m.Xmp);
            for (const auto& chunk : chunks) in.Add(wire::TTag::XmpChunk, chunk);
        }
        chunks.clear();
        std::vector<std::uint8_t> answer;
        const bool sentExif = !m.Exif.empty();
        const TStatus job = RunJob(wire::TJobKind::ReadJpeg, in.Bytes(), answer);
        const bool ran = job.Ok();
        TImageMetadata facts;
        // The EXIF moves into facts so that TakeJpegFacts can clear it when the child says it does
        // not read.
        facts.Exif = std::move(m.Exif);
        if (ran && TakeJpegFacts(answer, sentExif, facts)) {
            m.Exif = std::move(facts.Exif);
            m.Orientation = facts.Orientation;
            m.XmpExtended = std::move(facts.XmpExtended);
            m.Warnings.insert(m.Warnings.end(), facts.Warnings.begin(), facts.Warnings.end());
        } else {
            // Nothing of it is kept that nobody could read.
            m.Orientation = 1;
            m.Warnings.push_back(
                "EXIF and XMP unreadable (" +
                (ran ? std::string("bad reply from the image decoder") : job.Detail) +
                "): ignored");
        }
    }
    if (!icc_.empty()) {
        // Chunks may come in any order; each of 1..count must be there once.
        std::vector<TIccChunk> chunks = std::move(icc_);
        icc_.clear();
        std::sort(chunks.begin(), chunks.end(),
                  [](const TIccChunk& a, const TIccChunk& b) { return a.Sequence < b.Sequence; });
        // icc_ was checked non-empty, so front() exists. Example: chunks with sequences 2 and 1,
        // both of count 2, sort to 1, 2 and pass; sequences 1 and 1 of count 2 fail at the second;
        // a missing chunk fails the size check.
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
    // A file whose header structure does not parse gives empty metadata, with no warning.
    if (!ParseJpegSegments(file, segments)) return {};
    TJpegMetadataReader reader;
    for (const TJpegSegment& s : segments) {
        if (s.Size < 4) continue;
        // The payload starts after the 0xFF, the marker and the two length bytes; the SOS segment
        // is passed too and Add ignores it.
        reader.Add(s.Marker, file.data() + s.Offset + 4, s.Size - 4);
    }
    return reader.Finish();
}

int ExifOrientation(std::span<const std::uint8_t> tiff) noexcept {
    // In the first directory, 12-byte entries: tag, type, count, value (a
    // short sits in the first two bytes of the value's four).
    const TTiffBlock block(tiff);
    // Only the first Orientation entry of the first directory counts. A count below 1, a type
    // other than SHORT or LONG, or a value outside 1..8 gives 1, as does a block without a first
    // directory.
    const std::uint32_t directory = block.FirstDirectory();
    if (directory == 0) return 1;
    // Entries past the end of the block are not there.
    const std::size_t count = block.EntriesWithin(directory);
    constexpr unsigned kOrientationTag = 0x0112, kShort = 3, kLong = 4;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t entry = TTiffBlock::Entry(directory, i);
        if (block.U16(entry) != kOrientationTag) continue;
        const unsigned type = block.U16(entry + 2);
        if (block.U32(entry + 4) < 1 || (type != kShort && type != kLong)) return 1;
        const std::uint32_t value = type == kShort ? block.U16(entry + 8) : block.U32(entry + 8);
        return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
    }
    return 1;
}

bool ApplyOrientation(TBitmap32& bitmap, int orientation) {
    // Orientation 1, an out-of-range value or an empty bitmap leaves the bitmap alone and
    // succeeds. False only when the turned bitmap cannot be allocated, and the bitmap is then
    // unchanged.
    if (orientation < 2 || orientation > 8 || bitmap.Empty()) return true;
    const std::ptrdiff_t w = bitmap.Width(), h = bitmap.Height();
    // Orientations 5 to 8 transpose the picture, so width and height swap.
    const bool swaps = orientation >= 5;
    TBitmap32 turned;
    if (!turned.SetSizeUninitialized(static_cast<int>(swaps ? h : w),
                                     static_cast<int>(swaps ? w : h)))
        return false;
    // The source pixel of turned (x, y) is at origin + x * stepX + y * stepY
    // (in pixels from the first one).
    std::ptrdiff_t origin = 0, stepX = 1, stepY = w;
    // Example: w = 3, h = 2, orientation 6: turned is 2 wide and 3 high, with origin 3, stepX -3
    // and stepY 1. Turned (0,0) takes source pixel 3, (0,1), and (1,0) takes pixel 0, (0,0), so
    // the left column read upward becomes the top row: a clockwise quarter turn.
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
                // The source pixel for (x0, y); each step of stepX follows the turned row through
                // the source.
                const TColor32* from = src + origin + y * stepY + x0 * stepX;
                for (int x = x0; x < x1; ++x, from += stepX) dst[x] = *from;
            }
        }
    }
    // The colour profile is carried to the new bitmap before the swap hands it to the caller.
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
    // The second directory names the thumbnail's offset (tag 0x0201) and
    // length (0x0202): a thumbnail of at least one byte that lies within the
    // block.
    const TTiffBlock block(tiff);
    const std::uint32_t second = block.SecondDirectory();
    if (second == 0) return false;
    const std::size_t count = block.EntriesWithin(second);
    constexpr unsigned kOffsetTag = 0x0201, kLengthTag = 0x0202, kShort = 3, kLong = 4;
    // Entries of the wrong tag, type or count are skipped, and a later entry of the same tag
    // overwrites an earlier one. The values are held in 64 bits, so offset + length cannot wrap.
    std::uint64_t offset = 0, length = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t entry = TTiffBlock::Entry(second, i);
        const unsigned tag = block.U16(entry), type = block.U16(entry + 2);
        if ((tag != kOffsetTag && tag != kLengthTag) || (type != kShort && type != kLong) ||
            block.U32(entry + 4) < 1)
            continue;
        const std::uint32_t value = type == kShort ? block.U16(entry + 8) : block.U32(entry + 8);
        (tag == kOffsetTag ? offset : length) = value;
    }
    return offset > 0 && length > 0 && offset + length <= tiff.size();
}

namespace {

// The written blocks but the XMP packet, with the child's EXIF block.
TWrittenMetadata RewriteBlocks(const TImageMetadata& m, const TMetadataPolicy& policy,
                               TChildBlocks& child, std::vector<std::string>* warnings) {
    // EXIF and its warnings come from the child. IPTC is rewritten only when present, with the
    // policy's StripGps flag, and the ICC profile passes through ProfileForRgbOutput.
    TWrittenMetadata w;
    w.Exif = std::move(child.Exif);
    for (auto& text : child.ExifWarnings) Warn(warnings, std::move(text));
    if (!m.Iptc.empty()) w.Iptc = RewriteImageResources(m.Iptc, policy.StripGps, warnings);
    w.Icc = ProfileForRgbOutput(m.Icc, warnings);
    return w;
}

void AppendPngChunk(std::vector<std::uint8_t>& out, const char* type, const std::uint8_t* data,
                    std::size_t size) {
    // PNG chunk layout: the data's 4-byte big-endian length, the 4-byte type, the data, then a
    // CRC-32 over type and data. start + 4 skips the length, so the CRC covers just those; an
    // empty chunk takes 12 bytes.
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

TWrittenMetadata RewriteMetadata(const TImageMetadata& m, const TMetadataPolicy& policy, int width,
                                 int height, std::vector<std::string>* warnings,
                                 std::span<const std::uint8_t> thumbnail) {
    // With Keep off nothing is written and the child is not asked. Otherwise the XMP comes back as
    // one packet, for formats that store it whole.
    if (!policy.Keep) return {};
    TChildBlocks child = BuildInChild(m, policy, width, height, wire::TXmpForm::Packet, thumbnail);
    TWrittenMetadata w = RewriteBlocks(m, policy, child, warnings);
    w.Xmp = std::move(child.XmpPacket);
    for (auto& text : child.XmpWarnings) Warn(warnings, std::move(text));
    return w;
}

std::vector<std::uint8_t> ComposeJpegMetadata(const TImageMetadata& m,
                                              const TMetadataPolicy& policy, int width, int height,
                                              std::vector<std::string>* warnings,
                                              std::span<const std::uint8_t> thumbnail) {
    std::vector<std::uint8_t> out;
    // Output order: one EXIF APP1 with its Exif header, each IPTC block as an APP13, the child's
    // XMP APP1 segments, then the ICC profile in APP2 chunks. An IPTC block over 65533 bytes is
    // left out without a warning.
    if (!policy.Keep) return out;
    TChildBlocks child =
        BuildInChild(m, policy, width, height, wire::TXmpForm::JpegSegments, thumbnail);
    const TWrittenMetadata w = RewriteBlocks(m, policy, child, warnings);
    if (!w.Exif.empty())
        AppendJpegSegment(out, MarkerAPP1, ExifHeader, ExifHeaderSize, w.Exif.data(),
                          w.Exif.size());
    for (const auto& iptc : w.Iptc) {
        if (iptc.size() <= MaxSegmentPayload)
            AppendJpegSegment(out, MarkerAPP13, nullptr, 0, iptc.data(), iptc.size());
    }
    out.insert(out.end(), child.XmpSegments.begin(), child.XmpSegments.end());
    for (auto& text : child.XmpWarnings) Warn(warnings, std::move(text));
    if (!w.Icc.empty()) {
        // Ceiling division: a 100,000-byte profile needs (100000 + 65518) / 65519 = 2 chunks, of
        // 65519 and 34481 bytes. The one-byte count allows at most 255 chunks, 16,707,345 bytes.
        const std::size_t count = (w.Icc.size() + MaxIccChunk - 1) / MaxIccChunk;
        if (count > 255) {
            Warn(warnings, "colour profile larger than JPEG segments hold (" +
                               std::to_string(w.Icc.size()) + " bytes): left out");
        } else {
            for (std::size_t i = 0; i < count; ++i) {
                std::uint8_t header[IccHeaderSize];
                std::memcpy(header, IccHeader, sizeof IccHeader);
                // Sequence numbers run from 1, the numbering Finish accepts when reading.
                header[sizeof IccHeader] = static_cast<std::uint8_t>(i + 1);
                header[sizeof IccHeader + 1] = static_cast<std::uint8_t>(count);
                const std::size_t at = i * MaxIccChunk;
                const std::size_t n = std::min(MaxIccChunk, w.Icc.size() - at);
                AppendJpegSegment(out, MarkerAPP2, header, sizeof header, w.Icc.data() + at, n);
            }
        }
    }
    return out;
}

std::vector<std::uint8_t> ComposePngMetadata(const TImageMetadata& m, const TMetadataPolicy& policy,
                                             int width, int height,
                                             std::vector<std::string>* warnings) {
    std::vector<std::uint8_t> out;
    // Writes an eXIf chunk, then an iTXt chunk. ICC and IPTC are cleared from the copy, so neither
    // the child nor RewriteBlocks produces them here.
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
    // 33 bytes are the 8-byte signature plus the IHDR chunk (4 length, 4 type, 13 data, 4 CRC), so
    // the chunks go right after IHDR; kHead also requires IHDR's length to be 13.
    if (png.size() < 33 || std::memcmp(png.data(), kHead, sizeof kHead) != 0) return false;
    png.insert(png.begin() + 33, chunks.begin(), chunks.end());
    return true;
}

bool InsertJpegSegments(std::vector<std::uint8_t>& jpeg, std::span<const std::uint8_t> segments) {
    // Only SOI and a leading APP0 are looked at. The segments go after that APP0 when its length
    // fits the buffer, and otherwise right after SOI; for example FF D8 FF E0 00 10 ... inserts at
    // 4 + 16 = 20.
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
