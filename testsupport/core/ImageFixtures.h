// Small image files made by the tests themselves, in a private temporary
// folder removed at the end of each test.
#pragma once

#include <FreeImage.h>

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/Bitmap32.h"

namespace pv::test {

class TTempDir {
public:
    TTempDir();
    ~TTempDir();
    TTempDir(const TTempDir&) = delete;
    TTempDir& operator=(const TTempDir&) = delete;
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    // Names of the entries in the folder, sorted.
    std::vector<std::string> List() const;

private:
    std::string dir_;
};

std::vector<std::uint8_t> ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes);

// A colourful, slightly noisy picture with varied alpha: (x, y) top-down.
TColor32 PatternColour(int x, int y);
TBitmap32 PatternBitmap(int width, int height);
// A 32-bit dib of the same picture (rows bottom-up as the library keeps them).
FIBITMAP* PatternDib(int width, int height);
// A photo-like 24-bit dib: smooth gradients with fine detail.
FIBITMAP* PhotoDib(int width, int height);

// Saves and unloads the dib; false when the library refuses.
bool SaveAndFree(FIBITMAP* dib, FREE_IMAGE_FORMAT format, const std::string& path, int flags = 0);

// A small JPEG file of the pattern (24 bits, quality 90).
std::string WriteJpeg(const TTempDir& dir, const std::string& name, int width, int height);

}  // namespace pv::test
