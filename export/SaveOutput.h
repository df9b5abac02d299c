// Writing a retouched image the way the save wizard does: the output path
// rule, JPEG by quality or by target weight, PNG, BMP, WebP and AVIF, and the
// JPEG comment.
//
// Paths are UTF-8. Nothing here shows anything: results are status codes with
// an English detail (base/Status.h). Safe on any thread with distinct images.
#pragma once

#include <cstdint>
#include <string>

#include "base/Status.h"
#include "imaging/file/AvifCodec.h"
#include "imaging/file/WebpCodec.h"

namespace pv {

class TFI_Image;

// The JPEG settings of the save wizard.
struct TJpegOption {
    int Quality = 100;         // 1..100, used when ByQuality; -1 otherwise
    std::int64_t Weight = -1;  // target weight in KB when not ByQuality; -1 otherwise
    bool ByQuality = true;
    std::string ExifComment;  // written into every JPEG saved; empty: none
};

enum class TOutputFormat { Jpeg, Png, Bmp, Webp, Avif };

// ".jpg", ".png", ".bmp", ".webp" or ".avif".
const char* OutputExtension(TOutputFormat format) noexcept;

// folder (a trailing '/' added when missing) + the source file's name less its
// last extension + suffix + the format's extension. A name whose only dot is
// its first character (".photo") has no extension to remove.
std::string OutputPath(const std::string& folder, const std::string& sourcePath,
                       const std::string& suffix, TOutputFormat format);

// JPEG at the option's quality, or at the quality FindQualityForWeight finds
// from 75 (nothing written when none of 10 or more reaches the weight); then
// the comment when there is one. A comment that cannot be written leaves the
// file without it and does not count as a failure. Failures:
// WeightUnreachable (detail: the weight), CannotWrite (detail: the system's
// reason), FormatNotSupported.
// When `outcome` is given it receives the quality written and, for a weight
// no quality reaches, the size the smallest quality (1) gives.
struct TJpegOutcome {
    int Quality = 0;                 // the JPEG quality written; 0 when none
    std::int64_t SmallestBytes = 0;  // WeightUnreachable: bytes at quality 1
};
TStatus SaveJpeg(TFI_Image& image, const std::string& path, const TJpegOption& option,
                 TJpegOutcome* outcome = nullptr);

// By format: SaveJpeg, PNG / BMP through SaveToFile with flags 0, WebP
// (SaveWebp) or AVIF (SaveAvif).
TStatus SaveOutput(TFI_Image& image, const std::string& path, TOutputFormat format,
                   const TJpegOption& option, const TWebpOption& webp = {},
                   TJpegOutcome* outcome = nullptr, const TAvifOption& avif = {});

// The image's pixel buffer as a WebP file, alpha kept, with its metadata
// (TFI_Image::SaveWebpFile), replaced atomically.
// Failures: CannotWrite (detail: why), NothingLeft for an empty image.
TStatus SaveWebp(TFI_Image& image, const std::string& path, const TWebpOption& option);

// The same as an AVIF file (TFI_Image::SaveAvifFile), with the same failures.
TStatus SaveAvif(TFI_Image& image, const std::string& path, const TAvifOption& option);

// Puts the text into the JPEG file at path as its comment segment, replacing
// any comment it had, the compressed data copied unchanged and the file
// replaced atomically. Does nothing (false) for an empty text, a file that is
// not a well-formed JPEG, or a text over 65533 bytes, which no comment segment
// can hold: the file stays as it was.
bool WriteExifComment(const std::string& path, const std::string& text);

}  // namespace pv
