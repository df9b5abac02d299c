/*
 * Makes each tile on the calling thread with MakeTile, or from a picture already made, and owns
 * the tiles through unique pointers in insertion order, so Clear or destruction deletes them.
 */
#include "thumbs/uScrollBox.h"

#include <QFileInfo>

#include <algorithm>

#include "imaging/file/TileSource.h"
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
    TTileOptions options;
    // One side serves as both limits, so 120 × 90 asks for 120.
    options.Side = std::max(thumbWidth_, thumbHeight_);
    TTile made;
    const TStatus status = MakeTile(fileName.toStdString(), options, made);
    if (!status.Ok()) return fail(status.Detail);
    return AddMadeThumb(fileName, std::move(made.Picture));
}

TMyThumb* TExScrollBox::AddMadeThumb(const QString& fileName, TBitmap32&& picture) {
    auto tile = std::make_unique<TMyThumb>(fileName, nullptr);
    // Swapped into the new tile, so the caller's picture is taken rather than copied.
    tile->Thumbnail().Swap(picture);
    tile->SetCaption(QFileInfo(fileName).fileName());
    tiles_.push_back(std::move(tile));
    return tiles_.back().get();
}

void TExScrollBox::Clear() { tiles_.clear(); }

TMyThumb* TExScrollBox::Tile(int index) const {
    return index >= 0 && index < Count() ? tiles_[static_cast<std::size_t>(index)].get() : nullptr;
}

}  // namespace pv
