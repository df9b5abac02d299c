// Scanning from the main window, against SANE's own "test" backend enabled
// through a configuration folder made by the test.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QInputDialog>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <utility>

#include "components/FileDialog.h"
#include "components/ImageView.h"
#include "components/NumericField.h"
#include "gui/MessageDlg.h"
#include "gui/ProgramPaths.h"
#include "gui/uMessages.h"
#include "imaging/file/ImageLimits.h"
#include "save/uJPGSavepreview.h"
#include "scan/SaneScanner.h"
#include "scan/ScanOptionsDialog.h"
#include "scan/ScanSession.h"
#include "script/ScriptParams.h"
#include "script/uScript.h"
#include "testsupport/MainWindowTestAccess.h"
#include "testsupport/QtTestApp.h"
#include "thumbs/uThumbPanel.h"
#include "workspace/uMainForm.h"

namespace pv {

namespace {

class ScanCommand : public ::testing::Test {
protected:
    // Order matters here: the SANE configuration folder and the program directory are set up
    // before the main window is made. The message, save-dialog and options hooks are also
    // installed before then, so every dialog the scan raises goes to this fixture.
    void SetUp() override {
        ASSERT_TRUE(config.isValid());
        ASSERT_TRUE(dir.isValid());
        // A dll.conf naming "test" in the folder given by SANE_CONFIG_DIR makes SANE load its test
        // backend, so the tests scan without hardware.
        QFile dll(config.filePath("dll.conf"));
        ASSERT_TRUE(dll.open(QIODevice::WriteOnly));
        dll.write("test\n");
        dll.close();
        qputenv("SANE_CONFIG_DIR", config.path().toLocal8Bit());
        // The test backend may leak a read buffer when a scan is cancelled; kept
        // loaded to the end, its frames can be named in the leak suppressions.
        dlopen(PV_SANE_TEST_BACKEND, RTLD_NOW | RTLD_NODELETE);
        // TearDown sets this back to an empty string.
        SetProgramDirectory(dir.path());
        // Each box's text, type and buttons are recorded in turn. The answer is the next queued
        // reply, or mrOk once the queue is empty; for example, replies {mrNo} answer the first box
        // No and every later one OK.
        SetMessageDlgHook([this](const QString& text, TMsgDlgType type, int buttons) {
            boxes.append(text);
            boxTypes.append(type);
            boxButtons.append(buttons);
            return replies.isEmpty() ? int(mrOk) : replies.takeFirst();
        });
        // Returning false acts as Cancel in the dialog. Otherwise the hook sets the filter index
        // and a file inside dir. Example: with answerNames {"page", "other"} and answerName empty,
        // the showings get page, then other, then Cancel.
        TFileDialog::SetHook([this](TFileDialog& d, QStringList& files) {
            ++dialogs;
            // Names queued first, one a showing; then answerName each time.
            const QString name = answerNames.isEmpty() ? answerName : answerNames.takeFirst();
            if (name.isEmpty()) return false;
            d.SetChosenFilter(filter);
            files = {dir.filePath(name)};
            return true;
        });
        // std::exchange empties duringOptions before calling it, so a showing reached from inside
        // that call does not run it again. SetValue failing on a name fails the test. The returned
        // confirmOptions acts as the user's OK or Cancel.
        TfrmScanOptions::SetHook([this](TfrmScanOptions& d) {
            ++optionDialogs;
            if (duringOptions) std::exchange(duringOptions, {})();
            for (const auto& [name, value] : optionAnswers)
                EXPECT_TRUE(d.SetValue(name, value)) << name.constData();
            return confirmOptions;
        });
        // processEvents lets the window finish showing before the test access object wraps it.
        window = std::make_unique<TfrmOrlaV2>();
        window->show();
        QCoreApplication::processEvents();
        access = std::make_unique<TfrmOrlaV2TestAccess>(*window);
        // The test device keeps a read status for the whole process: every
        // scan here says which it wants.
        SetDeviceReads("Default");
    }
    // The window goes first, so no scan of its own is left running while the device is reset.
    void TearDown() override {
        window.reset();
        // Puts the device's read status back for the tests that follow.
        TSaneScanner reset;
        // The scan uses status Default and no delay. Its page callback accepts and drops the page,
        // and its options callback returns false.
        reset.Acquire(
            "test:0", {0, {}, {{"read-return-value", "Default"}, {"read-delay", "0"}}},
            [](const QImage&) { return true; }, [](QList<TSaneOption>&) { return false; });
        // The hooks are cleared last because each one captures this fixture, which is destroyed
        // after TearDown.
        TfrmScanOptions::SetHook({});
        TFileDialog::SetHook({});
        SetMessageDlgHook({});
        SetProgramDirectory(QString());
    }
    // Any earlier read-return-value is removed before the new one is appended. For example,
    // SetUp's Default followed by SANE_STATUS_JAMMED leaves just the jammed status.
    void SetDeviceReads(const char* status) {
        QList<TOptionValue>& values = access->Scanner().Options.Values;
        values.removeIf([](const TOptionValue& v) { return v.Name == "read-return-value"; });
        values.append({"read-return-value", QString::fromLatin1(status)});
    }
    // Answers the JPEG options window once it shows: the quality, then OK or
    // Cancel.
    void AnswerJpegWindow(int quality, bool ok) {
        // The JPEG window opens while Scan() has not yet returned, so a 10 ms timer parented to
        // the window watches for it. The timer stops and deletes itself at the first visible
        // showing, so it answers exactly one window.
        auto* poll = new QTimer(window.get());
        poll->setInterval(10);
        QObject::connect(poll, &QTimer::timeout, window.get(), [this, poll, quality, ok] {
            TfrmJPEGOption& jpeg = access->Jpeg();
            if (!jpeg.isVisible()) return;
            poll->stop();
            poll->deleteLater();
            ++jpegWindows;
            // The quality is set before the button is clicked, so OK reads the new value; the
            // quality test writes at 10 and at 95.
            jpeg.bmQuality->SetValue(quality);
            (ok ? jpeg.btnOk : jpeg.btnCancel)->click();
        });
        poll->start();
    }
    // A page that only a stop ends soon: 1200 dpi over the whole glass, the
    // device waiting before each block it hands over (hours of reading).
    void SlowDevice() {
        // A delay before each block, combined with the high resolution and large area below, keeps
        // the read going long enough that only a stop ends it within the test.
        access->Scanner().Options.Values.append(TOptionValue{"read-delay", "1"});
        access->Scanner().Options.Values.append(TOptionValue{"read-delay-duration", "200000"});
        optionAnswers = {{"resolution", "1200"}, {"mode", "Color"}, {"tl-x", "0"},
                         {"tl-y", "0"},          {"br-x", "200"},   {"br-y", "200"}};
    }
    // Runs act once the progress window shows, from inside the scan.
    void WhenProgressShows(std::function<void(TfrmScanProgress&)> act) {
        // Like the JPEG poll, this runs from the event loop inside Scan(). It acts once, when the
        // progress window first shows, counting it in progressWindows.
        auto* poll = new QTimer(window.get());
        poll->setInterval(5);
        QObject::connect(poll, &QTimer::timeout, window.get(), [this, poll, act] {
            auto* progress = window->findChild<TfrmScanProgress*>();
            if (!progress || !progress->isVisible()) return;
            poll->stop();
            poll->deleteLater();
            ++progressWindows;
            act(*progress);
        });
        poll->start();
    }
    // Tests stop here if the acScan action is missing or disabled. processEvents drains what the
    // scan left posted before the checks run.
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
    QList<TMsgDlgType> boxTypes;
    QList<int> boxButtons;
    QList<int> replies;  // the boxes' answers in turn; then OK
    QString answerName;
    QStringList answerNames;
    // This is the index handed to SetChosenFilter. In the tests below, 1 writes .jpg, 2 writes
    // .png and 3 writes .bmp.
    int filter = 2;
    int dialogs = 0;
    int optionDialogs = 0;
    int jpegWindows = 0;
    int progressWindows = 0;
    // This is the options dialog's answer; false declines the scan.
    bool confirmOptions = true;
    std::function<void()> duringOptions;  // run once inside the options question
    // Small pages keep the tests quick.
    QList<QPair<QByteArray, QString>> optionAnswers = {{"resolution", "50"}};
};

// The name typed ends in .jpg, but filter 2 writes page.png. The saved page joins the strip with
// an empty script, and no box is shown.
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

// The reverse case: filter 1 turns page.png into page.jpg and shows the JPEG options window once.
TEST_F(ScanCommand, JpegFilterForcesTheJpegExtension) {
    answerName = "page.png";
    filter = 1;
    AnswerJpegWindow(75, true);
    Scan();
    EXPECT_EQ(jpegWindows, 1);
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("page.jpg")));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("page.png")));
    EXPECT_EQ(access->Strip().Count(), 1);
}

