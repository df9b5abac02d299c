// Feeds arbitrary bytes to the metadata reader as a JPEG file's segments and
// as a bare EXIF block, and writes what it accepts again with every policy:
// nothing may read outside the bytes given, and the composed segments must
// parse as a JPEG header again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "imaging/JpegSegments.h"
#include "imaging/Metadata.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const int orientation = pv::ExifOrientation({data, size});
    if (orientation < 1 || orientation > 8) std::abort();
    pv::TImageMetadata m = pv::ReadJpegMetadata({data, size});
    if (m.Orientation < 1 || m.Orientation > 8) std::abort();
    for (const pv::TMetadataPolicy policy :
         {pv::TMetadataPolicy{true, false}, pv::TMetadataPolicy{true, true}}) {
        std::vector<std::string> warnings;
        const std::vector<std::uint8_t> segments =
            pv::ComposeJpegMetadata(m, policy, 640, 480, &warnings);
        std::vector<std::uint8_t> jpeg = {0xFF, 0xD8};
        jpeg.insert(jpeg.end(), segments.begin(), segments.end());
        const std::uint8_t sos[] = {0xFF, 0xDA, 0x00, 0x02};
        jpeg.insert(jpeg.end(), sos, sos + sizeof sos);
        std::vector<pv::TJpegSegment> parsed;
        if (!pv::ParseJpegSegments(jpeg, parsed)) std::abort();
        // What was written reads back with the same profile.
        if (pv::ReadJpegMetadata(jpeg).Icc != m.Icc) std::abort();
    }
    return 0;
}
