// What a photograph carries beside its pixels: the EXIF block (camera, lens,
// date, exposure, location, orientation), the XMP packet, the IPTC block and
// the colour profile, read from a JPEG file's segments and written again into
// the JPEG files made from it.
//
// The blocks come from outside the program: every one is checked as it is
// read, and a block that lies about its sizes or offsets, an orientation
// outside 1..8, an XMP packet that is not XML or a profile that is cut short
// is dropped with a warning, as if the file had none; the picture itself
// always loads. EXIF and XMP blocks are never parsed in the program: the
// decoder's confined child reads them and builds a written file's blocks
// (decoder/MetadataJobs.h), and the program only checks the sizes of what
// comes back and splices it. The program's own small readers look at an EXIF
// block's first directories alone (orientation, whether it has a thumbnail);
// the colour profile's chunks and the IPTC record are joined and rebuilt here.
//
// Thread-safe: calls share nothing but the process-wide switches below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/Status.h"
#include "imaging/Bitmap32.h"
#include "imaging/file/MetadataWire.h"

namespace pv {

struct TImageMetadata {
    std::vector<std::uint8_t> Exif;  // the TIFF structure after "Exif\0\0"; empty: none
    std::vector<std::uint8_t> Xmp;   // the XMP packet; empty: none
    // The extended XMP that did not fit the JPEG segment of the main packet,
    // joined from its chunks and checked against its digest; empty: none.
    std::vector<std::uint8_t> XmpExtended;
    std::vector<std::vector<std::uint8_t>> Iptc;  // APP13 payloads, in file order
    std::vector<std::uint8_t> Icc;                // the colour profile, chunks joined
    // 1..8 as the EXIF tag says (1 when absent or invalid). Set back to 1 once
    // the pixels have been turned upright.
    int Orientation = 1;
    std::vector<std::string> Warnings;  // blocks dropped while reading, and why

