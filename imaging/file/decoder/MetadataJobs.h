// The metadata work the program asks of the decoder's confined child, so that
// no EXIF or XMP block from outside is parsed in the program itself: reading
// a JPEG's EXIF and XMP segments (is the EXIF block readable, which
// orientation it gives, the extended XMP joined and checked against the
// digest the main packet names) and building a written file's EXIF and XMP
// blocks (orientation and pixel dimensions set, the embedded thumbnail
// dropped or replaced, the location dropped when asked, the source's XMP
// thumbnails dropped, a packet too large for one JPEG segment split into a
// main packet and extended chunks). EXIF and XMP are parsed by exiv2, every
// exception caught and its log silenced.
//
// Input and output are messages of MetadataWire.h. Runs in the decoder's
// child; the tests and the fuzz target call it directly.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/Status.h"
#include "imaging/file/MetadataWire.h"

namespace pv::decoder {

// Sets exiv2 up (log silenced, XMP toolkit ready, the extended XMP namespace
// known); called once in the process that forks the children.
void PrepareMetadataJobs();

// Answers one job in `output`; false when the input is not a well-formed
// job of that kind. Never throws.
bool RunMetadataJob(wire::TJobKind kind, std::span<const std::uint8_t> input,
                    std::vector<std::uint8_t>& output) noexcept;

// The same, shaped as the program's job runner (SetMetadataJobRunner), for
// the fuzz targets and benchmarks that run the child's work in their own
// process; a malformed job fails with CannotRead, its detail "bad request".
TStatus RunMetadataJobHere(wire::TJobKind kind, std::span<const std::uint8_t> input,
                           std::vector<std::uint8_t>& output);

}  // namespace pv::decoder
