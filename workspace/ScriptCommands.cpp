/*
 * Connects the menu commands and the script list window to the working set. Apply and ApplyTo hand
 * scripts to the save wizard, while Save and Load go through file dialogs and report failures in
 * message boxes. The list's move, delete and propagate requests find actions by pointer across all
 * scripts. Each edit sets the modified mark, which AskSaveModified consults before a load replaces
 * the set. The list window may be absent: each use goes through ScriptList and skips the step when
 * it answers null.
 */
#include "workspace/ScriptCommands.h"

#include <QFileInfo>

#include "components/FileDialog.h"
#include "gui/Language.h"
#include "gui/MessageDlg.h"
#include "gui/uMessages.h"
#include "save/uSaveWizard.h"
#include "script/uScript.h"
#include "tools/ToolWindows.h"
#include "tools/uScriptTool.h"
#include "workspace/WorkingSet.h"

namespace pv {
namespace {

// Both dialogs keep to .tvxScript files; Save adds that extension back to a name typed without a
// suffix.
TFileDialog* NewScriptDialog(TFileDialog::TKind kind, const char* name, QWidget* window) {
    auto* d = new TFileDialog(kind, window);
    d->setObjectName(QString::fromLatin1(name));
    d->SetFilter(QStringLiteral("Fichiers Scripts|*.tvxScript"));
    d->SetDefaultExt(QStringLiteral("tvxScript"));
    return d;
}

}  // namespace

TScriptCommands::TScriptCommands(TWorkingSet& set, TScriptHost& host, QWidget* window,
                                 TfrmSaveWizard& wizard)
    : QObject(window), set_(set), host_(host), window_(window), wizard_(wizard) {
    openDialog_ = NewScriptDialog(TFileDialog::dkOpen, "JvOpenDialog1", window);
    saveDialog_ = NewScriptDialog(TFileDialog::dkSave, "JvSaveDialog2", window);
    saveDialog_->SetOverwritePrompt(true);
}

// Null until SetToolWindows gives tool windows, or when they have no script list.
TfrmScriptTool* TScriptCommands::ScriptList() const { return tools_ ? tools_->Scripts() : nullptr; }

void TScriptCommands::ToggleScriptList() {
    if (TfrmScriptTool* list = ScriptList()) list->setVisible(!list->isVisible());
}

bool TScriptCommands::ScriptListShown() const {
    const TfrmScriptTool* list = ScriptList();
    return list && list->isVisible();
}

QString TScriptCommands::ScriptListCommandText() const {
    return ScriptListShown()
               ? TranslateText(QStringLiteral("Masquer la fenêtre des scripts"), "rHideScript")
               : TranslateText(QStringLiteral("Afficher la fenêtre des scripts"), "rDisplayScript");
}

// Only strip pictures the set holds a script for are collected, in strip order; other paths are
// skipped without a message.
void TScriptCommands::Apply() {
    std::vector<TImageScript*> list;
    for (const QString& path : host_.StripFiles())
        if (TImageScript* s = set_.Find(path)) list.push_back(s);
    if (list.empty()) {
        MessageDlg(TranslateText(QStringLiteral("Il n'y a aucun script à exécuter"), "noScript"),
                   TMsgDlgType::mtInformation, mbOK, window_);
        return;
    }
    emit ApplyScriptRequested(list);
    wizard_.PrepareRun(list);
    wizard_.exec();
}

// A path without a script does nothing and shows no message.
void TScriptCommands::ApplyTo(const QString& path) {
    TImageScript* image = set_.Find(path);
    if (!image) return;
    wizard_.PrepareRun({image});
    wizard_.exec();
}

bool TScriptCommands::Save() {
    // Until a script folder was chosen, the pictures' own folder.
    if (saveDialog_->InitialDir().isEmpty()) saveDialog_->SetInitialDir(host_.PicturesFolder());
    if (!saveDialog_->Execute(window_)) return false;
    QString fileName = saveDialog_->FileName();
    // The default extension is added only when the name has none: "week" becomes "week.tvxScript",
    // while "week.old" stays as it is.
    if (QFileInfo(fileName).suffix().isEmpty())
        fileName += QLatin1Char('.') + saveDialog_->DefaultExt();
    const TScriptWriteResult result = set_.Save(fileName);
    if (result.Ok) return true;
    // The scripts are not on disk: the mark stays, so that closing still asks.
    QString text = MessageText(result.Text);
    // When the translated text is blank, the writer's own message is shown instead.
    if (text.trimmed().isEmpty()) text = QString::fromStdString(result.Message);
    MessageDlg(text, TMsgDlgType::mtError, mbOK, window_);
    return false;
}

void TScriptCommands::AskAndLoad() {
    // Cancelling the save question, or a save that fails, abandons the load before any dialog
    // opens.
    if (!AskSaveModified()) return;
    if (openDialog_->InitialDir().isEmpty()) openDialog_->SetInitialDir(host_.PicturesFolder());
    if (!openDialog_->Execute(window_)) return;
    Load(openDialog_->FileName());
}

bool TScriptCommands::Load(const QString& fileName) {
    TWorkingSetLoadHooks hooks;
    // Handed to set_.Load as its Emptied hook; it clears both the list window and the strip.
    hooks.Emptied = [this] {
        ClearScriptList();
        host_.EmptyStrip();
    };
    // The scripts are read first; the tiles are then made on every core.
    const TWorkingSetLoad load = set_.Load(fileName, hooks);
    const TScriptReadResult& result = load.Read;
    const QString invalid = TranslateText(
        QStringLiteral("Ce fichier n'est pas un fichier script valide"), "rInvalidScript");
    // NotScript and IoError stop before the strip or the list is touched; BadField goes on with
    // what was read and warns at the end.
    if (result.Status == TScriptReadStatus::NotScript) {
        MessageDlg(invalid, TMsgDlgType::mtWarning, mbOK, window_);
        return false;
    }
    if (result.Status == TScriptReadStatus::IoError) {
        MessageDlg(TranslateFormat(QStringLiteral("Impossible de lire le fichier « %s » : %s"),
                                   "rScriptReadError", {fileName.toStdString(), result.Detail}),
                   TMsgDlgType::mtError, mbOK, window_);
        return false;
    }
    // Another set chosen while the tiles were made took this one's place.
    if (!host_.ShowSetPictures()) return false;
    // Nodes for what was read, a damaged file's first entries included.
    if (TfrmScriptTool* list = ScriptList()) {
        for (const auto& image : set_.Scripts()) {
            list->AddImageNode(QString::fromStdString(image->FileName));
            for (int i = 0; i < image->Script.Count(); ++i) list->AddActionNode(*image, i);
        }
        list->show();
    }
    host_.ScriptsLoaded();
    if (result.Status == TScriptReadStatus::BadField)
        MessageDlg(invalid + QStringLiteral("\r\n\r\n") + QString::fromStdString(result.Message),
                   TMsgDlgType::mtWarning, mbOK, window_);
    if (!load.Missing.isEmpty())
        MessageDlg(TranslateFormat(QStringLiteral("Ces images sont introuvables, elles n'ont pas "
                                                  "été chargées :\r\n%s"),
                                   "rMissingImages",
                                   {load.Missing.join(QStringLiteral("\r\n")).toStdString()}),
                   TMsgDlgType::mtWarning, mbOK, window_);
    return result.Ok();
}

bool TScriptCommands::AskSaveModified() {
    // With fewer than two pictures in the strip, modified scripts are not asked about and the
    // caller goes on.
    if (!set_.Modified() || host_.StripFiles().size() < 2) return true;
    const int answer = MessageDlg(
        TranslateText(
            QStringLiteral("Le script actuel a été modifié. \r\n\r\nVoulez-vous l'enregistrer ?"),
            "ScriptModified"),
        TMsgDlgType::mtWarning, mbYes | mbNo | mbCancel, window_);
    // Yes goes on only when the save succeeds; No goes on without saving; any other answer, Cancel
    // included, stops.
    if (answer == mrYes) return Save();
    return answer == mrNo;
}

void TScriptCommands::ActionRecorded(int index) {
    // The mark is set even without a list window or a current script; only the list update needs
    // both.
    set_.SetModified(true);
    TfrmScriptTool* list = ScriptList();
    TImageScript* current = set_.CurrentScript();
    if (!list || !current) return;
    list->AddImageNode(QString::fromStdString(current->FileName));
    list->AddActionNode(*current, index);
}

void TScriptCommands::ToggleRefused(const void* action) {
    if (TfrmScriptTool* list = ScriptList()) list->UndoChecking(action);
}

void TScriptCommands::ClearScriptList() {
    if (TfrmScriptTool* list = ScriptList()) list->ClearScripts();
}

// LParam of each message carries the action pointer the list entry stands for.
bool TScriptCommands::HandleMessage(TWindowMessage& message) {
    switch (message.Msg()) {
        case WM_SCRIPT_ACTION_UP:
            MoveAction(message.LParam(), -1);
            return true;
        case WM_SCRIPT_ACTION_DOWN:
            MoveAction(message.LParam(), 1);
            return true;
        case WM_SCRIPT_ACTION_DELETE:
            DeleteAction(message.LParam());
            return true;
        case WM_SCRIPT_PROPAGATE:
            Propagate(message.LParam());
            return true;
        default:
            return false;
    }
}

// The first script holding the action is changed, and the search stops there. A move past either
// end changes nothing and leaves the mark unset: with 3 actions, moving index 2 down gives j = 3,
// which is skipped.
void TScriptCommands::MoveAction(const void* action, int step) {
    if (!action) return;
    for (const auto& image : set_.Scripts()) {
        auto& actions = image->Script.Actions;
        const int i = image->Script.IndexOf(static_cast<const TScriptAction*>(action));
        const int j = i + step;
        if (i < 0 || j < 0 || j >= static_cast<int>(actions.size())) continue;
        std::swap(actions[i], actions[j]);
        set_.SetModified(true);
        host_.ShowScriptResult(*image);
        return;
    }
}

void TScriptCommands::DeleteAction(const void* action) {
    if (!action) return;
    for (const auto& image : set_.Scripts()) {
        const int i = image->Script.IndexOf(static_cast<const TScriptAction*>(action));
        if (i < 0) continue;
        image->Script.Actions.erase(image->Script.Actions.begin() + i);
        set_.SetModified(true);
        host_.ShowScriptResult(*image);
        return;
    }
}

// Copies the action's kind and parameters onto every other script; the owner is found first so
// that it gets no second copy. With four scripts, up to three copies are made.
void TScriptCommands::Propagate(const void* action) {
    const auto* a = static_cast<const TScriptAction*>(action);
    if (!a) return;
    const TImageScript* owner = nullptr;
    for (const auto& image : set_.Scripts())
        if (image->Script.IndexOf(a) >= 0) {
            owner = image.get();
            break;
        }
    // An action that belongs to no script, or has no parameters, is not propagated.
    if (!owner || !a->Param) return;
    TfrmScriptTool* list = ScriptList();
    for (const auto& image : set_.Scripts()) {
        if (image.get() == owner) continue;
        const int index = image->AddAction(a->Kind, *a->Param);
        // A negative index means that script took nothing, so it gets no mark and no list node.
        if (index >= 0) set_.SetModified(true);
        if (index < 0 || !list) continue;
        list->AddImageNode(QString::fromStdString(image->FileName));
        list->AddActionNode(*image, index);
    }
}

}  // namespace pv
