#include "export/SaveOutput.h"

#include "export/JpegWeight.h"
#include "imaging/file/FI_Image.h"

namespace pv {
namespace {

// Writes through the bridge, turning its one exception into a result.
TStatus SaveThroughBridge(TFI_Image& image, const std::string& path, int format, int flags) {
    try {
        if (image.SaveToFile(path, format, flags)) return TStatus::Success();
        return TStatus::Failure(TStatusCode::CannotWrite, image.LastError().empty()
                                                              ? "cannot write " + path
                                                              : image.LastError());
    } catch (const EImageFormat& e) {
        return TStatus::Failure(TStatusCode::FormatNotSupported, e.what());
    }
}

}  // namespace

int FindQualityForWeight(TFI_Image& image, std::int64_t weightKb, int startQuality) {
    return FindQualityForWeight(
        [&image](int quality) -> std::int64_t {
            try {
                return image.EncodedSize(FormatJPEG, quality, nullptr);
            } catch (const EImageFormat&) {
                return 0;
            }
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
    return ".bmp";
}

std::string OutputPath(const std::string& folder, const std::string& sourcePath,
                       const std::string& suffix, TOutputFormat format) {
    std::string path = folder;
    if (path.empty() || path.back() != '/') path += '/';
    const std::size_t slash = sourcePath.find_last_of('/');
    std::string name = slash == std::string::npos ? sourcePath : sourcePath.substr(slash + 1);
    const std::size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0) name.erase(dot);
    return path + name + suffix + OutputExtension(format);
}

TStatus SaveJpeg(TFI_Image& image, const std::string& path, const TJpegOption& option,
                 TJpegOutcome* outcome) {
    int quality = option.Quality;
    if (!option.ByQuality) {
        quality = FindQualityForWeight(image, option.Weight, 75);
        if (quality < 10) {
            if (outcome) {
                try {
                    outcome->SmallestBytes = image.EncodedSize(FormatJPEG, 1, nullptr);
                } catch (const EImageFormat&) {
                    outcome->SmallestBytes = 0;
                }
            }
            return TStatus::Failure(TStatusCode::WeightUnreachable, std::to_string(option.Weight));
        }
    }
    TStatus saved = SaveThroughBridge(image, path, FormatJPEG, quality);
    if (saved.Ok() && outcome) outcome->Quality = quality;
    if (saved.Ok() && !option.ExifComment.empty()) WriteExifComment(path, option.ExifComment);
    return saved;
}

TStatus SaveWebp(TFI_Image& image, const std::string& path, const TWebpOption& option) {
    const TBitmap32* bitmap = image.Bitmap();
    if (!bitmap || bitmap->Empty()) return TStatus::Failure(TStatusCode::NothingLeft);
    if (!image.SaveWebpFile(path, option))
        return TStatus::Failure(TStatusCode::CannotWrite, image.LastError());
    return TStatus::Success();
}

TStatus SaveAvif(TFI_Image& image, const std::string& path, const TAvifOption& option) {
    const TBitmap32* bitmap = image.Bitmap();
    if (!bitmap || bitmap->Empty()) return TStatus::Failure(TStatusCode::NothingLeft);
    if (!image.SaveAvifFile(path, option))
        return TStatus::Failure(TStatusCode::CannotWrite, image.LastError());
    return TStatus::Success();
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
    return TStatus::Failure(TStatusCode::FormatNotSupported);
}

bool WriteExifComment(const std::string& path, const std::string& text) {
    if (text.empty()) return false;
    // Only the file's segments matter here, so the image is not decoded.
    TFI_Image image;
    image.ReadComment(path);
    image.SetComment(text);
    return image.WriteComment(path);
}

}  // namespace pv
