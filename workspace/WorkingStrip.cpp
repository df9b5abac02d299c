/*
 * Forms the strip of thumbnails for a list of files and keeps the working set in step with it.
 * Form starts a batch on worker threads. Each finished tile is queued to the GUI thread (Arrived),
 * stored by its file index, and wakes Form, which takes the tiles strictly in file order. Every
 * tile goes into a hidden scroll box; AddToWorkingSet then copies its thumbnail into the strip and
 * adds the picture's script to the set. The set's generation and batch_ together let a Form still
 * waiting notice that another set or StopForming has replaced it.
 */
#include "workspace/WorkingStrip.h"

#include <QApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>
#include <algorithm>
#include <vector>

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
    workers_ = std::make_unique<TTileWorkers>(TileWorkerCount(), [this](TTileWorkers::TResult&& r) {
        // On a worker's thread: the tile goes to the GUI thread's queue.
        auto made = std::make_shared<TTileWorkers::TResult>(std::move(r));
        QMetaObject::invokeMethod(
            this, [this, made] { Arrived(std::move(*made)); }, Qt::QueuedConnection);
    });
    Retranslate();
}

TWorkingStrip::~TWorkingStrip() {
    // The workers finish the tiles they are making; what they hand over then
    // is dropped with this object's queued calls.
    workers_.reset();
}

void TWorkingStrip::SetThumbnailCache(bool read, bool write) {
    readCache_ = read;
    writeCache_ = write;
}

void TWorkingStrip::Retranslate() {
    strip_.SB()->setToolTip(
        TranslateText(QStringLiteral("Cliquez sur une image pour la retroucher"), "rSelectImage"));
}

bool TWorkingStrip::Form(const QStringList& files) {
    // A new generation tells any earlier Form, still waiting, that its set was replaced.
    const int generation = set_.NewGeneration();
    Clear();
    leftOut_.clear();
    TBusyCursor busy;
    std::vector<std::string> paths;
    paths.reserve(static_cast<std::size_t>(files.size()));
    for (const QString& file : files) paths.push_back(file.toStdString());
    TTileOptions options;
    // The side is at least 1, even when the strip has no height yet.
    options.Side = std::max(strip_.Height(), 1);
    options.ReadCache = readCache_;
    options.WriteCache = writeCache_;
    const std::uint64_t batch = workers_->Start(paths, options);
    // From here on, Arrived keeps only results of this batch.
    batch_ = batch;
    strip_.BeginAdding();
    // True once another set began (generation) or this batch was replaced or stopped (batch_
    // changed, or 0 after StopForming).
    const auto replaced = [&] { return generation != set_.Generation() || batch != batch_; };
    for (int i = 0; i < files.size(); ++i) {
        auto found = arrived_.find(i);
        // Tiles that arrive out of order wait in arrived_ until their index comes up.
        while (found == arrived_.end()) {
            // The window answers while the workers make the next tile; a tick
            // notices a set replaced by a path that did not stop this one.
            QEventLoop loop;
            QTimer tick;
            connect(&tick, &QTimer::timeout, &loop, &QEventLoop::quit);
            tick.start(100);
            waiting_ = &loop;
            const int code = loop.exec();
            waiting_ = nullptr;
            // The program is ending (no event loop runs any more), or another
            // set took this one's place.
            if (code != 0 || replaced()) {
                // When replaced, the new path owns batch_ and the strip's adding, so only a Form
                // that is still current stops its own batch.
                if (!replaced()) StopForming();
                return false;
            }
            found = arrived_.find(i);
        }
        TTileWorkers::TResult made = std::move(found->second);
        arrived_.erase(found);
        const QString& file = files.at(i);
        QString reason;
        if (made.Status.Ok()) {
            TMyThumb* tile = NewTile(file, std::move(made.Tile.Picture));
            const int before = strip_.Count();
            AddToWorkingSet(tile);
            // If the strip did not grow, AddToWorkingSet refused the tile, either because its
            // picture was empty or because no thumbnail could be made.
            if (strip_.Count() == before) reason = QStringLiteral("no thumbnail");
        } else {
            reason = QString::fromStdString(made.Status.Detail.empty() ? std::string("cannot read")
                                                                       : made.Status.Detail);
        }
        // Each entry reads "file : reason", for SayLeftOut.
        if (!reason.isEmpty()) leftOut_.append(file + QStringLiteral(" : ") + reason);
        // Tiles already here join without a wait; the window answers between them.
        QCoreApplication::processEvents();
        if (replaced()) return false;
    }
    // A batch of 0 marks that no batch is running. A freshly formed set has no edits, so its mark
    // is cleared.
    batch_ = 0;
    strip_.EndAdding();
    set_.SetModified(false);
    return true;
}

