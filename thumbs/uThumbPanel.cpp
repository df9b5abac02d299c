/*
 * Builds the thumbnail strip inside its parent band: two 50-pixel button panels around an area
 * whose current host widget holds one TImageView per thumbnail. Each thumbnail sits in a square
 * slot at index × slot width − offset. offset_ is where a scroll ends and shown_ is where the
 * views are drawn during its animation; Place moves every view to shown_. Clear swaps in a new
 * host and deletes the old host's views in later event turns.
 */
#include "thumbs/uThumbPanel.h"

#include <QHBoxLayout>
#include <QStackedLayout>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QWidget>
#include <algorithm>

#include "components/ImageView.h"
#include "thumbs/ThumbStripMath.h"

namespace pv {
namespace {

QWidget* NewPanel(const char* name, QWidget* parent) {
    auto* w = new QWidget(parent);
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

// Also gives the parent panel a margin-free layout holding just this expanding button, so the
// button fills the fixed-width panel.
QToolButton* NewButton(const char* name, const char* caption, QWidget* parent) {
    auto* b = new QToolButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setText(QString::fromLatin1(caption));
    b->setAutoRaise(true);
    b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* l = new QHBoxLayout(parent);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(b);
    return b;
}

}  // namespace

// The parent must not be null. Without a layout, the panel takes the parent's rectangle only once
// and does not follow later resizes.
TThumbPanel::TThumbPanel(QWidget* parent) : QObject(parent) {
    auto* panel = NewPanel("ThumbPanel", parent);
    if (auto* pl = parent->layout())
        pl->addWidget(panel);
    else
        panel->setGeometry(parent->rect());
    auto* row = new QHBoxLayout(panel);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto* leftPanel = NewPanel("LeftPanel", panel);
    leftPanel->setFixedWidth(50);
    left_ = NewButton("LeftButton", "<", leftPanel);
    auto* inner = NewPanel("InternalThumbPanel", panel);
    auto* rightPanel = NewPanel("RightPanel", panel);
    rightPanel->setFixedWidth(50);
    right_ = NewButton("RightButton", ">", rightPanel);
    row->addWidget(leftPanel);
    row->addWidget(inner, 1);
    row->addWidget(rightPanel);
    sb_ = NewPanel("ThumbSB", inner);
    auto* il = new QHBoxLayout(inner);
    il->setContentsMargins(0, 0, 0, 0);
    il->addWidget(sb_);
    // The thumbnails live on a host that fills the strip; a new set gets a
    // new host (see Clear).
    hosts_ = new QStackedLayout(sb_);
    hosts_->setContentsMargins(0, 0, 0, 0);
    NewHost();
    // The strip is as high as its parent band; each thumbnail gets a square slot.
    slotWidth_ = std::max(parent->height(), 1);
    sb_->setMinimumHeight(slotWidth_);
    // The strip reacts on the press, as its buttons always have.
    connect(left_, &QToolButton::pressed, this, &TThumbPanel::ScrollLeft);
    connect(right_, &QToolButton::pressed, this, &TThumbPanel::ScrollRight);
}

int TThumbPanel::Height() const { return std::max(sb_->height(), slotWidth_); }

TImageView* TThumbPanel::Thumb(int index) const {
    return index >= 0 && index < Count() ? thumbs_[static_cast<std::size_t>(index)].view : nullptr;
}

bool TThumbPanel::FrameShown(int index) const {
    return index >= 0 && index < Count() &&
           thumbs_[static_cast<std::size_t>(index)].frame->Visible();
}

void TThumbPanel::AddThumb(const TBitmap32& thumbnail, const QString& fileName) {
    auto* view = new TImageView(host_);
    // Never larger than the strip: a picture that does not fit is reduced.
    const int room = std::max(std::min(Height(), slotWidth_), 1);
    const int w = std::max(thumbnail.Width(), 1);
    const int h = std::max(thumbnail.Height(), 1);
    // Fits a square of side room without enlarging. A 60×120 picture in an 80-pixel strip gets
    // min(1, 1.33, 0.67) and shows as 40×80; a 200×50 picture gets 0.4 and shows as 80×20.
    const double fit =
        std::min({1.0, static_cast<double>(room) / w, static_cast<double>(room) / h});
    const int shownW = std::max(1, static_cast<int>(w * fit));
    const int shownH = std::max(1, static_cast<int>(h * fit));
    view->setFixedSize(shownW, shownH);
    view->SetBitmap(thumbnail);
    // Scales from the truncated shown size rather than from fit, so the bitmap fills the view
    // exactly.
    if (fit < 1.0)
        view->SetScaleXY(static_cast<double>(shownW) / w, static_cast<double>(shownH) / h);
    view->setCursor(Qt::PointingHandCursor);
    auto* frame = view->AddLayer(std::make_unique<TFrameLayer>(QColor(255, 0, 0), 2));
    frame->SetVisible(false);
    // ThumbClick looks the captured view up in thumbs_, so a click from a view of a cleared set is
    // ignored.
    connect(view, &TImageView::Clicked, this, [this, view] { ThumbClick(view); });
    thumbs_.push_back(TStripThumb{view, frame});
    const int index = Count() - 1;
    view->move(ThumbLeft(index, slotWidth_, offset_), (Height() - shownH) / 2);
    view->show();
    totalWidth_ = Count() * slotWidth_;
    // The step is the newest width plus one. Three 60-wide thumbnails fill 240 pixels, and the
    // third does not scroll because 0 < 240 − 240 fails. A fourth, 70 wide, makes totalWidth 320
    // and the step 71, so the strip scrolls to 71.
    step_ = shownW + 1;
    // While adding_ is set, nothing scrolls here; EndAdding brings the selection into view once.
    if (!adding_) ScrollRight();
    files_.append(fileName);
    // A repeated name keeps its first index, and lookups are case-sensitive.
    if (!firstIndex_.contains(fileName)) firstIndex_.insert(fileName, index);
    // Selects the new thumbnail without raising ImgClick.
    ShowFrame(index);
}

void TThumbPanel::EndAdding() {
    adding_ = false;
    ScrollIntoView(selected_);
}

void TThumbPanel::ShowFrame(int index) {
    if (selected_ >= 0 && selected_ < Count())
        thumbs_[static_cast<std::size_t>(selected_)].frame->SetVisible(false);
    selected_ = index;
    if (index >= 0 && index < Count())
        thumbs_[static_cast<std::size_t>(index)].frame->SetVisible(true);
}

void TThumbPanel::SelectThumb(int index) {
    ShowFrame(index);
    ScrollIntoView(index);
}

// Jumps without animation and brings a thumbnail just fully in, never pushing its left edge below
// 0. With slot 80 and offset 0, a 60-wide view at index 3 spans 240..300, so the offset grows by
// min(60, 240) and the view then spans 180..240.
void TThumbPanel::ScrollIntoView(int index) {
    const TImageView* v = Thumb(index);
    if (!v || sb_->width() <= 0) return;
    const int left = ThumbLeft(index, slotWidth_, offset_);
    const int right = left + v->width();
    if (left < 0)
        offset_ += left;
    else if (right > sb_->width())
        offset_ += std::min(right - sb_->width(), left);
    else
        return;
    shown_ = offset_;
    Place();
}

int TThumbPanel::PageSize() const { return std::max(sb_->width() / std::max(slotWidth_, 1), 1); }

// Goes through ThumbClick, so a key move also raises ImgClick; staying put raises nothing.
void TThumbPanel::Browse(TStripMove move) {
    const int target = BrowseTarget(selected_, Count(), PageSize(), move);
    if (target < 0 || target == selected_) return;
    ThumbClick(Thumb(target));
}

int TThumbPanel::IndexOfFile(const QString& fileName) const {
    return firstIndex_.value(fileName, -1);
}

void TThumbPanel::NewHost() {
    host_ = new QWidget(sb_);
    host_->setObjectName(QStringLiteral("ThumbHost"));
    hosts_->addWidget(host_);
    hosts_->setCurrentWidget(host_);
}

void TThumbPanel::Clear() {
    // Deleting thousands of views at once would hold the window for a long
    // while: their host is hidden now, and they are deleted a few hundred at
    // a time between events.
    if (!thumbs_.empty()) {
        // The new host is made current before the old one leaves the layout, and the old views
        // stay its children until they are deleted.
        QWidget* old = host_;
        NewHost();
        hosts_->removeWidget(old);
        old->hide();
        retired_.push_back(old);
        // Only the first retired host starts the timer; DeleteRetired reschedules itself while any
        // host is left.
        if (retired_.size() == 1) QTimer::singleShot(0, this, &TThumbPanel::DeleteRetired);
    }
    thumbs_.clear();
    files_.clear();
    firstIndex_.clear();
    selected_ = -1;
    offset_ = shown_ = 0;
    totalWidth_ = 0;
}

// Deletes at most 200 children per event turn, and deletes the host with the batch that empties
// it. For example, 450 views go as 200, then 200, then 50 with the host.
void TThumbPanel::DeleteRetired() {
    if (retired_.empty()) return;
    QWidget* old = retired_.front();
    const QObjectList views = old->children();
    const int batch = std::min<int>(static_cast<int>(views.size()), 200);
    for (int i = 0; i < batch; ++i) delete views.at(i);
    if (batch == views.size()) {
        delete old;
        retired_.erase(retired_.begin());
    }
    if (!retired_.empty()) QTimer::singleShot(0, this, &TThumbPanel::DeleteRetired);
}

// The selection changes before ImgClick, so receivers already see the new Selected().
void TThumbPanel::ThumbClick(QWidget* thumb) {
    const auto it = std::find_if(thumbs_.begin(), thumbs_.end(),
                                 [thumb](const TStripThumb& t) { return t.view == thumb; });
    if (it == thumbs_.end()) return;
    SelectThumb(static_cast<int>(it - thumbs_.begin()));
    emit ImgClick(thumb);
}

void TThumbPanel::Place() {
    for (int i = 0; i < Count(); ++i) {
        TImageView* v = thumbs_[static_cast<std::size_t>(i)].view;
        v->move(ThumbLeft(i, slotWidth_, shown_), v->y());
    }
}

// Repaints and sleeps 5 ms per increment so each move is seen, about 50 ms for a step of 81. A
// hidden strip does not pause.
void TThumbPanel::MoveBy(int dx) {
    shown_ -= dx;
    Place();
    if (sb_->isVisible()) {
        sb_->repaint();
        QThread::msleep(5);
    }
}

void TThumbPanel::ScrollRight() {
    if (!CanScrollRight(offset_, totalWidth_, sb_->width())) return;
    for (const int inc : ScrollIncrements(step_)) MoveBy(inc);
    offset_ += step_;
    shown_ = offset_;
    Place();
}

void TThumbPanel::ScrollLeft() {
    if (offset_ <= 0) {
        offset_ = shown_ = 0;
        Place();
        return;
    }
    for (const int inc : ScrollIncrements(step_)) MoveBy(-inc);
    // The offset can end below zero: from 30 with step 31 it becomes -1 and the first thumbnail
    // sits at x 1. The next press takes the branch above and snaps back to 0 without animation.
    offset_ -= step_;
    shown_ = offset_;
    Place();
}

}  // namespace pv
