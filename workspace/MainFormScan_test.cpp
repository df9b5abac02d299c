// Scanning from the main window, against SANE's own "test" backend enabled
// through a configuration folder made by the test.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "components/FileDialog.h"
#include "components/QtTestApp.h"
#include "script/uScript.h"
#include "thumbs/uThumbPanel.h"
#include "workspace/MessageDlg.h"
#include "workspace/ProgramPaths.h"
#include "workspace/uMainForm.h"

namespace pv {

// Gives the tests reach into the window's strip, its script count, its script lookup by path, and
// its actions by object name.
class TfrmOrlaV2TestAccess {
public:
    explicit TfrmOrlaV2TestAccess(TfrmOrlaV2& w) : w(w) {}
    TThumbPanel& Strip() { return *w.FThumbPanel; }
    std::size_t ScriptCount() { return w.FImageScripts.size(); }
    TImageScript* Script(const QString& path) { return w.FindImageScript(path); }
    QAction* Action(const char* name) { return w.findChild<QAction*>(QString::fromLatin1(name)); }

private:
    TfrmOrlaV2& w;
};

namespace {

class ScanCommand : public ::testing::Test {
protected:
    // SetUp writes a dll.conf that names only "test" and points SANE_CONFIG_DIR at it. This is
    // done before the window exists, so the scanning code finds that backend.
    void SetUp() override {
        ASSERT_TRUE(config.isValid());
        ASSERT_TRUE(dir.isValid());
        QFile dll(config.filePath("dll.conf"));
        ASSERT_TRUE(dll.open(QIODevice::WriteOnly));
        dll.write("test\n");
        dll.close();
        qputenv("SANE_CONFIG_DIR", config.path().toLocal8Bit());
        // The test backend may leak a read buffer when a scan is cancelled; kept
        // loaded to the end, its frames can be named in the leak suppressions.
        dlopen(PV_SANE_TEST_BACKEND, RTLD_NOW | RTLD_NODELETE);
        SetProgramDirectory(dir.path());
        // Records every message box and answers it OK; the tests expect none.
        SetMessageDlgHook([this](const QString& text, TMsgDlgType, int) {
            boxes.append(text);
            return int(mrOk);
        });
        // Counts file dialogs. An empty answerName returns false, which acts as cancelling;
        // otherwise it picks the filter and answers with a file inside the temporary folder.
        TFileDialog::SetHook([this](TFileDialog& d, QStringList& files) {
            ++dialogs;
            if (answerName.isEmpty()) return false;
            d.SetChosenFilter(filter);
            files = {dir.filePath(answerName)};
            return true;
        });
        // The window is created only after the environment, program directory and hooks are in
        // place.
        window = std::make_unique<TfrmOrlaV2>();
        window->show();
        QCoreApplication::processEvents();
        access = std::make_unique<TfrmOrlaV2TestAccess>(*window);
    }
    void TearDown() override {
        // The window is destroyed first, while the hooks it may still call point at this fixture.
        window.reset();
        TFileDialog::SetHook({});
        SetMessageDlgHook({});
        SetProgramDirectory(QString());
    }
    // The scan command must exist and be enabled; it is triggered, then pending events are
    // processed.
    void Scan() {
        QAction* scan = access->Action("acScan");
        ASSERT_TRUE(scan);
        ASSERT_TRUE(scan->isEnabled());
        scan->trigger();
        QCoreApplication::processEvents();
    }

    QTemporaryDir config;
    QTemporaryDir dir;
    std::unique_ptr<TfrmOrlaV2> window;
    std::unique_ptr<TfrmOrlaV2TestAccess> access;
    QStringList boxes;
    QString answerName;
    // Filter index used by the hook when a name is answered; each test sets its own before
    // scanning.
    int filter = 2;
    int dialogs = 0;
};

// Answering "page.jpg" under filter 2 must write "page.png" instead, so the chosen filter decides
// the extension. The page joins the strip and the set with an empty script.
TEST_F(ScanCommand, ScanSavedAsPngJoinsTheWorkingSet) {
    answerName = "page.jpg";
    filter = 2;
    Scan();
    EXPECT_EQ(dialogs, 1);
    const QString png = dir.filePath("page.png");
    ASSERT_TRUE(QFileInfo::exists(png));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("page.jpg")));
    EXPECT_EQ(access->Strip().Count(), 1);
    ASSERT_EQ(access->ScriptCount(), 1u);
    ASSERT_NE(access->Script(png), nullptr);
    EXPECT_EQ(access->Script(png)->Script.Count(), 0);
    EXPECT_TRUE(boxes.isEmpty());
}

// The reverse case: filter 1 turns "page.png" into "page.jpg".
TEST_F(ScanCommand, JpegFilterForcesTheJpegExtension) {
    answerName = "page.png";
    filter = 1;
    Scan();
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("page.jpg")));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("page.png")));
    EXPECT_EQ(access->Strip().Count(), 1);
}

// Cancelling the save dialog leaves no file, no strip tile and no script, after exactly one
// dialog.
TEST_F(ScanCommand, CancelledSaveWritesNothingAndAddsNothing) {
    answerName.clear();
    Scan();
    EXPECT_EQ(dialogs, 1);
    EXPECT_EQ(access->Strip().Count(), 0);
    EXPECT_EQ(access->ScriptCount(), 0u);
    EXPECT_TRUE(QDir(dir.path()).entryList({"page.*"}).isEmpty());
}

}  // namespace
}  // namespace pv
