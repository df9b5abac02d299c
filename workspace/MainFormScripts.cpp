// The script commands' window side: the commands' entries, what the commands
// ask of the window, and files dropped on it.
#include <QAction>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

#include "components/ImageView.h"
#include "script/uScript.h"
#include "thumbs/uMyThumb.h"
#include "thumbs/uScrollBox.h"
#include "thumbs/uThumbPanel.h"
#include "workspace/PictureFolders.h"
#include "workspace/uMainForm.h"

namespace pv {

void TfrmOrlaV2::acApplyScriptExecute() { FScripts->Apply(); }

void TfrmOrlaV2::acSaveScriptExecute() { FScripts->Save(); }

void TfrmOrlaV2::acLoadScriptExecute() { FScripts->AskAndLoad(); }

bool TfrmOrlaV2::LoadScriptFile(const QString& fileName) { return FScripts->Load(fileName); }

QStringList TfrmOrlaV2::StripFiles() const { return FThumbPanel->ObjectList(); }

void TfrmOrlaV2::EmptyStrip() {
    HideToolWindows();
    FThumbBox->Clear();
    FThumbPanel->Clear();
}

void TfrmOrlaV2::AddPicture(const QString& path) {
    TMyThumb* tile = FThumbBox->AddThumb(path);
    if (!tile) return;
    connect(tile, &TMyThumb::OnSelect, this, [this](TMyThumb* t, QObject*) { AddToWorkingSet(t); });
    // As if its select button had been clicked.
    tile->SelectClick(nullptr);
}

void TfrmOrlaV2::ScriptsLoaded() {
    BringToFront(PageLogo);
    ActionList1Update();
}

void TfrmOrlaV2::OpenFiles(const QStringList& paths) {
    const QStringList files = ExpandPictureFolders(paths, PicturePatterns());
    for (const QString& f : files) {
        if (f.endsWith(QStringLiteral(".tvxScript"), Qt::CaseInsensitive)) {
            LoadScriptFile(f);
            return;
        }
    }
    if (files.isEmpty()) return;
    SelectImages(files);
    if (FThumbPanel->Count() > 0) FThumbPanel->ThumbClick(FThumbPanel->Thumb(0));
}

void TfrmOrlaV2::dragEnterEvent(QDragEnterEvent* event) {
    if (!event->mimeData()->hasUrls()) return;
    for (const QUrl& url : event->mimeData()->urls()) {
        if (url.isLocalFile()) {
            event->acceptProposedAction();
            return;
        }
    }
}

void TfrmOrlaV2::dropEvent(QDropEvent* event) {
    QStringList paths;
    for (const QUrl& url : event->mimeData()->urls()) {
        const QFileInfo info(url.toLocalFile());
        if (url.isLocalFile() && (info.isFile() || info.isDir()))
            paths.append(info.absoluteFilePath());
    }
    const QStringList files = ExpandPictureFolders(paths, PicturePatterns());
    if (files.isEmpty()) return;
    event->acceptProposedAction();
    // After the drop has ended: the questions and the loading are modal work.
    QMetaObject::invokeMethod(
        this, [this, files] { DropFiles(files); }, Qt::QueuedConnection);
}

void TfrmOrlaV2::DropFiles(const QStringList& files) {
    if (!FScripts->AskSaveModified()) return;
    for (const QString& f : files) {
        if (f.endsWith(QStringLiteral(".tvxScript"), Qt::CaseInsensitive)) {
            LoadScriptFile(f);
            return;
        }
    }
    SelectImages(files);
}

// Runs the script of the image at strip index over its source picture and
// shows it, making that image the current one first when it is not.
void TfrmOrlaV2::ShowScriptResult(TImageScript& script) {
    const int index = FThumbPanel->IndexOfFile(QString::fromStdString(script.FileName));
    if (index < 0) return;
    if (index != FWorkingSet.CurrentIndex() || FWorkingSet.CurrentScript() != &script) {
        FThumbPanel->ThumbClick(FThumbPanel->Thumb(index));
        return;
    }
    ImgWork->SetBitmap(ImgSource->Bitmap());
    script.Run(ImgWork->Bitmap(), ImgWork->Bitmap());
    ImgWork->Changed();
    ImgPreview->SetBitmap(ImgWork->Bitmap());
    FTools->CurrentImageChanged();
    BringToFront(PageResultat);
    UpdateZoom(true);
}

void TfrmOrlaV2::WMScriptApply() {
    ActionList1Update();
    if (Command("acApplyScript")->isEnabled()) Command("acApplyScript")->trigger();
}

}  // namespace pv