// The same detailed picture is scanned twice, once at quality 10 and once at 95. Each scan adds
// one page, so the strip ends with two.
TEST_F(ScanCommand, JpegIsWrittenAtTheQualityOfTheOptionsWindow) {
    filter = 1;
    // A picture with detail, so that the quality shows in the file's size.
    access->Scanner().Options.Values.append(TOptionValue{"test-picture", "Color pattern"});
    QList<qint64> sizes;
    for (int quality : {10, 95}) {
        answerName = QStringLiteral("q%1.jpg").arg(quality);
        AnswerJpegWindow(quality, true);
        Scan();
        const QFileInfo file(dir.filePath(answerName));
        ASSERT_TRUE(file.exists()) << quality;
        sizes.append(file.size());
    }
    EXPECT_EQ(jpegWindows, 2);
    // The quality-95 file must be more than twice the size of the quality-10 file.
    EXPECT_LT(sizes[0] * 2, sizes[1]);
    EXPECT_EQ(access->Strip().Count(), 2);
}

// Cancel in the JPEG window leaves no page.* file, no strip entry and no script.
TEST_F(ScanCommand, CancelledJpegWindowWritesNothingAndAddsNothing) {
    answerName = "page.jpg";
    filter = 1;
    AnswerJpegWindow(75, false);
    Scan();
    EXPECT_EQ(jpegWindows, 1);
    EXPECT_TRUE(QDir(dir.path()).entryList({"page.*"}).isEmpty());
    EXPECT_EQ(access->Strip().Count(), 0);
    EXPECT_EQ(access->ScriptCount(), 0u);
}

