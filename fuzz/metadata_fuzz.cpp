// Feeds arbitrary bytes to the metadata reader as a JPEG file's segments and
// as a bare EXIF block, and writes what it accepts again with every policy:
// nothing may read outside the bytes given, and the composed segments must
// parse as a JPEG header again. The same bytes go to the decoder's reader of
// PNG, WebP and TIFF metadata, as they are and behind each container's
// signature, and what it gives back must stay within its bounds. The bytes are
// also measured as an XMP packet and read as an EXIF block for its orientation.
// The EXIF and XMP work that the decoder's confined child does for the
// program (decoder/MetadataJobs.h) runs here in this process, so that the
// fuzzer sees its code; the program's checks of the child's answers run as
// they do in the program.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "imaging/ColourProfile.h"
#include "imaging/file/JpegCodec.h"
#include "imaging/file/Metadata.h"
#include "imaging/file/XmpScan.h"
#include "imaging/file/decoder/MetadataJobs.h"
#include "imaging/file/decoder/SourceMetadata.h"

namespace {

void ReadAsSource(const std::vector<std::uint8_t>& file) {
    const pv::decoder::TSourceMetadata m = pv::decoder::ReadSourceMetadata(file);
    if (m.Orientation < 1 || m.Orientation > 8 || m.Exif.size() > pv::decoder::kMaxExifBytes ||
        m.Xmp.size() > pv::decoder::kMaxXmpBytes || m.Icc.size() > pv::decoder::kMaxIccBytes)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    pv::SetMetadataJobRunner(&pv::decoder::RunMetadataJobHere);
    const std::vector<std::uint8_t> bytes(data, data + size);
    ReadAsSource(bytes);
    for (const std::vector<std::uint8_t>& signature :
         {std::vector<std::uint8_t>{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'},
          std::vector<std::uint8_t>{'R', 'I', 'F', 'F', 0xFF, 0xFF, 0xFF, 0x7F, 'W', 'E', 'B', 'P'},
          std::vector<std::uint8_t>{'I', 'I', 42, 0}, std::vector<std::uint8_t>{'M', 'M', 0, 42}}) {
        std::vector<std::uint8_t> file = signature;
        file.insert(file.end(), data, data + size);
        ReadAsSource(file);
    }
    const int orientation = pv::ExifOrientation({data, size});
    if (orientation < 1 || orientation > 8) std::abort();
    // The measure taken of an XMP packet before the toolkit parses it.
    const pv::TXmpScan scan = pv::ScanXmp({reinterpret_cast<const char*>(data), size});
    if (scan.Nodes > size) std::abort();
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
        // What was written reads back with the profile an RGB file may
        // carry: the source's, unless it describes other pixels or is damaged.
        if (pv::ReadJpegMetadata(jpeg).Icc != pv::ProfileForRgbOutput(m.Icc, nullptr)) std::abort();
    }
    return 0;
}
