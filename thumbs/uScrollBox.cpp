#include "thumbs/uScrollBox.h"

#include <QFileInfo>

#include "imaging/FI_Image.h"
#include "imaging/JpegScaled.h"
#include "thumbs/uMyThumb.h"

namespace pv {

TExScrollBox::TExScrollBox(QWidget* parent) : QWidget(parent) {}

TExScrollBox::~TExScrollBox() = default;

TMyThumb* TExScrollBox::AddThumb(const QString& fileName) {
    auto tile = std::make_unique<TMyThumb>(fileName, nullptr);
    const std::string path = fileName.toStdString();
    if (QFileInfo(fileName).suffix().toUpper() == QLatin1String("JPG")) {
        if (!DecodeJpegEighth(path, tile->Thumbnail())) return nullptr;
    } else {
        TFI_Image image;
        if (!image.LoadFromFile(path)) return nullptr;
        const std::unique_ptr<TFI_Image> reduced = image.MakeThumbnail(thumbWidth_, thumbHeight_);
        if (!reduced || !reduced->Bitmap() || reduced->Bitmap()->Empty()) return nullptr;
        tile->Thumbnail().Swap(*reduced->Bitmap());
    }
    if (tile->Thumbnail().Empty()) return nullptr;
    tile->SetCaption(QFileInfo(fileName).fileName());
    tiles_.push_back(std::move(tile));
    return tiles_.back().get();
}

void TExScrollBox::Clear() { tiles_.clear(); }

TMyThumb* TExScrollBox::Tile(int index) const {
    return index >= 0 && index < Count() ? tiles_[static_cast<std::size_t>(index)].get() : nullptr;
}

}  // namespace pv
