// TThumbPanel: the horizontal strip of thumbnails of the working set, with a
// "<" and a ">" button that scroll it. Each thumbnail sits in a square slot as
// wide as the strip is high; the selected one wears a red frame two pixels
// wide. The strip builds its controls inside the parent it is given and is
// owned by it.
//
// AddThumb copies the picture (the caller keeps its own); Clear hands the old
// views to the event loop to delete, a batch at a time. Scrolling animates
// synchronously: it repaints and pauses 5 ms per increment on the GUI thread.
// GUI thread only.
#pragma once

#include <QHash>
#include <QObject>
#include <QStringList>
#include <vector>

#include "imaging/Bitmap32.h"
#include "thumbs/ThumbStripMath.h"

class QStackedLayout;
class QToolButton;
class QWidget;

namespace pv {

class TImageView;
class TViewLayer;

class TThumbPanel : public QObject {
    Q_OBJECT
public:
    explicit TThumbPanel(QWidget* parent);

    // The scroll area that holds the thumbnails ("ThumbSB").
    QWidget* SB() const { return sb_; }
    const QStringList& ObjectList() const { return files_; }
    int Selected() const { return selected_; }
    int Count() const { return static_cast<int>(thumbs_.size()); }
    // Client height of SB: the bound of the thumbnails' longest side.
    int Height() const;
    int SlotWidth() const { return slotWidth_; }
    int ScrollOffset() const { return offset_; }
    int TotalWidth() const { return totalWidth_; }
    int ScrollStep() const { return step_; }
    // The view of the thumbnail at index (nullptr outside).
    TImageView* Thumb(int index) const;
    bool FrameShown(int index) const;

    // Appends a thumbnail of the picture for the file and selects it; does
    // not raise ImgClick. A picture taller or wider than the strip's slot is
    // shown reduced to fit it.
    void AddThumb(const TBitmap32& thumbnail, const QString& fileName);
    // Between these, thumbnails are added without scrolling the strip for
    // each (many tiles arrive at once); EndAdding scrolls once, so that the
    // one selected last is in view.
    void BeginAdding() { adding_ = true; }
    void EndAdding();
    // Selects the thumbnail and scrolls the strip so that it is in view.
    void SelectThumb(int index);
    // How many slots the strip shows at once (at least one).
    int PageSize() const;
    // Moves the selection as the key does (see BrowseTarget) and raises
    // ImgClick, as a click on the thumbnail would; nothing when it stays.
    void Browse(TStripMove move);
    // Index of the file's thumbnail (exact, case-sensitive), or -1.
    int IndexOfFile(const QString& fileName) const;
    // Empties the strip at once; the old thumbnails' views are hidden and
    // deleted in the background, a few hundred per event-loop turn.
    void Clear();
    // Views of cleared thumbnails not deleted yet (tests).
    int RetiredHosts() const { return static_cast<int>(retired_.size()); }

public slots:
    // A click on the thumbnail's view: selects it and raises ImgClick.
    void ThumbClick(QWidget* thumb);
    void ScrollLeft();
    void ScrollRight();

signals:
    void ImgClick(QWidget* thumb);

private:
    void MoveBy(int dx);
    void Place();
    void NewHost();
    void DeleteRetired();
    void ShowFrame(int index);
    void ScrollIntoView(int index);

    QWidget* sb_ = nullptr;
    QStackedLayout* hosts_ = nullptr;
    QWidget* host_ = nullptr;        // the thumbnails' parent, filling sb_
    std::vector<QWidget*> retired_;  // hosts of cleared thumbnails, oldest first
    QToolButton* left_ = nullptr;
    QToolButton* right_ = nullptr;
    struct TStripThumb {
        TImageView* view;
        TViewLayer* frame;
    };
    std::vector<TStripThumb> thumbs_;
    QStringList files_;
    QHash<QString, int> firstIndex_;  // each file's first index in files_
    int selected_ = -1;
    bool adding_ = false;
    int slotWidth_ = 0;
    int totalWidth_ = 0;
    int offset_ = 0;
    int shown_ = 0;  // offset the thumbnails are drawn at, during an animation
    int step_ = 0;
};

}  // namespace pv
