// Damaged picture files for the tests of everything that opens pictures.
//
// DamagedImages makes them from the project's own small JPEG files (the fuzz
// seeds) and from BMP files built byte by byte: cut short, with bits flipped,
// with a header that lies about the picture's size, and with palette indexes
// past the palette. Every test that uses them runs in any checkout.
//
// The shared set of files from public reports of crashes in the image library
// (../shared/testdata/damaged-images) is added when it is there. When it is
// not, the test says so on the standard error; under CI (the environment
// variable CI set to "true") its absence fails the test instead.
#pragma once

#include <string>
#include <vector>

namespace pv::test {

struct TDamagedImage {
    std::string Path;
    std::string Name;       // file name, for messages
    bool MustFail = false;  // nothing in it can give a picture
    bool Shared = false;    // from the shared set
};

// Writes the made files into the folder (which must exist) and answers them,
// then the shared set's files, in a fixed order. No two files share a name
// without its extension, so their outputs never collide.
std::vector<TDamagedImage> DamagedImages(const std::string& folder);

// The made files only.
std::vector<TDamagedImage> MakeDamagedImages(const std::string& folder);
// The shared set's files, sorted; empty (and, under CI, a test failure) when
// the set is missing.
std::vector<TDamagedImage> SharedDamagedImages();
// How many files the shared set holds.
inline constexpr int kSharedDamagedCount = 20;

}  // namespace pv::test
