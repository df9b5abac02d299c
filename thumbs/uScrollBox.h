// TExScrollBox: the tile grid. For each file it is given it makes a reduced
// picture once (MakeTile: the fastest good source, upright, sRGB) fitted into
// ThumbWidth x ThumbHeight, or takes the one a worker made. It owns its
// tiles, in the order they were added. It is never shown. GUI thread only.
#pragma once

#include <QString>
#include <QWidget>
#include <memory>
#include <vector>

#include "imaging/Bitmap32.h"

namespace pv {

class TMyThumb;

class TExScrollBox : public QWidget {
    Q_OBJECT
public:
    explicit TExScrollBox(QWidget* parent);
    ~TExScrollBox() override;

    int ThumbWidth() const { return thumbWidth_; }
    int ThumbHeight() const { return thumbHeight_; }
    void SetThumbWidth(int w) { thumbWidth_ = w; }
    void SetThumbHeight(int h) { thumbHeight_ = h; }

    // The new tile, or nullptr (nothing kept, nothing shown) when the file
    // cannot be decoded; then *reason, when given, says why.
    TMyThumb* AddThumb(const QString& fileName, QString* reason = nullptr);
    // The new tile for a picture already made (taken, not copied).
    TMyThumb* AddMadeThumb(const QString& fileName, TBitmap32&& picture);
    void Clear();
    int Count() const { return static_cast<int>(tiles_.size()); }
    TMyThumb* Tile(int index) const;

private:
    std::vector<std::unique_ptr<TMyThumb>> tiles_;
    int thumbWidth_ = 200;
    int thumbHeight_ = 200;
};

}  // namespace pv
