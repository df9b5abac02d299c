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
    const QString site = QString::fromStdString(ini.ReadString(kUpdate, "Site", ""));
    const QString key = QString::fromStdString(ini.ReadString(kUpdate, "PublicKey", ""));
    checkAtStart_ = ini.ReadBool(kUpdate, "CheckAtStart", true);
    site_ = MakerSiteOrDefault(QString());
    keyFile_.clear();
    if (site.isEmpty() && key.isEmpty()) return;
    // Whoever may write these decides what the program installs.
    QString why;
    if (!OwnedByUserAlone(QString::fromStdString(ini.Path()), &why)) {
        qWarning("photo-vantor: [UPDATE] Site and PublicKey ignored: %s", qUtf8Printable(why));
        return;
    }
    site_ = MakerSiteOrDefault(site);
    if (key.isEmpty()) return;
    if (!OwnedByUserAlone(key, &why)) {
        qWarning("photo-vantor: [UPDATE] PublicKey ignored: %s", qUtf8Printable(why));
        return;
    }
    keyFile_ = key;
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
    // Checked again when used: the file may have changed since.
    QString why;
    if (!keyFile_.isEmpty()) {
        if (OwnedByUserAlone(keyFile_, &why))
            form.PublicKeyFile = keyFile_;
        else
            qWarning("photo-vantor: [UPDATE] PublicKey ignored: %s", qUtf8Printable(why));
    }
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
