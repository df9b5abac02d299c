// The working set's window side: choosing pictures, dropping or naming files,
// what the script commands ask of the window, the saving commands.
#include <QAction>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

#include "components/FileDialog.h"
#include "components/ImageView.h"
#include "gui/Language.h"
#include "gui/MessageDlg.h"
#include "gui/uMessages.h"
#include "imaging/file/Extension.h"
#include "script/uScript.h"
#include "thumbs/uThumbPanel.h"
#include "workspace/PictureFolders.h"
#include "workspace/WorkingStrip.h"
#include "workspace/uMainForm.h"

namespace pv {

void TfrmOrlaV2::acSelectImageExecute() {
    ActionList1Update();
    if (!FScripts->AskSaveModified()) return;
    TFileDialog& picker = *ui.JvOpenDialog2;
    picker.SetFilter(QString::fromStdString(TExtension().OpenDialogFilter()));
    // Opened on "every supported format", the list's last entry.
    picker.SetFilterIndex(-1);
    // More pictures are most often found beside the ones being retouched.
    if (const QString folder = PicturesFolder(); !folder.isEmpty()) picker.SetInitialDir(folder);
    if (!picker.Execute(this)) return;
    SelectImages(picker.Files());
}

void TfrmOrlaV2::SelectImages(const QStringList& files) {
    FScripts->ClearScriptList();
    if (!FStrip->Form(files)) return;
    FTools->HideToolWindows();
    ActionList1Update();
    FStrip->SayLeftOut(this);
}

bool TfrmOrlaV2::LoadScriptFile(const QString& fileName) { return FScripts->Load(fileName); }

namespace {

// The first script file among the files, or empty: a script file given with
// pictures is loaded instead of them, since it names its own.
QString FirstScriptFile(const QStringList& files) {
    for (const QString& f : files)
        if (f.endsWith(QStringLiteral(".tvxScript"), Qt::CaseInsensitive)) return f;
    return {};
}

}  // namespace

void TfrmOrlaV2::OpenFiles(const QStringList& paths) {
    const QStringList files = ExpandPictureFolders(paths, PicturePatterns());
    if (const QString script = FirstScriptFile(files); !script.isEmpty()) {
        LoadScriptFile(script);
        return;
    }
    if (files.isEmpty()) return;
    SelectImages(files);
    if (ui.FThumbPanel->Count() > 0) ui.FThumbPanel->ThumbClick(ui.FThumbPanel->Thumb(0));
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
    if (const QString script = FirstScriptFile(files); !script.isEmpty()) {
        LoadScriptFile(script);
        return;
    }
    SelectImages(files);
}

QStringList TfrmOrlaV2::StripFiles() const { return FStrip->Files(); }

QString TfrmOrlaV2::PicturesFolder() const { return FStrip->PicturesFolder(); }

void TfrmOrlaV2::EmptyStrip() {
    FTools->HideToolWindows();
    FStrip->ClearTiles();
}

bool TfrmOrlaV2::ShowSetPictures() {
    if (!FStrip->ShowSet()) return false;
    FStrip->SayLeftOut(this);
    return true;
}

void TfrmOrlaV2::ScriptsLoaded() {
    BringToFront(ui.PageLogo);
    ActionList1Update();
}

// Runs the script of the image at strip index over its source picture and
// shows it, making that image the current one first when it is not.
void TfrmOrlaV2::ShowScriptResult(TImageScript& script) {
    const int index = ui.FThumbPanel->IndexOfFile(QString::fromStdString(script.FileName));
    if (index < 0) return;
    if (index != FWorkingSet.CurrentIndex() || FWorkingSet.CurrentScript() != &script) {
        ui.FThumbPanel->ThumbClick(ui.FThumbPanel->Thumb(index));
        return;
    }
    ShowWorkingCopy(&script);
    BringToFront(ui.PageResultat);
    UpdateZoom(true);
}

void TfrmOrlaV2::WMScriptSelectImage(TWindowMessage& message) {
    if (message.WParam() != kScriptListKind) return;
    const auto* param = dynamic_cast<const TScriptParam*>(static_cast<TParam*>(message.LParam()));
    if (!param) return;
    const int index = ui.FThumbPanel->IndexOfFile(QString::fromStdString(param->FileName));
    if (index >= 0) ui.FThumbPanel->ThumbClick(ui.FThumbPanel->Thumb(index));
}

// The save-current-image button: the save wizard over the current image alone.
void TfrmOrlaV2::acSaveImageExecute() {
    const int selected = ui.FThumbPanel->Selected();
    if (selected < 0 || selected >= ui.FThumbPanel->Count()) return;
    FScripts->ApplyTo(ui.FThumbPanel->ObjectList().at(selected));
}

}  // namespace pv
