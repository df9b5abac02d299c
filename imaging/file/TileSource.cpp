#include "imaging/file/TileSource.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <vector>

#include "imaging/ColourProfile.h"
#include "imaging/file/FI_Image.h"
#include "imaging/file/JpegScaled.h"

namespace pv {

namespace {

TStatus Fail(std::string why) {
    return TStatus::Failure(TStatusCode::CannotRead, why.empty() ? "cannot read" : std::move(why));
}

// Fits the picture into side x side; a picture already small enough is kept.
bool FitInto(TBitmap32& picture, int side) {
    if (picture.Width() <= side && picture.Height() <= side) return true;
    TFI_Image image;
    if (!image.AssignBitmap32(&picture)) return false;
    const std::unique_ptr<TFI_Image> reduced = image.MakeThumbnail(side, side);
    if (!reduced || !reduced->Bitmap() || reduced->Bitmap()->Empty()) return false;
    picture.Swap(*reduced->Bitmap());
    return true;
}

bool HasJpegName(const std::string& path) {
    const std::size_t dot = path.find_last_of("./");
    if (dot == std::string::npos || path[dot] != '.') return false;
    std::string ext = path.substr(dot + 1);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == "jpg" || ext == "jpeg" || ext == "jpe" || ext == "jfif";
}

}  // namespace

TStatus MakeTile(const std::string& path, const TTileOptions& options, TTile& out) {
    out = TTile{};
    std::vector<std::uint8_t> profile;
    if (HasJpegName(path)) {
        std::string error;
        if (!DecodeJpegEighth(path, out.Picture, &error, &profile)) return Fail(error);
        out.Source = TTileSource::JpegEighth;
    } else {
        TFI_Image image;
        if (!image.LoadFromFile(path)) return Fail(image.LastError());
        const std::unique_ptr<TFI_Image> reduced = image.MakeThumbnail(options.Side, options.Side);
        if (!reduced || !reduced->Bitmap() || reduced->Bitmap()->Empty())
            return Fail("no thumbnail could be made");
        out.Picture.Swap(*reduced->Bitmap());
        profile = image.Metadata().Icc;
        out.Source = TTileSource::Decoder;
    }
    if (out.Picture.Empty()) return Fail("empty picture");
    if (!FitInto(out.Picture, options.Side)) return Fail("no thumbnail could be made");
    // A tile is only ever shown: it is shown in sRGB, as shot.
    ConvertToSrgb(out.Picture, profile);
    return TStatus::Success();
}

}  // namespace pv
