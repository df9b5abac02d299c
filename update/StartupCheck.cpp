#include "update/StartupCheck.h"

#include <QTimer>

#include "base/IniFile.h"
#include "gui/Language.h"
#include "pvversion.h"
#include "update/UpdateRules.h"
#include "update/uSplash.h"

namespace pv {
namespace {

const char* const kUpdate = "UPDATE";

}  // namespace

TUpdateCommands::TUpdateCommands(QWidget* window) : QObject(window), window_(window) {}

void TUpdateCommands::ReadSettings(const TIniFile& ini) {
    site_ = MakerSiteOrDefault(QString::fromStdString(ini.ReadString(kUpdate, "Site", "")));
    keyFile_ = QString::fromStdString(ini.ReadString(kUpdate, "PublicKey", ""));
    checkAtStart_ = ini.ReadBool(kUpdate, "CheckAtStart", true);
}

void TUpdateCommands::WriteSettings(TIniFile& ini) const {
    ini.WriteBool(kUpdate, "CheckAtStart", checkAtStart_);
}

void TUpdateCommands::About(const QString& languageFile) const {
    TfrmSplash box(window_);
    box.PrepareAsAboutBox();
    if (const TLanguageFile* file = ActiveLanguageFile()) TranslateForms({&box}, *file);
    box.WebPage = AboutWebPage(MakerSiteOrDefault(site_), languageFile);
    box.exec();
}

void TUpdateCommands::Prepare(TForm_Update& form) const {
    form.setObjectName(QStringLiteral("Form_Update"));
    if (const TLanguageFile* file = ActiveLanguageFile()) TranslateForms({&form}, *file);
    form.CurrentVersion = QStringLiteral(PV_FILE_VERSION);
    if (!keyFile_.isEmpty()) form.PublicKeyFile = keyFile_;
    form.InformationPage = MakerSiteOrDefault(site_) + QStringLiteral("/webupdate/Tavix.htm");
}

void TUpdateCommands::CheckNow() const {
    TForm_Update form(window_);
    Prepare(form);
    form.CheckForUpdate(false);
}

void TUpdateCommands::ScheduleStartupCheck() {
    // Once the window is up, so that the window is never held by it.
    if (checkAtStart_ && qEnvironmentVariableIsEmpty("PV_NO_UPDATE_CHECK"))
        QTimer::singleShot(0, this, &TUpdateCommands::StartupCheck);
}

void TUpdateCommands::StartupCheck() {
    // Its window speaks the chosen language, as it shows while a file
    // downloads. The check runs its own event loop, with short timeouts.
    TForm_Update form(window_);
    Prepare(form);
    startCheck_ = form.CheckForUpdate(true);
}

}  // namespace pv
