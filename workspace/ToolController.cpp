/*
 * Ties the tool windows to the preview view. Opening a tool looks up its table row, closes any
 * other tool, enters the mode its preview style needs and places and shows its windows. Preview
 * messages from a window then rescale the view, render the action on a separate thread from a
 * shared snapshot of the working copy, or move the selection band used for crop and text. Rendered
 * pictures come back through queued calls and only the newest generation is shown. Commit
 * completes the parameter object from the band and text fields, records and runs it in the current
 * script unless it changes nothing, and closes the tool; Cancel closes without recording.
 */
#include "workspace/ToolController.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <algorithm>
#include <cmath>

#include "components/ImageView.h"
#include "gui/BusyCursor.h"
#include "gui/uMessages.h"
#include "imaging/Drawing.h"
#include "imaging/Geometry.h"
#include "imaging/TextRender.h"
#include "script/ActionKinds.h"
#include "script/uScript.h"
#include "tools/ToolTable.h"
#include "tools/ToolWindows.h"
#include "tools/uCropForm.h"
#include "tools/uResizeForm.h"
#include "tools/uTextTool.h"
#include "tools/ufrmAlign.h"
#include "tools/urollWindow.h"
#include "workspace/PreviewRenderer.h"
#include "workspace/SelectionBand.h"