// The area runs from 10 to 30 across and 20 to 60 down, in the units the test divides by 25.4 per
// inch. At 100 dpi that gives about 20/25.4*100 ≈ 79 pixels wide and 40/25.4*100 ≈ 157 high,
// within 2.
TEST_F(ScanCommand, OptionsDialogComesFirstAndItsAreaIsScanned) {
    answerName = "area.png";
    optionAnswers = {{"resolution", "100"}, {"mode", "Gray"}, {"tl-x", "10"},
                     {"tl-y", "20"},        {"br-x", "30"},   {"br-y", "60"}};
    Scan();
    EXPECT_EQ(optionDialogs, 1);
    const QImage saved(dir.filePath("area.png"));
    ASSERT_FALSE(saved.isNull());
    EXPECT_NEAR(saved.width(), 20 / 25.4 * 100, 2);
    EXPECT_NEAR(saved.height(), 40 / 25.4 * 100, 2);
    // The choices are kept for the next scan.
    bool kept = false;
    for (const TOptionValue& v : access->Scanner().Options.Values)
        kept = kept || (v.Name == "br-y" && v.Value.toDouble() == 60);
    EXPECT_TRUE(kept);
}

// Declining the options shows no save dialog and no box, and adds nothing.
TEST_F(ScanCommand, DeclinedOptionsScanNothing) {
    answerName = "page.png";
    confirmOptions = false;
    Scan();
    EXPECT_EQ(optionDialogs, 1);
    EXPECT_EQ(dialogs, 0);
    EXPECT_TRUE(boxes.isEmpty());
    EXPECT_EQ(access->Strip().Count(), 0);
}

