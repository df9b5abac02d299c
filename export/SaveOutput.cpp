/*
 * Saves an image in one of five formats and folds failures into a few status codes. JPEG is
 * written at a fixed quality or at one found for a target weight; PNG and BMP go through the
 * image's generic writer; WebP and AVIF use their own writers. SaveOutput dispatches by format.
 * SaveJpeg may first run the weight search, which encodes at each tried quality, then writes the
 * file and adds a comment. OutputPath builds the destination name on its own.
 */
#include "export/SaveOutput.h"

#include "export/JpegWeight.h"
#include "imaging/file/FI_Image.h"

namespace pv {
namespace {

// Writes through the bridge: a format it cannot write stays
// FormatNotSupported, every other failure is told as one to write.
TStatus SaveThroughBridge(TFI_Image& image, const std::string& path, int format, int flags) {
    TStatus saved = image.SaveToFile(path, format, flags);
    // FormatNotSupported passes through unchanged. Any other failure becomes CannotWrite, keeping
    // the bridge's detail when it has one and naming the path otherwise.
    if (saved.Ok() || saved.Code == TStatusCode::FormatNotSupported) return saved;
    return TStatus::Failure(TStatusCode::CannotWrite, saved.Detail.empty()
                                                          ? "cannot write " + path
                                                          : std::move(saved.Detail));
}

// A WebP or AVIF picture that cannot be written, whatever the reason, is told
// as a failure to write.
TStatus AsWriteFailure(TStatus status) {
    // A success passes through untouched; only failures are recoded.
    if (status.Ok()) return status;
    return TStatus::Failure(TStatusCode::CannotWrite, std::move(status.Detail));
}

}  // namespace

int FindQualityForWeight(TFI_Image& image, std::int64_t weightKb, int startQuality) {
    return FindQualityForWeight(
        [&image](int quality) -> std::int64_t {
            // Each tried quality costs one full encoding, of which only the byte count is kept.
            return image.EncodedSize(FormatJPEG, quality, nullptr).Bytes;
        },
        weightKb, startQuality);
}

const char* OutputExtension(TOutputFormat format) noexcept {
    switch (format) {
        case TOutputFormat::Jpeg:
            return ".jpg";
        case TOutputFormat::Png:
            return ".png";
        case TOutputFormat::Bmp:
            return ".bmp";
        case TOutputFormat::Webp:
            return ".webp";
        case TOutputFormat::Avif:
            return ".avif";
    }
    // Reached only for a value outside the enumerators.
    return ".bmp";
}

std::string OutputPath(const std::string& folder, const std::string& sourcePath,
                       const std::string& suffix, TOutputFormat format) {
    std::string path = folder;
    // An empty folder becomes "/", so the name is placed at the root.
    if (path.empty() || path.back() != '/') path += '/';
    const std::size_t slash = sourcePath.find_last_of('/');
    // The name is cut off at the last '/' before any dot is looked for, so "/p.d/name" keeps
    // "name" whole.
    std::string name = slash == std::string::npos ? sourcePath : sourcePath.substr(slash + 1);
    const std::size_t dot = name.find_last_of('.');
    // dot > 0 keeps a name like ".hidden" intact instead of erasing it to nothing.
    if (dot != std::string::npos && dot > 0) name.erase(dot);
    return path + name + suffix + OutputExtension(format);
}

TStatus SaveJpeg(TFI_Image& image, const std::string& path, const TJpegOption& option,
                 TJpegOutcome* outcome) {
    int quality = option.Quality;
    if (!option.ByQuality) {
        // The search always starts at 75, whatever option.Quality holds, and never goes above it.
        quality = FindQualityForWeight(image, option.Weight, 75);
        // -1 means no quality from 10 up fits. Quality 1 is then measured only to report the
        // smallest size reachable, and nothing is written.
        if (quality < 10) {
            if (outcome) outcome->SmallestBytes = image.EncodedSize(FormatJPEG, 1, nullptr).Bytes;
            return TStatus::Failure(TStatusCode::WeightUnreachable, std::to_string(option.Weight));
        }
    }
    // For JPEG the flags argument carries the quality.
    TStatus saved = SaveThroughBridge(image, path, FormatJPEG, quality);
    if (saved.Ok() && outcome) outcome->Quality = quality;
    // The comment's result is ignored, so a comment that cannot be written still leaves a
    // successful save.
    if (saved.Ok() && !option.ExifComment.empty()) WriteExifComment(path, option.ExifComment);
    return saved;
}

TStatus SaveWebp(TFI_Image& image, const std::string& path, const TWebpOption& option) {
    const TBitmap32* bitmap = image.Bitmap();
    // A missing or empty bitmap is refused before the WebP writer is called.
    if (!bitmap || bitmap->Empty()) return TStatus::Failure(TStatusCode::NothingLeft);
    return AsWriteFailure(image.SaveWebpFile(path, option));
}

TStatus SaveAvif(TFI_Image& image, const std::string& path, const TAvifOption& option) {
    const TBitmap32* bitmap = image.Bitmap();
    if (!bitmap || bitmap->Empty()) return TStatus::Failure(TStatusCode::NothingLeft);
    return AsWriteFailure(image.SaveAvifFile(path, option));
}

TStatus SaveOutput(TFI_Image& image, const std::string& path, TOutputFormat format,
                   const TJpegOption& option, const TWebpOption& webp, TJpegOutcome* outcome,
                   const TAvifOption& avif) {
    switch (format) {
        case TOutputFormat::Jpeg:
            return SaveJpeg(image, path, option, outcome);
        case TOutputFormat::Png:
            return SaveThroughBridge(image, path, FormatPNG, 0);
        case TOutputFormat::Bmp:
            return SaveThroughBridge(image, path, FormatBMP, 0);
        case TOutputFormat::Webp:
            return SaveWebp(image, path, webp);
        case TOutputFormat::Avif:
            return SaveAvif(image, path, avif);
    }
    // Reached only for an out-of-range enum value.
    return TStatus::Failure(TStatusCode::FormatNotSupported);
}

bool WriteExifComment(const std::string& path, const std::string& text) {
    if (text.empty()) return false;
    // Only the file's segments matter here, so the image is not decoded.
    TFI_Image image;
    image.ReadComment(path);
    image.SetComment(text);
    // The result is the write's status alone; an empty text was already refused above.
    return image.WriteComment(path).Ok();
}

}  // namespace pv