namespace pv {
namespace {

// Shares the bitmap's pixels rather than copying them, as 32-bit rows of width*4 bytes; the bitmap
// must outlive the returned image.
QImage Wrap(const TBitmap32& b) {
    return QImage(reinterpret_cast<const uchar*>(b.Bits()), b.Width(), b.Height(), b.Width() * 4,
                  QImage::Format_RGB32);
}

// The parameter object of a message when its class is the one of the kind.
TParam* ParamOfKind(TWindowMessage& message) {
    auto* param = static_cast<TParam*>(message.LParam());
    // Null when there is no object or its class does not match the kind in WParam, so callers may
    // cast by kind.
    if (!param || KindOfParam(*param) != message.WParam()) return nullptr;
    return param;
}

}  // namespace

TToolController::TToolController(TToolHost& host, TImageView& preview, TImageView& work,
                                 TImageView& source, QObject* parent)
    : QObject(parent), FHost(host), ImgPreview(preview), ImgWork(work), ImgSource(source) {
    FRenderer = std::make_unique<TPreviewRenderer>(
        [this](std::uint64_t generation, std::shared_ptr<TBitmap32> result) {
            // On the renderer's thread: hand the picture to the GUI thread.
            // The renderer is joined before this object goes, and Qt drops
            // events still queued for an object that is gone.
            QMetaObject::invokeMethod(
                this, [this, generation, result] { ShowRendered(generation, result); },
                Qt::QueuedConnection);
        });
}

// Destroyed in the body, before any other member goes, so no render callback can run against a
// half-destroyed controller.
TToolController::~TToolController() { FRenderer.reset(); }

void TToolController::WaitForPreview() {
    FRenderer->WaitIdle();
    // Delivers the queued ShowRendered calls now, so the preview shows the last render on return.
    QCoreApplication::sendPostedEvents(this);
}

// ---------------------------------------------------------------- opening

void TToolController::ShowTool(TfrmRollTool* window, TfrmRollTool* above) {
    // A null window is ignored, which lets callers pass a tool that has no window.
    if (!window) return;
    window->SetAlphaValue(255);
    // Placed only once; later openings keep wherever the window was left.
    if (!window->Placed) {
        // Beside the main window, level with the preview: never over the
        // menu bar, nor over a dialog the main window opens.
        const QWidget* main = ImgPreview.window();
        const QScreen* screen = main->screen() ? main->screen() : QGuiApplication::primaryScreen();
        const QRect f = main->frameGeometry();
        const QRect a = screen ? screen->availableGeometry() : f;
        // Below the window above when it is visible, otherwise level with the preview's top in
        // screen coordinates.
        const int top = above && above->isVisible() ? above->frameGeometry().bottom() + 1
                                                    : ImgPreview.mapToGlobal(QPoint(0, 0)).y();
        // QRect's right and bottom are inclusive, hence +1: left 0 and width 100 gives right 99,
        // passed as 100.
        const TPointI p = ToolPlaceBeside(
            {f.left(), f.top(), f.right() + 1, f.bottom() + 1},
            {a.left(), a.top(), a.right() + 1, a.bottom() + 1},
            {window->frameGeometry().width(), window->frameGeometry().height()}, top);
        window->move(p.x, p.y);
        window->Placed = true;
    }
    // The align window never takes the keyboard from the tool it serves.
    window->setAttribute(Qt::WA_ShowWithoutActivating, !window->OkBtn);
    window->show();
    window->Unroll();
    // Return and Escape reach the tool at once, without a click.
    if (window->OkBtn)
        TakeKeyboard(window);
    else if (above && above->OkBtn && above->isVisible())
        TakeKeyboard(above);
}

// Walks the focus chain from the window to its first visible, enabled child that accepts Tab
// focus; coming back round to the window ends the walk, and the window itself takes focus if none
// was found.
void TToolController::TakeKeyboard(TfrmRollTool* window) {
    window->raise();
    window->activateWindow();
    QWidget* first = window->nextInFocusChain();
    while (first && first != window &&
           !(window->isAncestorOf(first) && first->isVisibleTo(window) && first->isEnabled() &&
             (first->focusPolicy() & Qt::TabFocus)))
        first = first->nextInFocusChain();
    (first ? first : window)->setFocus(Qt::ActiveWindowFocusReason);
}

void TToolController::ShowToolWithItsValues(TfrmRollTool* window) {
    ShowTool(window);
    // A tool keeps its values from one use to the next: the preview shows
    // them at once, so that "Valider" records what is seen.
    if (window) window->SendPreview();
}

// Any render still on its way is dropped before the preview goes back to the working copy, so a
// late result cannot cover it.
void TToolController::HideToolWindows() {
    DropPendingPreview();
    // A commit may have changed the working copy in place.
    FSnapshotStale = true;
    if (FTools)
        for (TfrmRollTool* window : FTools->RollWindows())
            if (window && window->isVisible()) window->hide();
    FToolMode = tmNone;
    // Puts the plain working copy back into the preview, discarding any rendered or reduced
    // picture.
    ImgPreview.SetBitmap(ImgWork.Bitmap());
    if (FBand) FBand->SetVisible(false);
}

void TToolController::OpenTool(int kind) {
    const TToolRow* row = ToolOfKind(kind);
    // Unknown kinds and having no current image open nothing.
    if (!row || !FHost.HasCurrentImage()) return;
    HideToolWindows();
    if (row->SelectsCurrent) FHost.SelectCurrentImage();
    TfrmRollTool* window = FTools ? row->Window(*FTools) : nullptr;
    // The window learns the working copy's size before the mode is entered and before it sends a
    // preview.
    if (window) window->Opening(ImgWork.Bitmap().Width(), ImgWork.Bitmap().Height());
    EnterMode(*row);
    if (row->SelectsCurrent) FHost.ShowResultPage();
    switch (row->Preview) {
        case TPreviewStyle::ScaledView:
        case TPreviewStyle::CropBand:
            // Their preview follows the picture, not values kept from before.
            ShowTool(window);
            break;
        default:
            ShowToolWithItsValues(window);
            break;
    }
    // The align window goes directly below the tool window.
    if (row->ShowsAlign && FTools) ShowTool(FTools->Align(), window);
    if (row->Preview == TPreviewStyle::CropBand) {
        // The band starts over the whole picture, and the crop fields show its size.
        ResetCropBand();
        FBand->SetVisible(true);
    }
}

// ---------------------------------------------------------------- modes

void TToolController::EnterMode(const TToolRow& row) {
    // Rendered resets the scale to 1 before fitting; RenderedFitted fits without resetting it.
    switch (row.Preview) {
        case TPreviewStyle::ScaledView:
            FToolMode = row.Mode;
            if (FBand) FBand->SetVisible(false);
            ImgPreview.SetScaleMode(TScaleMode::smScale);
            ImgPreview.SetBitmap(ImgWork.Bitmap());
            break;
        case TPreviewStyle::Rendered:
            ImgPreview.SetScale(1.0);
            ImgPreview.SetScaleMode(TScaleMode::smOptimal);
            FToolMode = row.Mode;
            break;
        case TPreviewStyle::RenderedFitted:
            FToolMode = row.Mode;
            ImgPreview.SetScaleMode(TScaleMode::smOptimal);
            break;
        case TPreviewStyle::CropBand:
            EnterCropMode();
            break;
        case TPreviewStyle::TextBand:
            EnterTextMode();
            break;
    }
}

// Builds FCropPreview, a Lanczos3 copy of the working copy reduced to fit the view at scale 1, and
// the ratios that map band sizes back to working copy pixels. An empty reduced size or a failed
// allocation leaves the copy cleared.
void TToolController::EnterCropMode() {
    FToolMode = tmCrop;
    ImgPreview.SetScaleMode(TScaleMode::smScale);
    ImgPreview.SetScale(1.0);
    // The whole client area: the reduced copy fits it, so no scroll bar is shown.
    const QRect client = ImgPreview.contentsRect();
    const TBitmap32& work = ImgWork.Bitmap();
    const TSize reduced =
        CropReducedSize(client.width(), client.height(), work.Width(), work.Height());
    if (reduced.width > 0 && reduced.height > 0 &&
        FCropPreview.SetSizeUninitialized(reduced.width, reduced.height)) {
        Resample(FCropPreview, work, TResampleKernel::Lanczos3);
    } else {
        FCropPreview.Clear();
    }
    // The reduced copy shows in the picture's colours, like the picture.
    FCropPreview.SetColourProfile(work.ColourProfile());
    FCropRatioX = CropRatio(work.Width(), FCropPreview.Width());
    FCropRatioY = CropRatio(work.Height(), FCropPreview.Height());
    ImgPreview.SetBitmap(FCropPreview);
    EnsureBand();
    FBand->SetVisible(true);
    FBand->OnPaint = [this](QPainter& p) { PaintCropBand(p); };
    DotScreen(ImgPreview.Bitmap(), 0xFFFFFFFFu);
    ImgPreview.Changed();
    // Saved so ImgPreviewResize can rescale the band from where the picture was.
    FCropOrigin = PictureRect();
}

void TToolController::EnterTextMode() {
    FToolMode = tmText;
    ImgPreview.SetScaleMode(TScaleMode::smOptimal);
    EnsureBand();
    FBand->OnPaint = [this](QPainter& p) { PaintTextBand(p); };
    ResetTextBand();
    FBand->SetVisible(true);
}

// Created once and handed to the view as a layer, which takes ownership; FBand only points at it.
void TToolController::EnsureBand() {
    if (FBand) return;
    auto band = std::make_unique<TSelectionBand>();
    band->SetVisible(false);
    band->OnResizing = [this](TRectD& r) { BandResizing(r); };
    band->MoveArea = [this] { return PictureRect(); };
    FBand = static_cast<TSelectionBand*>(ImgPreview.AddLayer(std::move(band)));
}

// Edges with exclusive right and bottom: left 20 and width 300 gives right 320.
TRectD TToolController::PictureRect() const {
    const QRect b = ImgPreview.BitmapRect();
    return {static_cast<double>(b.left()), static_cast<double>(b.top()),
            static_cast<double>(b.left() + b.width()), static_cast<double>(b.top() + b.height())};
}

void TToolController::ResetCropBand() {
    EnsureBand();
    const TRectD b = PictureRect();
    FBand->SetRect(b);
    if (FTools) {
        const TSize s = CropSizeFromBand(b.Width(), b.Height(), FCropRatioX, FCropRatioY);
        FTools->Crop()->SetCropSize(s.width, s.height);
    }
}

// Needs FBand to exist. The band is placed at the picture's top-left corner, sized to the text as
// measured; the text tool's text is used when the tool windows exist, otherwise the default text.
// A failed measure gives an empty band.
void TToolController::ResetTextBand() {
    const TRectD b = PictureRect();
    std::string text = TfrmTextTool::DefaultText().toStdString();
    if (FTools) text = FTools->Text()->Text().toStdString();
    // The text's extent in the preview's own font, 10 points.
    TTextExtent extent;
    if (!MeasureText(FindFontFile(std::string()), DecodeUtf8(text), 10, extent)) extent = {};
    FBand->SetRect({b.left, b.top, b.left + static_cast<double>(extent.width),
                    b.top + static_cast<double>(extent.height)});
}

// ---------------------------------------------------------------- the band

TRectI TToolController::BandBitmapCorners() const {
    const TRectI d = RoundRect(FBand->Rect());
    const QPoint a = ImgPreview.ControlToBitmap(QPointF(d.left, d.top));
    const QPoint z = ImgPreview.ControlToBitmap(QPointF(d.right, d.bottom));
    return {a.x(), a.y(), z.x(), z.y()};
}

// Snaps the proposed rectangle to whole bitmap pixels clamped to the bitmap, then converts back,
// so a dragged band always lies on pixel borders within the picture; in crop mode the size fields
// follow.
void TToolController::BandResizing(TRectD& r) {
    const TRectI d = RoundRect(r);
    const QPoint a = ImgPreview.ControlToBitmap(QPointF(d.left, d.top));
    const QPoint z = ImgPreview.ControlToBitmap(QPointF(d.right, d.bottom));
    const TRectI c = ClampToBitmap({a.x(), a.y(), z.x(), z.y()}, ImgPreview.Bitmap().Width(),
                                   ImgPreview.Bitmap().Height());
    const QPointF va = ImgPreview.BitmapToControl(QPointF(c.left, c.top));
    const QPointF vz = ImgPreview.BitmapToControl(QPointF(c.right, c.bottom));
    r = {va.x(), va.y(), vz.x(), vz.y()};
    if (FToolMode == tmCrop && FTools) {
        const TSize s = CropSizeFromBand(c.Width(), c.Height(), FCropRatioX, FCropRatioY);
        FTools->Crop()->SetCropSize(s.width, s.height);
    }
}

// Draws the part of FCropPreview under the band over the view's bitmap, then a red border.
void TToolController::PaintCropBand(QPainter& painter) {
    if (FCropPreview.Empty()) return;
    TRectI d = RoundRect(FBand->Rect());
    const TViewLayout& l = ImgPreview.Layout();
    // Band in FCropPreview pixels, relying on the scale of 1 set by EnterCropMode.
    TRectI s{d.left - l.offsetX, d.top - l.offsetY, d.right - l.offsetX, d.bottom - l.offsetY};
    // Clamps a source edge and moves the matching view edge by the same amount: a source left of
    // -3 becomes 0 and the view left moves right by 3.
    const auto clip = [](int& sv, int& dv, int lo, int hi) {
        const int c = std::clamp(sv, lo, hi);
        dv += c - sv;
        sv = c;
    };
    clip(s.left, d.left, 0, FCropPreview.Width());
    clip(s.top, d.top, 0, FCropPreview.Height());
    clip(s.right, d.right, 0, FCropPreview.Width());
    clip(s.bottom, d.bottom, 0, FCropPreview.Height());
    // A band wholly off the copy draws nothing.
    if (s.Width() <= 0 || s.Height() <= 0) return;
    painter.drawImage(QRect(d.left, d.top, d.Width(), d.Height()), Wrap(FCropPreview),
                      QRect(s.left, s.top, s.Width(), s.Height()));
    painter.setPen(QColor(0xFF, 0, 0));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRect(d.left, d.top, d.Width() - 1, d.Height() - 1));
}