void TWorkingStrip::Arrived(TTileWorkers::TResult&& result) {
    // Drops results when no batch runs or when they belong to an older batch. A second result for
    // the same index overwrites the first.
    if (result.Batch == 0 || result.Batch != batch_) return;
    arrived_.insert_or_assign(result.Index, std::move(result));
    if (waiting_) waiting_->quit();
}

void TWorkingStrip::StopForming() {
    // Quitting the waiting loop makes Form return false, because replaced() sees batch_ at 0.
    if (batch_ != 0) workers_->Cancel();
    batch_ = 0;
    arrived_.clear();
    strip_.EndAdding();
    if (waiting_) waiting_->quit();
}

void TWorkingStrip::SayLeftOut(QWidget* parent) const {
    // Shows nothing when every file was read.
    if (leftOut_.isEmpty()) return;
    MessageDlg(
        TranslateFormat(QStringLiteral("Ces fichiers n'ont pas pu être lus, ils n'ont "
                                       "pas été ajoutés :\r\n%s"),
                        "rUnreadableImages", {leftOut_.join(QStringLiteral("\r\n")).toStdString()}),
        TMsgDlgType::mtWarning, mbOK, parent);
}

void TWorkingStrip::Clear() {
    // The set is emptied first, which also resets the current picture; then the tiles and the
    // strip go.
    set_.Clear();
    ClearTiles();
}

void TWorkingStrip::ClearTiles() {
    StopForming();
    box_->Clear();
    strip_.Clear();
}

bool TWorkingStrip::Add(const QString& path) {
    TMyThumb* tile = NewTile(path, nullptr);
    if (!tile) return false;
    // The result is whether the strip gained a thumbnail.
    const int before = strip_.Count();
    // As if its select button had been clicked.
    tile->SelectClick(nullptr);
    return strip_.Count() > before;
}

// Adding makes the new picture's script current, so the previous index, script and strip selection
// are put back afterwards.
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
    // An out-of-range index, such as -1, falls back to the first file.
    const int i = current >= 0 && current < files.size() ? current : 0;
    return QFileInfo(files.at(i)).absolutePath();
}

TMyThumb* TWorkingStrip::NewTile(const QString& path, QString* reason) {
    // Tiles are made at the strip's height, at least 1 pixel.
    box_->SetThumbWidth(std::max(strip_.Height(), 1));
    box_->SetThumbHeight(std::max(strip_.Height(), 1));
    TMyThumb* tile = box_->AddThumb(path, reason);
    if (tile)
        connect(tile, &TMyThumb::OnSelect, this,
                [this](TMyThumb* t, QObject*) { AddToWorkingSet(t); });
    return tile;
}

TMyThumb* TWorkingStrip::NewTile(const QString& path, TBitmap32&& picture) {
    TMyThumb* tile = box_->AddMadeThumb(path, std::move(picture));
    connect(tile, &TMyThumb::OnSelect, this, [this](TMyThumb* t, QObject*) { AddToWorkingSet(t); });
    return tile;
}

void TWorkingStrip::AddToWorkingSet(TMyThumb* tile) {
    TBitmap32& picture = tile->Thumbnail();
    if (picture.Empty()) return;
    const int h = strip_.Height();
    // A picture that already fits h×h is copied as is; a larger one is first scaled down by
    // MakeThumbnail to fit h by h.
    if (picture.Width() <= h && picture.Height() <= h) {
        strip_.AddThumb(picture, tile->FileName());
    } else {
        TFI_Image large;
        if (!large.AssignBitmap32(&picture)) return;
        const std::unique_ptr<TFI_Image> thumb = large.MakeThumbnail(h, h);
        if (!thumb || !thumb->Bitmap()) return;
        strip_.AddThumb(*thumb->Bitmap(), tile->FileName());
    }
    // The strip keeps its own copy; thousands of tiles need not keep two.
    picture = TBitmap32();
    // The index stays as it was, while the new picture's script becomes the current script.
    set_.SetCurrent(set_.CurrentIndex(), set_.Add(tile->FileName()));
}

}  // namespace pv
