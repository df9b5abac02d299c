// The image resource block of a JPEG file (APP13, "Photoshop 3.0"): the
// IPTC record of captions, credits and places, beside resources that
// describe the source picture as it was (its thumbnail, copies of its EXIF and
// XMP blocks, print settings, paths).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pv {

// The APP13 payloads (each "Photoshop 3.0", its zero and resources) a written
// JPEG gets from the source's: the source's resources joined again (a large
// block spans several segments) and rebuilt with the IPTC record alone, cut
// into segments that fit; none of the other resources may outlive a crop or
// the removal of the location. With stripPlaces the record loses the
// datasets that name a place (content location code and name, city,
// sub-location, province or state, country code and name). A damaged block is
// kept as far as it was read, with a warning; a damaged record goes whole
// when its places are to go. Empty when nothing is left.
std::vector<std::vector<std::uint8_t>> RewriteImageResources(
    const std::vector<std::vector<std::uint8_t>>& segments, bool stripPlaces,
    std::vector<std::string>* warnings);

}  // namespace pv