    bool Empty() const noexcept {
        return Exif.empty() && Xmp.empty() && Iptc.empty() && Icc.empty();
    }
};

// Gathers metadata segments one at a time (the payload after the length
// field), then checks them in Finish: a file with an EXIF block or extended
// XMP asks the decoder's child about them (one exchange), a file with a
// colour profile or IPTC alone asks nothing. When the child cannot answer,
// the EXIF block and the extended XMP are dropped with a warning.
class TJpegMetadataReader {
public:
    void Add(std::uint8_t marker, const std::uint8_t* payload, std::size_t size);
    TImageMetadata Finish();

private:
    struct TIccChunk {
        int Sequence = 0;
        int Count = 0;
        std::vector<std::uint8_t> Data;
    };
    TImageMetadata metadata_;
    std::vector<TIccChunk> icc_;
    std::vector<std::vector<std::uint8_t>> xmpChunks_;  // whole payloads
    std::size_t xmpChunkBytes_ = 0;
};

// The metadata of JPEG file bytes (segments up to the first scan). Bytes that
// are not a JPEG give empty metadata.
TImageMetadata ReadJpegMetadata(std::span<const std::uint8_t> file);

// The orientation a TIFF-structured EXIF block gives: 1..8, or 1 when it has
// none, is damaged, or holds a value outside 1..8. A small reader of the
// first directory's entries of its own, with no parser of the whole block
// behind it: the strip calls it for every JPEG it shows.
int ExifOrientation(std::span<const std::uint8_t> tiff) noexcept;

// Turns the pixels as an EXIF orientation says, so that the picture shows
// upright (2 mirrored, 3 half turn, 4 flipped, 5 transposed, 6 turned a
// quarter clockwise, 7 transversed, 8 a quarter anticlockwise). Other values
// leave it as it is. False, pixels unchanged, when memory is short.
bool ApplyOrientation(TBitmap32& bitmap, int orientation);

// Whether pictures are turned upright when loaded (on by default).
// Process-wide, safe from any thread.
void SetAutoOrient(bool on) noexcept;
bool AutoOrient() noexcept;

// What a written file keeps of its source's metadata.
struct TMetadataPolicy {
    bool Keep = true;  // false: nothing at all (not even the colour profile)
    // The location goes, the rest stays: the EXIF GPS directory; every XMP
    // property whose path names a place at any depth, in any namespace (GPS,
    // location, latitude, longitude or altitude in a name, and the address
    // fields city, state, province, country, country code and name, world
    // region: exif:GPS*, a drone maker's GpsLatitude, Iptc4xmpExt:
    // LocationCreated and LocationShown, Iptc4xmpCore:Location, photoshop:
    // City, State and Country); and the IPTC datasets of a place (content
    // location code and name, city, sub-location, province or state, country
    // code and name).
    bool StripGps = false;
};

// The policy every image starts with (all kept unless set): the program's
// settings set it once; a batch pass gives its own. Process-wide, safe from
// any thread.
void SetDefaultMetadataPolicy(const TMetadataPolicy& policy) noexcept;
TMetadataPolicy DefaultMetadataPolicy() noexcept;

// The blocks a file written at width x height from the source gets, each
// empty when left out: the EXIF TIFF block (orientation as held, pixel
// dimensions corrected, embedded thumbnail dropped or remade, location
// dropped when asked), the XMP packet (the same corrections, its thumbnails of
// the source dropped; a packet of more than some 65,000 properties is left
// out), the image resource block rebuilt with its IPTC record alone (the
// source's thumbnail and its copies of EXIF and XMP never follow; the
// record's places dropped when asked), the colour profile unchanged. Blocks
// that cannot be written are left out with a warning.
struct TWrittenMetadata {
    std::vector<std::uint8_t> Exif;
    std::string Xmp;
    std::vector<std::vector<std::uint8_t>> Iptc;
    std::vector<std::uint8_t> Icc;
};
// thumbnail: JPEG bytes of a remade EXIF thumbnail (MakeExifThumbnail) that
// replaces the source's; empty: the thumbnail is dropped.
TWrittenMetadata RewriteMetadata(const TImageMetadata& metadata, const TMetadataPolicy& policy,
                                 int width, int height, std::vector<std::string>* warnings,
                                 std::span<const std::uint8_t> thumbnail = {});

// Whether a TIFF-structured EXIF block carries a JPEG thumbnail: its second
// directory names one of at least a byte that lies within the block. A small
// reader of its own, like ExifOrientation.
bool ExifHasThumbnail(std::span<const std::uint8_t> tiff) noexcept;

// The segments a JPEG written at width x height from the source gets, in this
// order: APP1 EXIF (orientation as held, pixel dimensions corrected, location
// dropped when asked; a source whose block had a thumbnail gets `thumbnail`
// instead when it is given, else none), APP13 IPTC, APP1 XMP, APP2 colour
// profile split into chunks. An XMP packet larger than a segment holds is
// split as extended XMP: the largest properties move to a second packet,
// named in the main one by the digest of its bytes (xmpNote:HasExtendedXMP)
// and carried in APP1 chunks that give the digest, the full length and their
// offset: the properties are measured once and each packet encoded once (a
// few times at most when the measure fell short), the process-wide XMP lock
// taken for each encoding alone. A block that cannot be written (damaged, or
// larger than a segment holds) is left out with a warning; a thumbnail that
// makes the EXIF block too large is left out alone.
std::vector<std::uint8_t> ComposeJpegMetadata(const TImageMetadata& metadata,
                                              const TMetadataPolicy& policy, int width, int height,
                                              std::vector<std::string>* warnings,
                                              std::span<const std::uint8_t> thumbnail = {});

// The chunks a PNG written at width x height from the source gets: eXIf (the
// EXIF block corrected as for a JPEG: date, camera, exposure, location unless
// dropped) and iTXt XML:com.adobe.xmp. The colour profile goes into iCCP by the
// PNG writer itself. IPTC has no place in PNG.
std::vector<std::uint8_t> ComposePngMetadata(const TImageMetadata& metadata,
                                             const TMetadataPolicy& policy, int width, int height,
                                             std::vector<std::string>* warnings);

// Runs the metadata jobs (MetadataWire.h) somewhere else than in the
// decoder's child: for the fuzz target, which fuzzes the child's code in its
// own process. Null (the default): the decoder's child. Process-wide. A
// failure's detail is the reason the warnings quote.
using TMetadataJobRunner = TStatus (*)(wire::TJobKind kind, std::span<const std::uint8_t> input,
                                       std::vector<std::uint8_t>& output);
void SetMetadataJobRunner(TMetadataJobRunner runner) noexcept;

// Puts chunks into encoded PNG bytes right after the header chunk. False,
// bytes unchanged, when they are not a PNG.
bool InsertPngChunks(std::vector<std::uint8_t>& png, std::span<const std::uint8_t> chunks);

// Puts segments into encoded JPEG bytes after SOI and a JFIF APP0 that
// directly follows it. False, bytes unchanged, when they are not a JPEG.
bool InsertJpegSegments(std::vector<std::uint8_t>& jpeg, std::span<const std::uint8_t> segments);

}  // namespace pv
