// The working set and the current image: choosing files, the strip's
// thumbnails, loading the current image into the three views.
#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QLayout>
#include <QStackedWidget>

#include "components/FileDialog.h"
#include "components/ImageView.h"
#include "components/NumericField.h"
#include "gui/Language.h"
#include "gui/MessageDlg.h"
#include "gui/uMessages.h"
#include "imaging/Extension.h"
#include "imaging/FI_Image.h"
#include "script/uScript.h"
#include "thumbs/uMyThumb.h"
#include "thumbs/uScrollBox.h"
#include "thumbs/uThumbPanel.h"
#include "tools/ToolWindows.h"
#include "tools/uResizeForm.h"
#include "tools/uScriptTool.h"
#include "workspace/uMainForm.h"

namespace pv {
namespace {

// The busy cursor for the life of the object, whatever way the scope is left.
class TBusyCursor {
public:
    // Qt stacks override cursors: this pushes one wait cursor and the destructor pops it on any
    // exit from the scope; copies are deleted so none pops twice.
    TBusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TBusyCursor() { QApplication::restoreOverrideCursor(); }
    TBusyCursor(const TBusyCursor&) = delete;
    TBusyCursor& operator=(const TBusyCursor&) = delete;
};

}  // namespace

void TfrmOrlaV2::acSelectImageExecute() {
    ActionList1Update();
    // Cancel at the modified-scripts question returns before the dialog, keeping the set.
    if (!FScripts->AskSaveModified()) return;
    JvOpenDialog2->SetFilter(QString::fromStdString(TExtension().OpenDialogFilter()));
    // Opened on "every supported format", the list's last entry.
    JvOpenDialog2->SetFilterIndex(-1);
    // More pictures are most often found beside the ones being retouched.
    if (const QString folder = PicturesFolder(); !folder.isEmpty())
        JvOpenDialog2->SetInitialDir(folder);
    // A cancelled dialog keeps the set; on OK the chosen files replace it whole.
    if (!JvOpenDialog2->Execute(this)) return;
    SelectImages(JvOpenDialog2->Files());
}

// Empties the set, both strips and the script list together so their indexes keep matching.
void TfrmOrlaV2::ClearWorkingSet() {
    FWorkingSet.Clear();
    FThumbBox->Clear();
    FThumbPanel->Clear();
    FScripts->ClearScriptList();
}

void TfrmOrlaV2::SelectImages(const QStringList& files) {
    // Taken first: a nested SelectImages run from processEvents below takes a newer generation,
    // which stops this loop.
    const int generation = FWorkingSet.NewGeneration();
    ClearWorkingSet();
    QStringList leftOut;  // "path : reason", said once at the end
    {
        TBusyCursor busy;
        for (const QString& file : files) {
            QString reason;
            if (TMyThumb* tile = FThumbBox->AddThumb(file, &reason)) {
                connect(tile, &TMyThumb::OnSelect, this,
                        [this](TMyThumb* t, QObject*) { AddToWorkingSet(t); });
                // AddToWorkingSet fails silently, so an unchanged panel count is what shows the
                // file was left out.
                const int before = FThumbPanel->Count();
                AddToWorkingSet(tile);
                if (FThumbPanel->Count() == before) reason = QStringLiteral("no thumbnail");
            }
            if (!reason.isEmpty()) leftOut.append(file + QStringLiteral(" : ") + reason);
            // Thumbnails appear one by one and the window answers meanwhile; a
            // new set chosen in the meantime replaces this one.
            QCoreApplication::processEvents();
            // Abandoning the set here restores the cursor and skips the message and the steps
            // below; the newer call does them for its own set.
            if (generation != FWorkingSet.Generation()) return;
        }
    }
    FWorkingSet.SetModified(false);
    HideToolWindows();
    ActionList1Update();
    // A header then one 'path : reason' line per file, in the given order; nothing is said when
    // every file was read.
    if (!leftOut.isEmpty())
        MessageDlg(TranslateFormat(QStringLiteral("Ces fichiers n'ont pas pu être lus, ils n'ont "
                                                  "pas été ajoutés :\r\n%s"),
                                   "rUnreadableImages",
                                   {leftOut.join(QStringLiteral("\r\n")).toStdString()}),
                   TMsgDlgType::mtWarning, mbOK, this);
}

// Returns before touching the panel or the set on any failure. The thumbnail fits a square of the
// panel height: at 80, a 300 x 225 tile becomes 80 x 60.
void TfrmOrlaV2::AddToWorkingSet(TMyThumb* tile) {
    TFI_Image picture;
    if (!picture.AssignBitmap32(&tile->Thumbnail())) return;
    const int h = FThumbPanel->Height();
    const std::unique_ptr<TFI_Image> thumb = picture.MakeThumbnail(h, h);
    if (!thumb || !thumb->Bitmap()) return;
    FThumbPanel->AddThumb(*thumb->Bitmap(), tile->FileName());
    // Keeps the current index; what Add returns becomes the current script.
    FWorkingSet.SetCurrent(FWorkingSet.CurrentIndex(), FWorkingSet.Add(tile->FileName()));
}

// Folder of the current image, else of the first (the index is -1 right after choosing files);
// empty for an empty strip.
QString TfrmOrlaV2::PicturesFolder() const {
    const QStringList& files = FThumbPanel->ObjectList();
    if (files.isEmpty()) return {};
    const int current = FWorkingSet.CurrentIndex();
    const int i = current >= 0 && current < files.size() ? current : 0;
    return QFileInfo(files.at(i)).absolutePath();
}

void TfrmOrlaV2::BringToFront(QWidget* page) {
    JvPageControl1->setCurrentWidget(page);
    // Lay the page out now: the preview's visible area is needed at once.
    page->setGeometry(JvPageControl1->contentsRect());
    if (page->layout()) page->layout()->activate();
}

void TfrmOrlaV2::LoadViewImage(TImageView* view, int index) {
    if (index < 0 || index >= FThumbPanel->Count()) return;
    TFI_Image image;
    // A file that can no longer be read gives an empty picture of 0 x 0.
    image.LoadFromFile(FThumbPanel->ObjectList().at(index).toStdString());
    if (image.Bitmap())
        view->SetBitmap(*image.Bitmap());
    else
        view->SetBitmap(TBitmap32());
    // Reads the size of what the view now holds, for instance 2400x1800, or 0x0 for an unreadable
    // file.
    FStatusPanels[0]->setText(
        FormatText(QStringLiteral("%dx%d"),
                   {std::int64_t{view->Bitmap().Width()}, std::int64_t{view->Bitmap().Height()}}));
    view->SetScale(1.0);
}

void TfrmOrlaV2::SelectCurrentImage() {
    const int s = FThumbPanel->Selected();
    if (s < 0) return;
    {
        TBusyCursor busy;
        // An empty source, as after a deleted file, forgets the index so choosing that thumbnail
        // again reloads it; the current script is kept.
        if (ImgSource->Bitmap().Empty()) FWorkingSet.SetCurrent(-1, FWorkingSet.CurrentScript());
        // The image already shown is not reloaded, so edits to the working copy survive.
        if (s != FWorkingSet.CurrentIndex()) {
            LoadViewImage(ImgSource, s);
            ImgWork->SetBitmap(ImgSource->Bitmap());
            const QString path = FThumbPanel->ObjectList().at(s);
            TImageScript* script = FWorkingSet.Find(path);
            FWorkingSet.SetCurrent(s, script);
            if (script) {
                // The script reads and writes the same working bitmap; the source view keeps the
                // file's picture.
                script->Run(ImgWork->Bitmap(), ImgWork->Bitmap());
                ImgWork->Changed();
            }
            ImgPreview->SetBitmap(ImgWork->Bitmap());
            FStatusPanels[2]->setText(path);
            FTools->CurrentImageChanged();
        }
        bmZoom->setEnabled(true);
        BringToFront(PageResultat);
    }
    // Runs after BringToFront laid the page out; crop mode leaves the zoom alone.
    if (FTools->ToolMode() != tmCrop) UpdateZoom(true);
    ActionList1Update();
}

// Needs the script list's kind and a TScriptParam; a file not in the strip is ignored, and a match
// is handled as a click on its thumbnail.
void TfrmOrlaV2::WMScriptSelectImage(TWindowMessage& message) {
    if (message.WParam() != kScriptListKind) return;
    const auto* param = dynamic_cast<const TScriptParam*>(static_cast<TParam*>(message.LParam()));
    if (!param) return;
    const int index = FThumbPanel->IndexOfFile(QString::fromStdString(param->FileName));
    if (index >= 0) FThumbPanel->ThumbClick(FThumbPanel->Thumb(index));
}

}  // namespace pv
