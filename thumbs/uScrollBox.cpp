#include "thumbs/uScrollBox.h"

#include <QFileInfo>

#include "imaging/ColourProfile.h"
#include "imaging/FI_Image.h"
#include "imaging/JpegScaled.h"
#include "thumbs/uMyThumb.h"

namespace pv {

TExScrollBox::TExScrollBox(QWidget* parent) : QWidget(parent) {}

TExScrollBox::~TExScrollBox() = default;

TMyThumb* TExScrollBox::AddThumb(const QString& fileName, QString* reason) {
    const auto fail = [reason](const std::string& why) -> TMyThumb* {
        if (reason)
            *reason = QString::fromStdString(why.empty() ? std::string("cannot read") : why);
        return nullptr;
    };
    auto tile = std::make_unique<TMyThumb>(fileName, nullptr);
    const std::string path = fileName.toStdString();
    std::vector<std::uint8_t> profile;
    if (QFileInfo(fileName).suffix().toUpper() == QLatin1String("JPG")) {
        std::string error;
        if (!DecodeJpegEighth(path, tile->Thumbnail(), &error, &profile)) return fail(error);
    } else {
        TFI_Image image;
        if (!image.LoadFromFile(path)) return fail(image.LastError());
        const std::unique_ptr<TFI_Image> reduced = image.MakeThumbnail(thumbWidth_, thumbHeight_);
        if (!reduced || !reduced->Bitmap() || reduced->Bitmap()->Empty())
            return fail("no thumbnail could be made");
        tile->Thumbnail().Swap(*reduced->Bitmap());
        profile = image.Metadata().Icc;
    }
    if (tile->Thumbnail().Empty()) return fail("empty picture");
    // The tile's picture is only ever shown: it is shown in sRGB, as shot.
    ConvertToSrgb(tile->Thumbnail(), profile);
    tile->SetCaption(QFileInfo(fileName).fileName());
    tiles_.push_back(std::move(tile));
    return tiles_.back().get();
}

void TExScrollBox::Clear() { tiles_.clear(); }

TMyThumb* TExScrollBox::Tile(int index) const {
    return index >= 0 && index < Count() ? tiles_[static_cast<std::size_t>(index)].get() : nullptr;
}

}  // namespace pv
