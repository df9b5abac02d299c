// The script commands: applying, saving and loading the working set's
// scripts, the script list window's requests, files dropped on the window.
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QStackedWidget>
#include <QUrl>

#include "components/FileDialog.h"
#include "components/ImageView.h"
#include "gui/Language.h"
#include "gui/MessageDlg.h"
#include "gui/uMessages.h"
#include "save/uSaveWizard.h"
#include "script/uScript.h"
#include "script/uScriptFile.h"
#include "thumbs/uMyThumb.h"
#include "thumbs/uScrollBox.h"
#include "thumbs/uThumbPanel.h"
#include "tools/uScriptTool.h"
#include "workspace/PictureFolders.h"
#include "workspace/uMainForm.h"

namespace pv {

TfrmScriptTool* TfrmOrlaV2::ScriptTool() const {
    return qobject_cast<TfrmScriptTool*>(FindForm(QStringLiteral("frmScriptTool")));
}

void TfrmOrlaV2::acApplyScriptExecute() {
    std::vector<TImageScript*> list;
    for (const QString& path : FThumbPanel->ObjectList())
        if (TImageScript* s = FWorkingSet.Find(path)) list.push_back(s);
    if (list.empty()) {
        MessageDlg(TranslateText(QStringLiteral("Il n'y a aucun script à exécuter"), "noScript"),
                   TMsgDlgType::mtInformation, mbOK, this);
        return;
    }
    emit ApplyScriptRequested(list);
    frmSaveWizard->PrepareRun(list);
    frmSaveWizard->exec();
}

void TfrmOrlaV2::acSaveScriptExecute() { SaveScriptFile(); }

bool TfrmOrlaV2::SaveScriptFile() {
    // Until a script folder was chosen, the pictures' own folder.
    if (JvSaveDialog2->InitialDir().isEmpty()) JvSaveDialog2->SetInitialDir(PicturesFolder());
    if (!JvSaveDialog2->Execute(this)) return false;
    QString fileName = JvSaveDialog2->FileName();
    if (QFileInfo(fileName).suffix().isEmpty())
        fileName += QLatin1Char('.') + JvSaveDialog2->DefaultExt();
    const TScriptWriteResult result = FWorkingSet.Save(fileName);
    if (result.Ok) return true;
    // The scripts are not on disk: the mark stays, so that closing still asks.
    QString text = MessageText(result.Text);
    if (text.trimmed().isEmpty()) text = QString::fromStdString(result.Message);
    MessageDlg(text, TMsgDlgType::mtError, mbOK, this);
    return false;
}

void TfrmOrlaV2::acLoadScriptExecute() {
    if (!AskSaveModifiedScripts()) return;
    if (JvOpenDialog1->InitialDir().isEmpty()) JvOpenDialog1->SetInitialDir(PicturesFolder());
    if (!JvOpenDialog1->Execute(this)) return;
    LoadScriptFile(JvOpenDialog1->FileName());
}

bool TfrmOrlaV2::LoadScriptFile(const QString& fileName) {
    TWorkingSetLoadHooks hooks;
    hooks.Emptied = [this] {
        HideToolWindows();
        if (TfrmScriptTool* scripts = ScriptTool()) scripts->ClearScripts();
        FThumbBox->Clear();
        FThumbPanel->Clear();
    };
    hooks.AddPicture = [this](const QString& path) {
        if (TMyThumb* tile = FThumbBox->AddThumb(path)) {
            connect(tile, &TMyThumb::OnSelect, this,
                    [this](TMyThumb* t, QObject*) { AddToWorkingSet(t); });
            // As if its select button had been clicked.
            tile->SelectClick(nullptr);
        }
    };
    const TWorkingSetLoad load = FWorkingSet.Load(fileName, hooks);
    const TScriptReadResult& result = load.Read;
    const QStringList& missing = load.Missing;
    const QString invalid = TranslateText(
        QStringLiteral("Ce fichier n'est pas un fichier script valide"), "rInvalidScript");
    if (result.Status == TScriptReadStatus::NotScript) {
        MessageDlg(invalid, TMsgDlgType::mtWarning, mbOK, this);
        return false;
    }
    if (result.Status == TScriptReadStatus::IoError) {
        MessageDlg(TranslateFormat(QStringLiteral("Impossible de lire le fichier « %s » : %s"),
                                   "rScriptReadError", {fileName.toStdString(), result.Detail}),
                   TMsgDlgType::mtError, mbOK, this);
        return false;
    }
    // Nodes for what was read, a damaged file's first entries included.
    if (TfrmScriptTool* scripts = ScriptTool()) {
        for (const auto& image : FWorkingSet.Scripts()) {
            scripts->AddImageNode(QString::fromStdString(image->FileName));
            for (int i = 0; i < image->Script.Count(); ++i) scripts->AddActionNode(*image, i);
        }
        scripts->show();
    }
    BringToFront(PageLogo);
    ActionList1Update();
    if (result.Status == TScriptReadStatus::BadField)
        MessageDlg(invalid + QStringLiteral("\r\n\r\n") + QString::fromStdString(result.Message),
                   TMsgDlgType::mtWarning, mbOK, this);
    if (!missing.isEmpty())
        MessageDlg(
            TranslateFormat(QStringLiteral("Ces images sont introuvables, elles n'ont pas "
                                           "été chargées :\r\n%s"),
                            "rMissingImages", {missing.join(QStringLiteral("\r\n")).toStdString()}),
            TMsgDlgType::mtWarning, mbOK, this);
    return result.Ok();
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
    for (const QString& f : files) {
        if (f.endsWith(QStringLiteral(".tvxScript"), Qt::CaseInsensitive)) {
            if (!AskSaveModifiedScripts()) return;
            LoadScriptFile(f);
            return;
        }
    }
    if (!AskSaveModifiedScripts()) return;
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

void TfrmOrlaV2::WMScriptActionMove(TWindowMessage& message, int step) {
    const auto* action = static_cast<const TScriptAction*>(message.LParam());
    if (!action) return;
    for (const auto& image : FWorkingSet.Scripts()) {
        auto& actions = image->Script.Actions;
        const int i = image->Script.IndexOf(action);
        const int j = i + step;
        if (i < 0 || j < 0 || j >= static_cast<int>(actions.size())) continue;
        std::swap(actions[i], actions[j]);
        ShowScriptResult(*image);
        return;
    }
}

void TfrmOrlaV2::WMScriptActionDelete(TWindowMessage& message) {
    const auto* action = static_cast<const TScriptAction*>(message.LParam());
    if (!action) return;
    for (const auto& image : FWorkingSet.Scripts()) {
        const int i = image->Script.IndexOf(action);
        if (i < 0) continue;
        image->Script.Actions.erase(image->Script.Actions.begin() + i);
        ShowScriptResult(*image);
        return;
    }
}

void TfrmOrlaV2::WMScriptPropagate(TWindowMessage& message) {
    const auto* action = static_cast<const TScriptAction*>(message.LParam());
    if (!action) return;
    const TImageScript* owner = nullptr;
    for (const auto& image : FWorkingSet.Scripts())
        if (image->Script.IndexOf(action) >= 0) {
            owner = image.get();
            break;
        }
    if (!owner || !action->Param) return;
    TfrmScriptTool* scripts = ScriptTool();
    for (const auto& image : FWorkingSet.Scripts()) {
        if (image.get() == owner) continue;
        const int index = image->AddAction(action->Kind, *action->Param);
        if (index < 0 || !scripts) continue;
        scripts->AddImageNode(QString::fromStdString(image->FileName));
        scripts->AddActionNode(*image, index);
    }
}

void TfrmOrlaV2::WMScriptApply() {
    ActionList1Update();
    if (acApplyScript->isEnabled()) acApplyScript->trigger();
}

}  // namespace pv
