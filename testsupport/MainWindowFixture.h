// What the widget tests of the main window share: delivering posted events,
// a shipped language file made active, and a fixture that opens the main
// window with its tool windows in a program folder of its own.
#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <QTemporaryDir>
#include <memory>

#include "testsupport/Languages.h"
#include "testsupport/MainWindowTestAccess.h"
#include "testsupport/QtTestApp.h"
#include "tools/ToolWindows.h"
#include "workspace/uMainForm.h"

namespace pv::test {

// Delivers the posted events and what they post in turn.
void Pump();

class TMainWindowFixture : public ::testing::Test {
protected:
    // A fresh program folder; the window is opened by OpenWindow, so that a
    // test can set its dialog hooks first.
    void SetUp() override;
    // Closes the window and forgets the program folder; the hooks the test
    // set are its own to reset afterwards.
    void TearDown() override;

    // The main window with its tool windows, shown at 1000 x 700.
    void OpenWindow();
    // Delivers the posted events and waits for the tool preview being rendered.
    void Pump();
    QString Path(const QString& name) const { return dir.filePath(name); }
    QString Path(const char* name) const { return Path(QString::fromLatin1(name)); }

    QTemporaryDir dir;
    std::unique_ptr<TfrmOrlaV2> window;
    std::unique_ptr<TToolWindows> tools;
    std::unique_ptr<TfrmOrlaV2TestAccess> access;
};

}  // namespace pv::test