// Builds a bitmap the size of the band by sampling, for each view pixel, the bitmap pixel under it
// (clamped to the bitmap), draws the text fitted into it and paints it at the band's position.
void TToolController::PaintTextBand(QPainter& painter) {
    if (!FTools) return;
    const TRectI d = RoundRect(FBand->Rect());
    if (d.Width() <= 0 || d.Height() <= 0 || ImgPreview.Bitmap().Empty()) return;
    const TfrmTextTool* tool = FTools->Text();
    const auto* param = static_cast<const TTextParam*>(const_cast<TfrmTextTool*>(tool)->Param());
    // The picture under the rectangle as the view shows it, with the text
    // drawn over it by the same fitting rule as the action.
    TBitmap32 under(d.Width(), d.Height());
    if (under.Empty()) return;
    const TBitmap32& pic = ImgPreview.Bitmap();
    for (int y = 0; y < d.Height(); ++y) {
        const int by =
            std::clamp(ImgPreview.ControlToBitmap(QPointF(0, d.top + y)).y(), 0, pic.Height() - 1);
        for (int x = 0; x < d.Width(); ++x) {
            const int bx = std::clamp(ImgPreview.ControlToBitmap(QPointF(d.left + x, 0)).x(), 0,
                                      pic.Width() - 1);
            // The top byte is set so each sample is drawn opaque.
            under.SetPixel(x, y, pic.Pixel(bx, by) | 0xFF000000u);
        }
    }
    DrawFittedText(under, tool->Text().toStdString(), param->FontName, param->Color, 0, 0,
                   d.Width(), d.Height());
    painter.drawImage(QPoint(d.left, d.top), Wrap(under));
}

