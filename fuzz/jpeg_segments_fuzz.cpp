// Feeds arbitrary bytes to the JPEG segment reader and, when it accepts them,
// rewrites the file with a comment: parsing and composing must stay inside
// the bytes given, and a composed file must parse again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "imaging/file/JpegCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    pv::TJpegSegments segments;
    if (!segments.Parse(std::vector<std::uint8_t>(data, data + size)).Ok()) return 0;
    (void)segments.FileComment();
    segments.SetComment("fuzz");
    std::vector<std::uint8_t> out;
    if (!segments.Compose(out).Ok()) std::abort();
    pv::TJpegSegments again;
    if (!again.Parse(out).Ok() || again.FileComment() != "fuzz") std::abort();
    return 0;
}