// The left edge at 50 lies past the right edge at 10, so the area is empty. The scan is refused
// with a message before any save dialog.
TEST_F(ScanCommand, EmptyAreaIsRefusedWithAMessage) {
    answerName = "page.png";
    optionAnswers = {{"resolution", "50"}, {"tl-x", "50"}, {"br-x", "10"}};
    Scan();
    EXPECT_EQ(dialogs, 0);
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0].contains("zone de numérisation est vide")) << boxes[0].toStdString();
    EXPECT_EQ(access->Strip().Count(), 0);
}

// A page over the image limits is refused, and the user is told why rather
// than handed a page the program cannot hold.
TEST_F(ScanCommand, APageOverTheImageLimitsIsRefusedWithItsReason) {
    answerName = "page.png";
    // The limits are set back with {} right after the scan, before any ASSERT can return early, so
    // later tests never see them.
    SetImageLimits({1000, 65535});
    optionAnswers = {{"resolution", "50"}};
    Scan();
    SetImageLimits({});
    EXPECT_EQ(dialogs, 0);
    EXPECT_EQ(access->Strip().Count(), 0);
    EXPECT_TRUE(QDir(dir.path()).entryList({"page.*"}).isEmpty());
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxTypes[0], TMsgDlgType::mtError);
    EXPECT_TRUE(boxes[0].startsWith("Le scanner a décrit une page qui ne peut pas être lue"))
        << boxes[0].toStdString();
    // After the French opening, the box carries the problem text in English, as ShowScanRefused
    // receives it.
    EXPECT_TRUE(boxes[0].contains("too large")) << boxes[0].toStdString();
}

// Each case sets the device's read status, and can also name a device, before scanning.
struct TDeviceCase {
    const char* name;
    const char* reads;   // the test device's read status
    const char* device;  // null: the test device
    bool failureBox;     // "ScanFailed" shown
};

class ScanFromDevice : public ScanCommand, public ::testing::WithParamInterface<TDeviceCase> {};

// Every case ends with no save dialog, no page and no file. The failure box is checked for only
// where failureBox says so.
TEST_P(ScanFromDevice, EndsWithoutAPageAndSaysSoWhenItFailed) {
    const TDeviceCase c = GetParam();
    answerName = "page.png";
    SetDeviceReads(c.reads);
    if (c.device) access->Scanner().SelectedDevice = QString::fromLatin1(c.device);
    Scan();
    EXPECT_EQ(dialogs, 0);
    EXPECT_EQ(access->Strip().Count(), 0);
    EXPECT_TRUE(QDir(dir.path()).entryList({"page.*"}).isEmpty());
    if (c.failureBox) {
        ASSERT_EQ(boxes.size(), 1);
        EXPECT_TRUE(boxes[0].contains("La numérisation a échoué")) << boxes[0].toStdString();
    } else {
        EXPECT_TRUE(boxes.isEmpty());
    }
}

// An I/O error and a jam show the failure box. A cancel reported by the device ends quietly. The
// unknown device test:gone fails with the box even though its reads are Default.
INSTANTIATE_TEST_SUITE_P(
    Devices, ScanFromDevice,
    ::testing::Values(TDeviceCase{"FailsMidRead", "SANE_STATUS_IO_ERROR", nullptr, true},
                      TDeviceCase{"JamsMidRead", "SANE_STATUS_JAMMED", nullptr, true},
                      TDeviceCase{"CancelledByTheDevice", "SANE_STATUS_CANCELLED", nullptr, false},
                      TDeviceCase{"Vanished", "Default", "test:gone", true}),
    [](const auto& info) { return std::string(info.param.name); });