// In crop mode the reduced copy is rebuilt for the new view size and the band is scaled with it,
// relative to the picture's corner; in text mode the band is placed anew.
void TToolController::ImgPreviewResize() {
    if (FToolMode == tmCrop && FBand && FBand->Visible()) {
        const int w0 = FCropPreview.Width();
        const int h0 = FCropPreview.Height();
        // Where the picture was: the view has already laid out the old
        // picture for its new size by now.
        const TRectD old = FCropOrigin;
        const TRectD band = FBand->Rect();
        EnterCropMode();
        const TRectD now = PictureRect();
        // Scaled from the picture's corner, which moves with the view.
        const TRectD rel{band.left - old.left, band.top - old.top, band.right - old.left,
                         band.bottom - old.top};
        const TRectD s = ScaleBand(rel, w0, h0, FCropPreview.Width(), FCropPreview.Height());
        FBand->SetRect(
            {s.left + now.left, s.top + now.top, s.right + now.left, s.bottom + now.top});
    } else if (FToolMode == tmText && FBand) {
        ResetTextBand();
    }
}

// ---------------------------------------------------------------- messages

bool TToolController::HandleMessage(TWindowMessage& message) {
    // True for the three action messages; any other is left to the caller.
    switch (message.Msg()) {
        case WM_ACTION_PREVIEW:
            Preview(message);
            return true;
        case WM_ACTION_COMMIT:
            Commit(message);
            return true;
        case WM_ACTION_CANCEL:
            Cancel();
            return true;
        default:
            return false;
    }
}

