/*
 * Sets up the main window tests' program folder and window: SetUp points the program at a fresh
 * temporary folder, OpenWindow builds, shows and pumps the window before wrapping it in the test
 * access, and TearDown undoes these in reverse.
 */
#include "testsupport/MainWindowFixture.h"

#include <QCoreApplication>

#include "base/IniFile.h"
#include "gui/Language.h"
#include "gui/ProgramPaths.h"

namespace pv::test {

void Pump() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

void TMainWindowFixture::SetUp() {
    ASSERT_TRUE(dir.isValid());
    SetProgramDirectory(dir.path());
}

void TMainWindowFixture::TearDown() {
    // Detaches the tool windows from the window first, because the tools are destroyed before the
    // window that points at them.
    if (window) window->SetToolWindows(nullptr);
    access.reset();
    tools.reset();
    window.reset();
    SetProgramDirectory(QString());
}

void TMainWindowFixture::OpenWindow() {
    window = std::make_unique<TfrmOrlaV2>();
    tools = std::make_unique<TToolWindows>();
    window->SetToolWindows(tools.get());
    window->show();
    window->resize(1000, 700);
    Pump();
    access = std::make_unique<TfrmOrlaV2TestAccess>(*window);
}

void TMainWindowFixture::Pump() {
    test::Pump();
    if (window) window->Tools().WaitForPreview();
    test::Pump();
}

}  // namespace pv::test