// SANE itself failing cannot be caused from outside; a scanner that answers
// as SANE does then stands in for it.
class TBrokenSane : public TSaneScanner {
public:
    // When true, ListDevices reports failure; hasDevice decides whether a working list holds a
    // device.
    bool listFails = true;
    bool hasDevice = true;
    // The list is cleared first, so a failing call leaves it empty. It holds one device only when
    // listing works and hasDevice is set.
    bool ListDevices(QList<TSaneDevice>* devices) override {
        devices->clear();
        if (!listFails && hasDevice) devices->append(TSaneDevice{"test:0", "broken"});
        return !listFails;
    }
    // No device is touched: the call is counted and InitFailed is returned.
    TScanResult Acquire(const QString&, const TScanOptions&, const TPageCallback&,
                        const TOptionsCallback&) override {
        ++acquired;
        return TScanResult::InitFailed;
    }
    int acquired = 0;
};

struct TErrorBoxCase {
    const char* name;
    const char* action;
    bool listFails;
    bool hasDevice;
    int acquired;
    const char* box;  // the start of the box's text
};

// The expected initialisation message begins with a line break, so the box text must begin with
// one too.
const char* const kInitError =
    "\r\nUn problème est survenu pendant l'initialisation du périphérique.";
const char* const kNoScanner = "Aucun scanner n'a été trouvé.";

class ScanErrorBox : public ScanCommand, public ::testing::WithParamInterface<TErrorBoxCase> {};

// The broken scanner goes in through SetScanner before the action is triggered. acquired shows
// whether the command got as far as Acquire, and exactly one box must appear.
TEST_P(ScanErrorBox, SaysWhatWentWrong) {
    auto broken = std::make_unique<TBrokenSane>();
    broken->listFails = GetParam().listFails;
    broken->hasDevice = GetParam().hasDevice;
    TBrokenSane* scanner = broken.get();
    access->SetScanner(std::move(broken));
    answerName = "page.png";
    QAction* a = access->Action(GetParam().action);
    ASSERT_TRUE(a);
    a->trigger();
    QCoreApplication::processEvents();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0].startsWith(QString::fromUtf8(GetParam().box))) << boxes[0].toStdString();
    EXPECT_EQ(scanner->acquired, GetParam().acquired);
    EXPECT_EQ(dialogs, 0);
    EXPECT_EQ(access->Strip().Count(), 0);
}

// A failing list gives the init message on either command without calling Acquire. A working list
// with a device fails on its one Acquire. An empty list gives the no-scanner message.
INSTANTIATE_TEST_SUITE_P(
    Commands, ScanErrorBox,
    ::testing::Values(
        TErrorBoxCase{"SelectSourceCannotList", "acSelectSource", true, true, 0, kInitError},
        TErrorBoxCase{"ScanCannotList", "acScan", true, true, 0, kInitError},
        TErrorBoxCase{"ScanCannotStart", "acScan", false, true, 1, kInitError},
        TErrorBoxCase{"SelectSourceFindsNone", "acSelectSource", false, false, 0, kNoScanner},
        TErrorBoxCase{"ScanFindsNone", "acScan", false, false, 0, kNoScanner}),
    [](const auto& info) { return std::string(info.param.name); });

