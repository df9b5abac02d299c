// The current image in the three views; the preview's zoom commands, zoom
// field, panning and wheel.
#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QMouseEvent>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QWheelEvent>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "components/ImageView.h"
#include "components/NumericField.h"
#include "gui/BusyCursor.h"
#include "gui/Language.h"
#include "imaging/file/FI_Image.h"
#include "script/uScript.h"
#include "thumbs/uThumbPanel.h"
#include "workspace/NeighbourPictures.h"
#include "workspace/uMainForm.h"

namespace pv {
// Shows the page and lays it out at once, so callers such as UpdateZoom read the preview's real
// visible area right away.
void TfrmOrlaV2::BringToFront(QWidget* page) {
    ui.JvPageControl1->setCurrentWidget(page);
    // Lay the page out now: the preview's visible area is needed at once.
    page->setGeometry(ui.JvPageControl1->contentsRect());
    if (page->layout()) page->layout()->activate();
}

void TfrmOrlaV2::LoadViewImage(TImageView* view, int index) {
    // An index outside the strip leaves the view as it was.
    if (index < 0 || index >= ui.FThumbPanel->Count()) return;
    const std::string path = ui.FThumbPanel->ObjectList().at(index).toStdString();
    // Takes the picture from the neighbour cache when possible; otherwise it reads the file.
    std::shared_ptr<const TBitmap32> picture = FNeighbours ? FNeighbours->Find(path) : nullptr;
    if (!picture) {
        TFI_Image image;
        // A file that can no longer be read gives an empty picture of 0 x 0.
        auto read = std::make_shared<TBitmap32>();
        // The pixels are swapped in only when the load succeeds and yields a bitmap; otherwise the
        // picture stays empty.
        if (image.LoadPixelsFromFile(path).Ok() && image.Bitmap()) read->Swap(*image.Bitmap());
        // Empty pictures are never cached, so a later visit reads the file again.
        if (FNeighbours && !read->Empty()) FNeighbours->Keep(path, read);
        picture = std::move(read);
    }
    view->SetBitmap(*picture);
    ui.FStatusPanels[0]->setText(
        FormatText(QStringLiteral("%dx%d"),
                   {std::int64_t{view->Bitmap().Width()}, std::int64_t{view->Bitmap().Height()}}));
    // Each new picture starts at scale 1; SelectCurrentImage may refit it afterwards.
    view->SetScale(1.0);
}

void TfrmOrlaV2::PrepareNeighbours(int index) {
    if (!FNeighbours) return;
    const QStringList& files = ui.FThumbPanel->ObjectList();
    std::vector<std::string> wanted;
    std::vector<TNeighbourPictures::TScriptAhead> scripts;
    // Onwards first: browsing goes forward more often than back. A retouched
    // neighbour's script is run ahead too.
    for (const int i : {index + 1, index - 1, index + 2}) {
        if (i < 0 || i >= files.size()) continue;
        wanted.push_back(files.at(i).toStdString());
        scripts.push_back(TNeighbourPictures::Ahead(FWorkingSet.Find(files.at(i))));
    }
    FNeighbours->Want(wanted, std::move(scripts));
}

void TfrmOrlaV2::ShowWorkingCopy(TImageScript* script) {
    // The result made ahead, when the script is still the one it was made by.
    std::shared_ptr<const TBitmap32> ahead;
    // A precomputed result is used only when the neighbour cache holds one for this file under the
    // script's current key.
    if (script && FNeighbours)
        ahead = FNeighbours->FindResult(script->FileName, TNeighbourPictures::ScriptKey(*script));
    if (ahead) {
        ui.ImgWork->SetBitmap(*ahead);
    } else {
        // Without such a result, the work view starts as a copy of the source, and the script then
        // runs on it in place.
        ui.ImgWork->SetBitmap(ui.ImgSource->Bitmap());
        // A picture not retouched yet is its source as it is.
        if (script && script->Script.Count() > 0) {
            script->Run(ui.ImgWork->Bitmap(), ui.ImgWork->Bitmap());
            ui.ImgWork->Changed();
        }
    }
    // The preview always shows the work bitmap, and the tools are told whichever path produced it.
    ui.ImgPreview->SetBitmap(ui.ImgWork->Bitmap());
    FTools->CurrentImageChanged();
}

void TfrmOrlaV2::SelectCurrentImage() {
    const int s = ui.FThumbPanel->Selected();
    if (s < 0) return;
    {
        TBusyCursor busy;
        // An empty source forces the current index to -1, so the check below reloads even when the
        // same thumbnail is selected again.
        if (ui.ImgSource->Bitmap().Empty()) FWorkingSet.SetCurrent(-1, FWorkingSet.CurrentScript());
        if (s != FWorkingSet.CurrentIndex()) {
            LoadViewImage(ui.ImgSource, s);
            const QString path = ui.FThumbPanel->ObjectList().at(s);
            TImageScript* script = FWorkingSet.Find(path);
            FWorkingSet.SetCurrent(s, script);
            ui.FStatusPanels[2]->setText(path);
            ShowWorkingCopy(script);
        }
        ui.bmZoom->setEnabled(true);
        BringToFront(ui.PageResultat);
        PrepareNeighbours(s);
    }
    // Refits only outside the crop tool, which keeps its scale; the busy cursor ends before this.
    if (FTools->ToolMode() != tmCrop) UpdateZoom(true);
    ActionList1Update();
}

void TfrmOrlaV2::UpdateZoom(bool fit) {
    if (fit) {
        const TViewLayout& l = ui.ImgPreview->Layout();
        // Fits the preview's bitmap into the visible area laid out by BringToFront.
        const double s = FitScale(ui.ImgPreview->Bitmap().Width(), ui.ImgPreview->Bitmap().Height(),
                                  l.visibleWidth, l.visibleHeight);
        ui.ImgPreview->SetScale(s);
    }
    // The zoom field always shows the scale that results, whether it was refitted or not.
    ui.bmZoom->SetValue(ZoomPercent(ui.ImgPreview->ScaleX()));
}

void TfrmOrlaV2::bmZoomChange() {
    // The rounded value filters repeats and zero, but the scale uses the unrounded one: 150.4
    // gives v = 150 and a scale of 1.504.
    const int v = static_cast<int>(std::lround(ui.bmZoom->Value()));
    if (v == FLastZoom || v == 0) return;
    ui.ImgPreview->SetScaleMode(TScaleMode::smScale);
    ui.ImgPreview->SetScale(ui.bmZoom->Value() / 100.0);
    FLastZoom = v;
}

void TfrmOrlaV2::acZoomFitExecute() {
    // Optimal mode, then a refit; the minus and plus commands switch back to a fixed scale and
    // only refresh the field.
    ui.ImgPreview->SetScaleMode(TScaleMode::smOptimal);
    UpdateZoom(true);
}

void TfrmOrlaV2::acZoomMExecute() {
    ui.ImgPreview->SetScaleMode(TScaleMode::smScale);
    ui.ImgPreview->SetScale(ZoomOutScale(ui.ImgPreview->ScaleX()));
    UpdateZoom(false);
}

void TfrmOrlaV2::acZoomPExecute() {
    ui.ImgPreview->SetScaleMode(TScaleMode::smScale);
    ui.ImgPreview->SetScale(ZoomInScale(ui.ImgPreview->ScaleX()));
    UpdateZoom(false);
}

void TfrmOrlaV2::ImgPreviewMouseDown(QMouseEvent* event) {
    if (FTools->ToolMode() == tmCrop) return;
    // Grabs the mouse even when a tool other than crop is open; the anchor is taken in bitmap
    // coordinates only for the left button.
    ui.ImgPreview->viewport()->grabMouse();
    FPanning = true;
    if (event->buttons() & Qt::LeftButton)
        FDragAnchor = ui.ImgPreview->ControlToBitmap(event->position());
}

void TfrmOrlaV2::ImgPreviewMouseMove(QMouseEvent* event) {
    if (FTools->ToolMode() != tmNone) return;
    // The move cursor appears only while a scroll bar is shown, and only when no tool is open.
    const bool bars = ui.ImgPreview->HorzScrollBarShown() || ui.ImgPreview->VertScrollBarShown();
    ui.ImgPreview->viewport()->setCursor(bars ? Qt::SizeAllCursor : Qt::ArrowCursor);
    if (!(event->buttons() & Qt::LeftButton)) return;
    const QPoint p = ui.ImgPreview->ControlToBitmap(event->position());
    const double sx = ui.ImgPreview->Layout().scaleX;
    const double sy = ui.ImgPreview->Layout().scaleY;
    // The grabbed bitmap point stays under the pointer.
    ui.ImgPreview->ScrollBy(static_cast<int>(std::nearbyint((FDragAnchor.x() - p.x()) * sx)),
                            static_cast<int>(std::nearbyint((FDragAnchor.y() - p.y()) * sy)));
}

void TfrmOrlaV2::ImgPreviewMouseUp(QMouseEvent*) {
    // The mouse is released only if the press grabbed it.
    if (FPanning) ui.ImgPreview->viewport()->releaseMouse();
    FPanning = false;
}

}  // namespace pv