// The snapshot is taken again when missing, when the working copy's pixels or size differ, or when
// marked stale.
void TToolController::RenderAction(const TParam& param, bool fitAfter) {
    const TBitmap32& work = ImgWork.Bitmap();
    // The working copy does not change while a tool is open, except through
    // a new current image or an action toggled; a copy is taken again then.
    if (!FWorkSnapshot || FSnapshotOf != work.Bits() || FWorkSnapshot->Width() != work.Width() ||
        FWorkSnapshot->Height() != work.Height() || FSnapshotStale) {
        // The renderer no longer reading the old copy, its memory is reused.
        if (!FWorkSnapshot || FWorkSnapshot.use_count() > 1)
            FWorkSnapshot = std::make_shared<TBitmap32>();
        // When the copy fails, the snapshot is dropped and nothing is rendered.
        if (!FWorkSnapshot->Assign(work)) {
            FWorkSnapshot.reset();
            return;
        }
        FSnapshotOf = work.Bits();
        FSnapshotStale = false;
    }
    // Each request gets a new generation; ShowRendered ignores any result of an older one.
    ++FGeneration;
    FFitAfter = fitAfter;
    FRenderer->Submit(FGeneration, FWorkSnapshot, CopyParam(param));
}

void TToolController::ShowRendered(std::uint64_t generation, std::shared_ptr<TBitmap32> result) {
    // Results of older requests, and null ones, are dropped.
    if (generation != FGeneration || !result) return;
    ++FRendered;
    // The result's pixels move into the view's bitmap and the displaced buffer goes back to the
    // renderer for reuse.
    ImgPreview.Bitmap().Swap(*result);
    ImgPreview.Changed();
    FRenderer->Recycle(std::move(result));
    if (FFitAfter) FHost.UpdateZoom(true);
}