// The chooser is a modal QInputDialog running inside trigger(), so the timer reads its label,
// items and cancel text there. It then picks the item starting with "test:1 " and accepts.
TEST_F(ScanCommand, SourceChooserKeepsTheChosenDeviceAndForgetsTheOldChoices) {
    access->Scanner().Options.Values.append(TOptionValue{"resolution", "300"});
    QString label, cancel;
    QStringList items;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* d = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
        if (!d) return;
        poll.stop();
        label = d->labelText();
        items = d->comboBoxItems();
        cancel = d->cancelButtonText();
        for (const QString& item : items)
            if (item.startsWith("test:1 ")) d->setTextValue(item);
        d->accept();
    });
    poll.start();
    QAction* source = access->Action("acSelectSource");
    ASSERT_TRUE(source);
    source->trigger();
    EXPECT_EQ(label, QStringLiteral("Scanner :"));
    EXPECT_EQ(cancel, QStringLiteral("Annuler"));
    // The test backend lists more than one device, so at least two entries are expected.
    EXPECT_GE(items.size(), 2) << items.join(", ").toStdString();
    // The item's text after the device name is not kept, and the resolution chosen for the old
    // device is gone.
    EXPECT_EQ(access->Scanner().SelectedDevice, QStringLiteral("test:1"));
    for (const TOptionValue& v : access->Scanner().Options.Values)
        EXPECT_NE(v.Name, QByteArray("resolution"));
    EXPECT_TRUE(boxes.isEmpty());
}

// Writing fails because the subfolder does not exist. The box starts with the full path, and
// nothing joins the strip.
TEST_F(ScanCommand, APageThatCannotBeWrittenIsSaidAndNotAdded) {
    answerName = "no-such-folder/page.png";
    filter = 2;
    Scan();
    EXPECT_EQ(dialogs, 1);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(answerName)));
    EXPECT_EQ(access->Strip().Count(), 0);
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0].startsWith(QStringLiteral("Problème lors de l'enregistrement de ") +
                                    dir.filePath(answerName)))
        << boxes[0].toStdString();
}

// An empty answerName makes the dialog hook return false, so the save is cancelled.
TEST_F(ScanCommand, CancelledSaveWritesNothingAndAddsNothing) {
    answerName.clear();
    Scan();
    EXPECT_EQ(dialogs, 1);
    EXPECT_EQ(access->Strip().Count(), 0);
    EXPECT_EQ(access->ScriptCount(), 0u);
    EXPECT_TRUE(QDir(dir.path()).entryList({"page.*"}).isEmpty());
}

// The page is written with the filter's extension, so the name written can
// differ from the one the save dialog checked. A file of that name is
// replaced only when the user says so; "Non" goes back to the dialog.
struct TReplaceCase {
    // Each case gives the filter, the names typed and the replies to the replace questions. It
    // also gives how many questions and dialogs should appear and which file ends up written.
    const char* name;
    const char* existing;  // a file there before the scan, or null
    int filter;
    QStringList answers;  // names given to the save dialog in turn; then Cancel
    QList<int> replies;   // to the questions
    int questions;
    int dialogs;
    const char* written;  // the file the page went to, or null
};

class ScanReplace : public ScanCommand, public ::testing::WithParamInterface<TReplaceCase> {};

// The existing file gets known bytes so that a replacement can be detected. The JPEG window is
// answered only when filter 1 will actually write a page.
TEST_P(ScanReplace, AsksBeforeReplacingTheNameWritten) {
    const TReplaceCase c = GetParam();
    const QByteArray kept = "a picture of the user's";
    if (c.existing) {
        QFile f(dir.filePath(c.existing));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(kept);
    }
    filter = c.filter;
    answerNames = c.answers;
    replies = c.replies;
    if (c.filter == 1 && c.written) AnswerJpegWindow(75, true);
    Scan();
    EXPECT_EQ(dialogs, c.dialogs);
    ASSERT_EQ(boxes.size(), c.questions) << boxes.join(" | ").toStdString();
    // Every box must be the replace question about the existing file, asked as a confirmation with
    // Yes and No.
    for (int i = 0; i < boxes.size(); ++i) {
        EXPECT_EQ(boxes[i],
                  QStringLiteral("Le fichier %1 existe déjà.\r\nVoulez-vous le remplacer ?")
                      .arg(dir.filePath(c.existing)));
        EXPECT_EQ(boxTypes[i], TMsgDlgType::mtConfirmation);
        EXPECT_EQ(boxButtons[i], mbYes | mbNo);
    }
    // Unless it is itself the file written, the existing file must still hold its original bytes.
    if (c.existing && (!c.written || QString(c.written) != c.existing)) {
        QFile f(dir.filePath(c.existing));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), kept) << "the existing file was replaced";
    }
    if (c.written) {
        EXPECT_FALSE(QImage(dir.filePath(c.written)).isNull()) << c.written;
        EXPECT_EQ(access->Strip().Count(), 1);
        EXPECT_NE(access->Script(dir.filePath(c.written)), nullptr);
    } else {
        EXPECT_EQ(access->Strip().Count(), 0);
    }
}

