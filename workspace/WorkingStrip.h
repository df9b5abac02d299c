// The strip of the working set: each file chosen becomes a tile of the strip
// and a script of the working set, in the order given. Files that cannot be
// read are left out with their reasons. The tiles are made by workers on
// every core (TTileWorkers) and join the strip in its order as they arrive,
// while the window keeps answering; a new set chosen meanwhile replaces the
// one being formed and drops its remaining work. GUI thread only.
#pragma once

#include <QObject>
#include <QStringList>
#include <cstdint>
#include <map>
#include <memory>

#include "thumbs/TileWorkers.h"

class QEventLoop;
class QWidget;

namespace pv {

class TExScrollBox;
class TMyThumb;
class TThumbPanel;
class TWorkingSet;

class TWorkingStrip : public QObject {
    Q_OBJECT
public:
    // The hidden box of full tiles lives on tileHost.
    TWorkingStrip(TThumbPanel& strip, TWorkingSet& set, QWidget* tileHost);
    ~TWorkingStrip() override;

    // Whether tiles come from, and go to, the desktop's shared thumbnail
    // cache (both on by default).
    void SetThumbnailCache(bool read, bool write);

    // The strip's hint, in the language now active.
    void Retranslate();

    // Empties the working set and the strip, then adds every file; the new
    // set starts unmodified. False when a newer set was formed while this
    // one was (this one is then abandoned).
    bool Form(const QStringList& files);
    // The files the last set formed left out, "path : reason" each.
    const QStringList& LeftOut() const { return leftOut_; }
    // Says once which files were left out and why; nothing when none was.
    void SayLeftOut(QWidget* parent) const;

    // Empties the working set and the strip.
    void Clear();
    // Empties the strip and its tiles, the working set kept.
    void ClearTiles();
    // Adds one picture to the strip and the working set, as if its tile had
    // been chosen; false when it cannot be read.
    bool Add(const QString& path);
    // Adds one picture to the strip and the working set while the picture
    // shown stays current and selected.
    bool AddKeepingCurrent(const QString& path);

    // The strip's files, in its order.
    const QStringList& Files() const;
    // The folder of the current picture, else of the first; empty for an empty strip.
    QString PicturesFolder() const;

private:
    TMyThumb* NewTile(const QString& path, QString* reason);
    TMyThumb* NewTile(const QString& path, TBitmap32&& picture);
    void AddToWorkingSet(TMyThumb* tile);
    // A tile made by a worker, on the GUI thread.
    void Arrived(TTileWorkers::TResult&& result);
    // Drops the set being formed: its waiting work, its tiles not yet shown.
    void StopForming();

    TThumbPanel& strip_;
    TWorkingSet& set_;
    TExScrollBox* box_;
    QStringList leftOut_;
    bool readCache_ = true;
    bool writeCache_ = true;
    std::uint64_t batch_ = 0;  // the batch being formed; 0: none
    std::map<int, TTileWorkers::TResult> arrived_;
    QEventLoop* waiting_ = nullptr;
    // Last, so that its threads stop before what they report to goes.
    std::unique_ptr<TTileWorkers> workers_;
};

}  // namespace pv
