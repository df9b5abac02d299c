#include "workspace/WorkingStrip.h"

#include <QApplication>
#include <QFileInfo>

#include "gui/BusyCursor.h"
#include "gui/Language.h"
#include "gui/MessageDlg.h"
#include "imaging/file/FI_Image.h"
#include "thumbs/uMyThumb.h"
#include "thumbs/uScrollBox.h"
#include "thumbs/uThumbPanel.h"
#include "workspace/WorkingSet.h"

namespace pv {
TWorkingStrip::TWorkingStrip(TThumbPanel& strip, TWorkingSet& set, QWidget* tileHost)
    : QObject(tileHost), strip_(strip), set_(set), box_(new TExScrollBox(tileHost)) {
    box_->setObjectName(QStringLiteral("ThumbBox"));
    box_->hide();
    box_->SetThumbWidth(200);
    box_->SetThumbHeight(200);
    Retranslate();
}

void TWorkingStrip::Retranslate() {
    strip_.SB()->setToolTip(
        TranslateText(QStringLiteral("Cliquez sur une image pour la retroucher"), "rSelectImage"));
}

bool TWorkingStrip::Form(const QStringList& files) {
    const int generation = set_.NewGeneration();
    Clear();
    leftOut_.clear();
    TBusyCursor busy;
    for (const QString& file : files) {
        QString reason;
        if (TMyThumb* tile = NewTile(file, &reason)) {
            const int before = strip_.Count();
            AddToWorkingSet(tile);
            if (strip_.Count() == before) reason = QStringLiteral("no thumbnail");
        }
        if (!reason.isEmpty()) leftOut_.append(file + QStringLiteral(" : ") + reason);
        // Thumbnails appear one by one and the window answers meanwhile; a
        // new set chosen in the meantime replaces this one.
        QCoreApplication::processEvents();
        if (generation != set_.Generation()) return false;
    }
    set_.SetModified(false);
    return true;
}

void TWorkingStrip::SayLeftOut(QWidget* parent) const {
    if (leftOut_.isEmpty()) return;
    MessageDlg(
        TranslateFormat(QStringLiteral("Ces fichiers n'ont pas pu être lus, ils n'ont "
                                       "pas été ajoutés :\r\n%s"),
                        "rUnreadableImages", {leftOut_.join(QStringLiteral("\r\n")).toStdString()}),
        TMsgDlgType::mtWarning, mbOK, parent);
}

void TWorkingStrip::Clear() {
    set_.Clear();
    ClearTiles();
}

void TWorkingStrip::ClearTiles() {
    box_->Clear();
    strip_.Clear();
}

bool TWorkingStrip::Add(const QString& path) {
    TMyThumb* tile = NewTile(path, nullptr);
    if (!tile) return false;
    const int before = strip_.Count();
    // As if its select button had been clicked.
    tile->SelectClick(nullptr);
    return strip_.Count() > before;
}

bool TWorkingStrip::AddKeepingCurrent(const QString& path) {
    TImageScript* const current = set_.CurrentScript();
    const int currentIndex = set_.CurrentIndex();
    const int selected = strip_.Selected();
    const bool added = Add(path);
    set_.SetCurrent(currentIndex, current);
    strip_.SelectThumb(selected);
    return added;
}

const QStringList& TWorkingStrip::Files() const { return strip_.ObjectList(); }

QString TWorkingStrip::PicturesFolder() const {
    const QStringList& files = strip_.ObjectList();
    if (files.isEmpty()) return {};
    const int current = set_.CurrentIndex();
    const int i = current >= 0 && current < files.size() ? current : 0;
    return QFileInfo(files.at(i)).absolutePath();
}

TMyThumb* TWorkingStrip::NewTile(const QString& path, QString* reason) {
    TMyThumb* tile = box_->AddThumb(path, reason);
    if (tile)
        connect(tile, &TMyThumb::OnSelect, this,
                [this](TMyThumb* t, QObject*) { AddToWorkingSet(t); });
    return tile;
}

void TWorkingStrip::AddToWorkingSet(TMyThumb* tile) {
    TFI_Image picture;
    if (!picture.AssignBitmap32(&tile->Thumbnail())) return;
    const int h = strip_.Height();
    const std::unique_ptr<TFI_Image> thumb = picture.MakeThumbnail(h, h);
    if (!thumb || !thumb->Bitmap()) return;
    strip_.AddThumb(*thumb->Bitmap(), tile->FileName());
    set_.SetCurrent(set_.CurrentIndex(), set_.Add(tile->FileName()));
}

}  // namespace pv