// Trace of the cases. "page" with filter 1 hits page.jpg; the user says No and is sent back to the
// dialog, where "other" gives other.jpg: 1 question, 2 dialogs. "page.png" with filter 3 hits
// page.bmp; No returns to the dialog, which then cancels. A name the dialog itself checked is not
// asked about again.
INSTANTIATE_TEST_SUITE_P(
    Names, ScanReplace,
    ::testing::Values(
        TReplaceCase{"NoExtensionJpegNonThenAnotherName",
                     "page.jpg",
                     1,
                     {"page", "other"},
                     {mrNo},
                     1,
                     2,
                     "other.jpg"},
        TReplaceCase{"NoExtensionOuiReplaces", "page.png", 2, {"page"}, {mrYes}, 1, 1, "page.png"},
        TReplaceCase{
            "OtherExtensionNonThenCancel", "page.bmp", 3, {"page.png"}, {mrNo}, 1, 2, nullptr},
        TReplaceCase{"NewNameIsNotAsked", nullptr, 2, {"page"}, {}, 0, 1, "page.png"},
        TReplaceCase{"NameTheDialogCheckedIsNotAskedAgain",
                     "page.png",
                     2,
                     {"page.png"},
                     {},
                     0,
                     1,
                     "page.png"}),
    [](const auto& info) { return std::string(info.param.name); });

// The photo is made current by clicking its thumbnail. The scan adds the page as a second entry,
// while the selection and the current script stay on the photo.
TEST_F(ScanCommand, TheNextCommitGoesToThePictureShownNotToTheScannedPage) {
    const QString photo = dir.filePath("photo.png");
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(Qt::darkGreen);
    ASSERT_TRUE(picture.save(photo));
    window->SelectImages({photo});
    ASSERT_EQ(access->Strip().Count(), 1);
    QTest::mouseClick(access->Strip().Thumb(0)->viewport(), Qt::LeftButton, {}, QPoint(3, 3));
    ASSERT_EQ(access->CurrentScript(), access->Script(photo));

    answerName = "page.png";
    filter = 2;
    Scan();
    const QString page = dir.filePath("page.png");
    ASSERT_NE(access->Script(page), nullptr);
    EXPECT_EQ(access->Strip().Count(), 2);
    EXPECT_EQ(access->Strip().Selected(), 0);
    EXPECT_EQ(access->CurrentScript(), access->Script(photo));

    // What a tool left open posts on "Valider".
    TMirorParam mirror;
    mirror.Flags = 1;
    // The commit carries a mirror step; it must land in the photo's script and leave the scanned
    // page's script empty.
    SendMessage(window.get(), WM_ACTION_COMMIT, akMiror, &mirror);
    EXPECT_EQ(access->Script(photo)->Script.Count(), 1);
    EXPECT_EQ(access->Script(page)->Script.Count(), 0);
}

// Every way of stopping from the progress window stops the scan at the
// device; nothing half read is offered, and the window shows the scan's
// state meanwhile.
struct TStopCase {
    // stop is run on the progress window while the scan is still reading.
    const char* name;
    std::function<void(TfrmScanProgress&)> stop;
};

class ScanStop : public ScanCommand, public ::testing::WithParamInterface<TStopCase> {};