void TToolController::Preview(TWindowMessage& message) {
    // A request that a newer one of the same window has replaced renders
    // nothing: the newer one reads the same object and follows.
    if (auto* tool = qobject_cast<TfrmRollTool*>(message.Owner())) {
        // Superseded requests are only counted in FDropped.
        if (message.Serial() != tool->PreviewSerial()) {
            ++FDropped;
            return;
        }
    }
    const TBusyCursor busy;
    const auto wParam = message.WParam();
    // The script list toggles an action instead of previewing.
    if (wParam == kScriptListKind) {
        ToggleAction(static_cast<TParam*>(message.LParam()));
        return;
    }
    if (wParam == kAlignKind) {
        const auto* align =
            dynamic_cast<const TAlignParam*>(static_cast<TParam*>(message.LParam()));
        // Alignment applies only in the crop and text modes, the two that have a band.
        if (align && (FToolMode == tmCrop || FToolMode == tmText)) AlignRequest(align->Alignment);
        return;
    }
    TParam* param = ParamOfKind(message);
    const TToolRow* row = ToolOfKind(static_cast<int>(wParam));
    // Only the open tool's previews: one still queued when its tool was
    // closed must not cover the working copy.
    if (!param || !row || row->Mode != FToolMode) return;
    switch (row->Preview) {
        // The view is scaled rather than rendered: 2000 wide asked of a 1000-wide bitmap gives a
        // factor of 2; zero or negative sizes give 0.001.
        case TPreviewStyle::ScaledView: {
            const auto& p = static_cast<const TResizeParam&>(*param);
            const TBitmap32& b = ImgPreview.Bitmap();
            if (b.Empty()) return;
            ImgPreview.SetScaleXY(std::max(p.Width / b.Width(), 0.001),
                                  std::max(p.Height / b.Height(), 0.001));
            ++FRendered;
            break;
        }
        case TPreviewStyle::Rendered:
            RenderAction(*param);
            break;
        case TPreviewStyle::CropBand: {
            if (!FBand) return;
            const auto& p = static_cast<const TCropParam&>(*param);
            // The band keeps its top-left corner and takes the size the fields ask for, converted
            // to view pixels.
            const TSize s = BandSizeFromCrop(p.Width, p.Height, FCropRatioX, FCropRatioY);
            const TRectI r = RoundRect(FBand->Rect());
            TRectD proposed{static_cast<double>(r.left), static_cast<double>(r.top),
                            static_cast<double>(r.left + s.width),
                            static_cast<double>(r.top + s.height)};
            // Kept on the picture like a dragged selection, without writing
            // back into the fields being typed.
            const TRectI d = RoundRect(proposed);
            const QPoint a = ImgPreview.ControlToBitmap(QPointF(d.left, d.top));
            const QPoint z = ImgPreview.ControlToBitmap(QPointF(d.right, d.bottom));
            const TRectI c =
                ClampToBitmap({a.x(), a.y(), z.x(), z.y()}, ImgPreview.Bitmap().Width(),
                              ImgPreview.Bitmap().Height());
            const QPointF va = ImgPreview.BitmapToControl(QPointF(c.left, c.top));
            const QPointF vz = ImgPreview.BitmapToControl(QPointF(c.right, c.bottom));
            // SetRect skips OnResizing, so the clamped band is shown without updating the fields.
            FBand->SetRect({va.x(), va.y(), vz.x(), vz.y()});
            break;
        }
        case TPreviewStyle::RenderedFitted: {
            const TBitmap32& work = ImgWork.Bitmap();
            // When the action would change nothing, no render is made and the working copy is
            // shown as it is.
            if (!FindActionKind(row->Kind)->IsNoOp(*param, work.Width(), work.Height())) {
                RenderAction(*param, true);
            } else {
                DropPendingPreview();
                ImgPreview.SetBitmap(work);
            }
            break;
        }
        case TPreviewStyle::TextBand:
            // Repainting reruns PaintTextBand with the tool's current text.
            if (FBand) FBand->Update();
            break;
    }
    ImgPreview.viewport()->update();
}

