// TUpdateCommands: the main window's update commands and their settings. The
// about box, the check asked for from the Help menu, and the silent check
// once the window is first shown. The [UPDATE] section of the settings file
// holds the maker's site, a replacement for the shipped public key and
// whether to check at start; PV_NO_UPDATE_CHECK turns the check at start off
// too (tests, builds without network). The site and the key are honoured
// only from a settings file, and a key file, that belong to the user and
// that no one else may write (the settings file may sit beside the program,
// in a folder others can write): otherwise they are ignored with a warning
// on the standard error, and the built-in site and shipped key are used.
//
// GUI thread only.
#pragma once

#include <QObject>
#include <QString>

#include "update/uUpdateForm.h"

namespace pv {

class TIniFile;

class TUpdateCommands : public QObject {
    Q_OBJECT
public:
    // The windows it shows are modal over this one.
    explicit TUpdateCommands(QWidget* window);

    void ReadSettings(const TIniFile& ini);
    void WriteSettings(TIniFile& ini) const;
    QString MakerSite() const { return site_; }
    // The key file that replaces the shipped one; empty when none does.
    QString KeyFile() const { return keyFile_; }
    bool CheckAtStart() const { return checkAtStart_; }

    // The about box, its web page in the language of this language file.
    void About(const QString& languageFile) const;
    // The check asked for by the user: every outcome is said.
    void CheckNow() const;
    // Runs the silent check from the event loop when the settings and the
    // environment allow it.
    void ScheduleStartupCheck();
    // The silent check: nothing is said when there is no newer version or
    // the check fails. The window keeps answering input meanwhile.
    void StartupCheck();
    // How the silent check at start ended; None until it has.
    TUpdateOutcome StartCheckOutcome() const { return startCheck_; }

private:
    // Sets up an update window for one check by these settings.
    void Prepare(TForm_Update& form) const;

    QWidget* window_;
    QString site_;     // the maker's HTTPS site: about box and update check
    QString keyFile_;  // replaces the update key shipped beside the program
    bool checkAtStart_ = true;
    TUpdateOutcome startCheck_{};
};

}  // namespace pv