// Label, button, modality and running state are captured as the progress window shows. Then the
// case stops the scan and the label shown while stopping is read.
TEST_P(ScanStop, StopsTheScanAndSavesNothing) {
    SlowDevice();
    answerName = "page.png";
    QString label, button, stopping;
    bool modal = false, running = false;
    WhenProgressShows([&](TfrmScanProgress& progress) {
        label = progress.lblScanning->text();
        button = progress.btnCancel->text();
        modal = progress.windowModality() == Qt::ApplicationModal;
        running = access->ScanRunning();
        GetParam().stop(progress);
        stopping = progress.lblScanning->text();
    });
    Scan();
    EXPECT_EQ(progressWindows, 1);
    EXPECT_EQ(label, QStringLiteral("Numérisation en cours…"));
    EXPECT_EQ(button, QStringLiteral("Annuler"));
    EXPECT_EQ(stopping, QStringLiteral("Arrêt de la numérisation…"));
    EXPECT_TRUE(modal);
    EXPECT_TRUE(running);
    // Once Scan() returns, no scan runs, the progress window is gone, and nothing was offered,
    // said or written.
    EXPECT_FALSE(access->ScanRunning());
    EXPECT_FALSE(window->findChild<TfrmScanProgress*>());
    EXPECT_EQ(dialogs, 0);
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join(" | ").toStdString();
    EXPECT_EQ(access->Strip().Count(), 0);
    EXPECT_TRUE(QDir(dir.path()).entryList({"page.*"}).isEmpty());
}

// The three ways to stop: the Annuler button, the Escape key, and closing the progress window.
INSTANTIATE_TEST_SUITE_P(
    Ways, ScanStop,
    ::testing::Values(TStopCase{"Annuler", [](TfrmScanProgress& p) { p.btnCancel->click(); }},
                      TStopCase{"Escape",
                                [](TfrmScanProgress& p) { QTest::keyClick(&p, Qt::Key_Escape); }},
                      TStopCase{"WindowClosed", [](TfrmScanProgress& p) { p.close(); }}),
    [](const auto& info) { return std::string(info.param.name); });

// While a scan runs (here: its options question open, the device held by
// the scanning thread), the scan and source commands do nothing: SANE is
// never called from two threads at once and scans never overlap.
TEST_F(ScanCommand, ScanAndSourceCommandsWaitWhileAScanRuns) {
    // Any source chooser that shows is counted and rejected, so a wrongly run command cannot block
    // the test.
    answerName = "page.png";
    int sourceChoosers = 0;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* d = qobject_cast<QInputDialog*>(QApplication::activeModalWidget())) {
            ++sourceChoosers;
            d->reject();
        }
    });
    poll.start();
    // Both commands are triggered while the options question is open. They must do nothing,
    // leaving one options dialog, no chooser, one save dialog and one page.
    duringOptions = [this] {
        access->Action("acScan")->trigger();
        access->Action("acSelectSource")->trigger();
    };
    Scan();
    EXPECT_EQ(optionDialogs, 1);
    EXPECT_EQ(sourceChoosers, 0);
    EXPECT_EQ(dialogs, 1);
    EXPECT_EQ(access->Strip().Count(), 1);
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join(" | ").toStdString();
}

// ScanRunning reads false straight after close() returns. That means closing the main window
// cancels the scan and waits for its thread before returning.
TEST_F(ScanCommand, ClosingTheMainWindowMidScanCancelsAndWaits) {
    SlowDevice();
    answerName = "page.png";
    bool runningBefore = false, runningAfter = true;
    WhenProgressShows([&](TfrmScanProgress&) {
        runningBefore = access->ScanRunning();
        window->close();
        runningAfter = access->ScanRunning();
    });
    Scan();
    EXPECT_EQ(progressWindows, 1);
    EXPECT_TRUE(runningBefore);
    EXPECT_FALSE(runningAfter);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(dialogs, 0);
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join(" | ").toStdString();
    EXPECT_EQ(access->Strip().Count(), 0);
}

}  // namespace
}  // namespace pv