void TToolController::Commit(TWindowMessage& message) {
    // Dropped first, so a late render cannot cover the committed result.
    DropPendingPreview();
    const auto wParam = message.WParam();
    const TToolRow* row = ToolOfKind(static_cast<int>(wParam));
    TParam* param = ParamOfKind(message);
    TImageScript* script = FHost.CurrentScript();
    const TBitmap32& work = ImgWork.Bitmap();
    bool record = false;
    if (param && row) {
        // The rectangle the user drew, and the text tool's own fields,
        // complete the parameter object.
        bool complete = true;
        if (row->Preview == TPreviewStyle::CropBand) {
            // A crop without a band is incomplete and is not recorded.
            complete = FBand != nullptr;
            if (FBand) {
                auto& p = static_cast<TCropParam&>(*param);
                const TRectI c = BandBitmapCorners();
                // Band corners are converted to working copy pixels with the crop ratios.
                const TRectI r =
                    CropRectFromBand(c.left, c.top, c.right, c.bottom, FCropRatioX, FCropRatioY);
                // Never past the working copy, whatever the rounding.
                p.Left = std::clamp(r.left, 0, work.Width());
                p.Top = std::clamp(r.top, 0, work.Height());
                p.Right = std::clamp(r.right, 0, work.Width());
                p.Bottom = std::clamp(r.bottom, 0, work.Height());
            }
        } else if (row->Preview == TPreviewStyle::TextBand) {
            auto& p = static_cast<TTextParam&>(*param);
            if (FTools) {
                p.FontName = FTools->Text()->FontName().toStdString();
                p.Text = FTools->Text()->Text().toStdString();
                p.Color = FTools->Text()->PixelColor();
            }
            if (FBand) {
                const TRectI c = BandBitmapCorners();
                p.Left = c.left;
                p.Top = c.top;
                p.Right = c.right;
                p.Bottom = c.bottom;
            }
        }
        // The band is hidden and its painter removed before anything is recorded.
        if (FBand &&
            (row->Preview == TPreviewStyle::CropBand || row->Preview == TPreviewStyle::TextBand)) {
            FBand->SetVisible(false);
            FBand->OnPaint = nullptr;
        }
        // Recorded only when complete and when the action would change the working copy.
        record =
            complete && !FindActionKind(row->Kind)->IsNoOp(*param, work.Width(), work.Height());
    }
    int index = -1;
    if (record && script) {
        const TBusyCursor busy;
        index = script->AddAction(static_cast<TActionKind>(wParam), *param);
        if (index >= 0) {
            // Only the new action runs, on the working copy in place.
            script->RunAction(ImgWork.Bitmap(), ImgWork.Bitmap(), index, &FScratch);
            ImgWork.Changed();
        }
    }
    if (row && row->Preview == TPreviewStyle::RenderedFitted && param) {
        ImgPreview.SetBitmap(ImgWork.Bitmap());
        // The fitted preview ends, and the view returns to plain scaling.
        ImgPreview.SetScaleMode(TScaleMode::smScale);
    }
    // A known kind closes its tool and its windows.
    if (row) {
        FHost.ShowResultPage();
        HideToolWindows();
    }
    // Reported after the tool windows have closed.
    if (index >= 0) FHost.ActionRecorded(index);
    ImgPreview.SetBitmap(ImgWork.Bitmap());
    FHost.UpdateZoom(true);
    ImgPreview.viewport()->update();
    FHost.ShowResultPage();
    FHost.CommitDone();
}

