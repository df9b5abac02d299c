// TMyThumb: one tile of the tile grid: a chosen image file and the reduced
// picture decoded from it when the tile was made. Tiles are never shown;
// only their pictures, file names, selected flags and OnSelect are used.
// Owned by their TExScrollBox. GUI thread only.
#pragma once

#include <QObject>
#include <QString>

#include "imaging/Bitmap32.h"

namespace pv {

class TMyThumb : public QObject {
    Q_OBJECT
public:
    TMyThumb(const QString& fileName, QObject* parent);

    QString FileName() const { return fileName_; }
    // The reduced picture.
    TBitmap32& Thumbnail() { return thumbnail_; }
    const TBitmap32& Thumbnail() const { return thumbnail_; }
    // The file name without its folder, as the tile's caption shows it.
    QString Caption() const { return caption_; }
    void SetCaption(const QString& caption) { caption_ = caption; }
    bool IsSelected() const { return selected_; }

    // Sets the selected flag and raises OnSelect with the clicked control.
    void SelectClick(QObject* clicked);

signals:
    void OnSelect(TMyThumb* tile, QObject* clicked);

private:
    QString fileName_;
    QString caption_;
    TBitmap32 thumbnail_;
    bool selected_ = false;
};

}  // namespace pv
