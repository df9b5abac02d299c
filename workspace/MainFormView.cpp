// The preview: zoom commands, the zoom field, panning and the wheel.
#include <QApplication>
#include <QMouseEvent>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QWheelEvent>
#include <cmath>

#include "components/ImageView.h"
#include "components/NumericField.h"
#include "workspace/uMainForm.h"

namespace pv {

void TfrmOrlaV2::UpdateZoom(bool fit) {
    if (fit) {
        const TViewLayout& l = ImgPreview->Layout();
        const double s = FitScale(ImgPreview->Bitmap().Width(), ImgPreview->Bitmap().Height(),
                                  l.visibleWidth, l.visibleHeight);
        ImgPreview->SetScale(s);
    }
    bmZoom->SetValue(ZoomPercent(ImgPreview->ScaleX()));
}

void TfrmOrlaV2::bmZoomChange() {
    const int v = static_cast<int>(std::lround(bmZoom->Value()));
    if (v == FLastZoom || v == 0) return;
    ImgPreview->SetScaleMode(TScaleMode::smScale);
    ImgPreview->SetScale(bmZoom->Value() / 100.0);
    FLastZoom = v;
}

void TfrmOrlaV2::acZoomFitExecute() {
    ImgPreview->SetScaleMode(TScaleMode::smOptimal);
    UpdateZoom(true);
}

void TfrmOrlaV2::acZoomMExecute() {
    ImgPreview->SetScaleMode(TScaleMode::smScale);
    ImgPreview->SetScale(ZoomOutScale(ImgPreview->ScaleX()));
    UpdateZoom(false);
}

void TfrmOrlaV2::acZoomPExecute() {
    ImgPreview->SetScaleMode(TScaleMode::smScale);
    ImgPreview->SetScale(ZoomInScale(ImgPreview->ScaleX()));
    UpdateZoom(false);
}

void TfrmOrlaV2::ImgPreviewMouseDown(QMouseEvent* event) {
    if (FTools->ToolMode() == tmCrop) return;
    ImgPreview->viewport()->grabMouse();
    FPanning = true;
    if (event->buttons() & Qt::LeftButton)
        FDragAnchor = ImgPreview->ControlToBitmap(event->position());
}

void TfrmOrlaV2::ImgPreviewMouseMove(QMouseEvent* event) {
    if (FTools->ToolMode() != tmNone) return;
    const bool bars = ImgPreview->HorzScrollBarShown() || ImgPreview->VertScrollBarShown();
    ImgPreview->viewport()->setCursor(bars ? Qt::SizeAllCursor : Qt::ArrowCursor);
    if (!(event->buttons() & Qt::LeftButton)) return;
    const QPoint p = ImgPreview->ControlToBitmap(event->position());
    const double sx = ImgPreview->Layout().scaleX;
    const double sy = ImgPreview->Layout().scaleY;
    // The grabbed bitmap point stays under the pointer.
    ImgPreview->ScrollBy(static_cast<int>(std::nearbyint((FDragAnchor.x() - p.x()) * sx)),
                         static_cast<int>(std::nearbyint((FDragAnchor.y() - p.y()) * sy)));
}

void TfrmOrlaV2::ImgPreviewMouseUp(QMouseEvent*) {
    if (FPanning) ImgPreview->viewport()->releaseMouse();
    FPanning = false;
}

bool TfrmOrlaV2::FormMouseWheel(QWheelEvent* event) {
    if (JvPageControl1->currentWidget() != PageResultat) return false;
    // A touchpad tells the distance in pixels: the picture follows the fingers.
    if (const int pixels = event->pixelDelta().y(); pixels != 0) {
        FWheelRest = 0;
        ImgPreview->ScrollBy(0, -pixels);
        ImgPreview->viewport()->update();
        return true;
    }
    const int eighths = event->angleDelta().y();
    if (eighths == 0) return false;
    // Fine wheels send parts of a notch; each whole notch scrolls one step.
    if ((FWheelRest > 0) != (eighths > 0)) FWheelRest = 0;
    FWheelRest += eighths;
    const int notches = FWheelRest / 120;
    FWheelRest -= notches * 120;
    if (notches == 0) return true;
    const int dy = QApplication::wheelScrollLines() * std::abs(notches) * ImgPreview->ScrollStep();
    ImgPreview->ScrollBy(0, notches > 0 ? -dy : dy);
    ImgPreview->viewport()->update();
    return true;
}

}  // namespace pv