// Nothing is recorded and the working copy is left as it was.
void TToolController::Cancel() {
    DropPendingPreview();
    if (FBand) FBand->SetVisible(false);
    ImgPreview.SetBitmap(ImgWork.Bitmap());
    FHost.UpdateZoom(true);
    HideToolWindows();
}

void TToolController::AlignRequest(int code) {
    if (!FBand) return;
    const QRect b = ImgPreview.BitmapRect();
    const TRectI picture{b.left(), b.top(), b.left() + b.width(), b.top() + b.height()};
    // The band's size is kept and only its position changes within the picture, by the given code.
    const TRectI r = AlignRect(picture, RoundRect(FBand->Rect()), code);
    // SetRect bypasses OnResizing, so no snapping and no field update follow.
    FBand->SetRect({static_cast<double>(r.left), static_cast<double>(r.top),
                    static_cast<double>(r.right), static_cast<double>(r.bottom)});
    ImgPreview.viewport()->update();
}

// Flips the action's Enabled flag, rebuilds the working copy from the source by running the whole
// script again, then refreshes the open tool as for a new picture.
void TToolController::ToggleAction(TParam* param) {
    const auto* sp = dynamic_cast<const TScriptParam*>(param);
    if (!sp) return;
    TImageScript* script = FHost.CurrentScript();
    // Only an action of the current image's script: a stale pointer is never followed.
    if (!script || script->Script.IndexOf(sp->Action) < 0) {
        FHost.ToggleRefused(sp->Action);
        return;
    }
    sp->Action->Enabled = !sp->Action->Enabled;
    FHost.ActionToggled();
    ImgWork.Bitmap().Assign(ImgSource.Bitmap());
    script->Run(ImgWork.Bitmap(), ImgWork.Bitmap(), &FScratch);
    ImgWork.Changed();
    FSnapshotStale = true;
    ImgPreview.SetBitmap(ImgWork.Bitmap());
    FHost.UpdateZoom(true);
    // The open tool works on the new working copy, as after a move or a delete.
    CurrentImageChanged();
}

// The snapshot is marked stale and pending renders are dropped. When no row matches the mode, or
// the tool windows do not exist, nothing more is done.
void TToolController::CurrentImageChanged() {
    FSnapshotStale = true;
    DropPendingPreview();
    const TToolRow* row = ToolOfMode(FToolMode);
    if (!FTools || !row) return;
    if (row->Preview == TPreviewStyle::CropBand) {
        // The reduced copy is rebuilt from the new working copy before the band is reset over it.
        EnterCropMode();
        // The selection of the previous picture means nothing on this one.
        ResetCropBand();
        return;
    }
    if (TfrmRollTool* window = row->Window(*FTools)) {
        // Other tools learn the new size and preview their kept values again.
        window->PictureChanged(ImgWork.Bitmap().Width(), ImgWork.Bitmap().Height());
        window->SendPreview();
    }
}

}  // namespace pv
