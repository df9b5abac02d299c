// The main window from its first showing to its closing: its place and
// state in the settings file, the language files, the closing question.
#include <QAction>
#include <QApplication>
#include <QCloseEvent>

#include "base/IniFile.h"
#include "gui/Language.h"
#include "gui/ProgramPaths.h"
#include "scan/ScanCommands.h"
#include "update/StartupCheck.h"
#include "workspace/NeighbourPictures.h"
#include "workspace/WorkingStrip.h"
#include "workspace/uMainForm.h"

namespace pv {

void TfrmOrlaV2::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (FShown) return;
    FShown = true;
    FormShow();
}

void TfrmOrlaV2::FormShow() {
    const TIniFile ini(SettingsFilePath().toStdString());
    FSettings.ReadWindowPlace(ini, *this, *ui.JvOutlookBar1);
    FSettings.Read(ini);
    FStrip->SetThumbnailCache(FSettings.ReadThumbnailCache, FSettings.WriteThumbnailCache);
    FNeighbours = std::make_unique<TNeighbourPictures>(
        static_cast<std::size_t>(FSettings.PrefetchMegabytes) << 20);
    FUpdates->ReadSettings(ini);
    Command("AutoDisplayScript")->setChecked(!FSettings.AutoDisplayScript);
    SwitchLanguage(FSettings.LanguageFile);
    FUpdates->ScheduleStartupCheck();
}

void TfrmOrlaV2::SetToolWindows(TToolWindows* tools) {
    FTools->SetToolWindows(tools);
    FScripts->SetToolWindows(tools);
    FSettings.SetToolWindows(tools);
    ActionList1Update();
}

void TfrmOrlaV2::SwitchLanguage(const QString& fileName) {
    FSettings.LanguageFile = fileName;
    if (LoadLanguageFile(fileName))
        ApplyLanguage();
    else
        ApplyToolkitLanguage();
    FStrip->Retranslate();
    ActionList1Update();
}

void TfrmOrlaV2::ApplyLanguage() {
    ApplyToolkitLanguage();
    QList<QWidget*> forms;
    for (const QString& name : TranslatedForms()) forms.append(FindForm(name));
    TranslateForms(forms);
}

void TfrmOrlaV2::closeEvent(QCloseEvent* event) {
    if (!FScripts->AskSaveModified()) {
        event->ignore();
        return;
    }
    FScan->Stop();
    FormClose();
    event->accept();
    // Every other window of the program ends with this one.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w != this && w->isVisible()) w->hide();
}

void TfrmOrlaV2::FormClose() {
    const QString path = SettingsFilePath();
    TIniFile ini(path.toStdString());
    FSettings.WriteWindowPlace(*this, ini);
    FSettings.Write(ini);
    FUpdates->WriteSettings(ini);
    // A settings file that cannot be written loses nothing else; the program
    // still ends, as the user asked, and says why on its error output.
    std::string error;
    if (!ini.Save(&error)) qWarning("photo-vantor: settings not saved: %s", error.c_str());
}

}  // namespace pv
