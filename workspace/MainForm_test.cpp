// Drives the real main window under the offscreen platform: settings,
// language files, the working set, the current image, zoom and panning.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWheelEvent>

#include "base/IniFile.h"
#include "components/FileDialog.h"
#include "components/ImageView.h"
#include "components/NumericField.h"
#include "gui/Language.h"
#include "gui/MessageDlg.h"
#include "gui/ProgramPaths.h"
#include "gui/uMessages.h"
#include "imaging/file/FI_Image.h"
#include "imaging/file/ImageLimits.h"
#include "imaging/file/Metadata.h"
#include "save/uSaveWizard.h"
#include "script/uScript.h"
#include "testsupport/MainWindowTestAccess.h"
#include "testsupport/QtTestApp.h"
#include "testsupport/core/StatusAssert.h"
#include "thumbs/uThumbPanel.h"
#include "workspace/uMainForm.h"

namespace pv {

namespace {

// Writes the bytes as they are, with no text-mode conversion; a failed open fails the test and
// returns from this helper only.
void WriteFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// A picture with a different colour in each quarter, so that scaling and
// the script's effect can be read from chosen pixels.
void WriteImage(const QString& path, int w, int h, int format) {
    // The quarters split at w / 2 and h / 2, so 2400 x 1800 changes colour at x = 1200 and y =
    // 900; the top-left quarter is 0xFFC00000.
    TBitmap32 b(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b.SetPixel(x, y,
                       x < w / 2 ? (y < h / 2 ? 0xFFC00000u : 0xFF00C000u)
                                 : (y < h / 2 ? 0xFF0000C0u : 0xFFC0C0C0u));
    TFI_Image image;
    ASSERT_TRUE(image.AssignBitmap32(&b));
    ASSERT_TRUE(test::Succeeded(
        image.SaveToFile(path.toStdString(), format, format == FormatJPEG ? 95 : 0)));
}

// Each test gets a fresh temporary folder as program directory, so PhotoVantor.ini is read and
// written there, and every message box goes to the hook: its text and buttons are recorded and
// answer is returned.
class MainFormTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        SetProgramDirectory(dir.path());
        SetMessageDlgHook([this](const QString& text, TMsgDlgType, int buttons) {
            questions.append(text);
            lastButtons = buttons;
            return answer;
        });
    }
    void TearDown() override {
        // The window goes first, while the hook and program directory it may still use are in
        // place; then the process-wide settings are undone for the next test.
        window.reset();
        SetMessageDlgHook(nullptr);
        SetActiveLanguageFile(nullptr);
        SetProgramDirectory(QString());
    }
    TfrmOrlaV2& Open() {
        window = std::make_unique<TfrmOrlaV2>();
        window->show();
        // Handles the events queued by show before the test reads the window.
        QCoreApplication::processEvents();
        access = std::make_unique<TfrmOrlaV2TestAccess>(*window);
        return *window;
    }
    QString Path(const char* name) { return dir.filePath(QString::fromLatin1(name)); }
    void CopyShipped(const char* name) {
        // Takes the shipped language file from the source tree's app folder into the temporary
        // program folder.
        QFile::copy(QStringLiteral(PV_SOURCE_DIR "/app/") + QString::fromLatin1(name), Path(name));
    }
    // Reads the file afresh on each call, so after close it shows what the window wrote.
    TIniFile Settings() { return TIniFile(Path("PhotoVantor.ini").toStdString()); }

    QTemporaryDir dir;
    std::unique_ptr<TfrmOrlaV2> window;
    std::unique_ptr<TfrmOrlaV2TestAccess> access;
    QStringList questions;
    int lastButtons = 0;
    // The hook's reply, No unless a test changes it.
    int answer = mrNo;
};

// With no settings file the window starts in French on the logo page, and closing it writes every
// key, Right being Left plus width and Bottom Top plus height.
TEST_F(MainFormTest, FirstStartWithoutSettingsWritesEveryKey) {
    TfrmOrlaV2& w = Open();
    EXPECT_EQ(w.objectName(), QStringLiteral("frmOrlaV2"));
    EXPECT_EQ(access->Front(), access->Page("PageLogo"));
    EXPECT_EQ(access->LanguageFile(), QStringLiteral("French.ini"));
    EXPECT_TRUE(access->Action("AutoDisplayScript")->isChecked());
    const QPoint pos = w.pos();
    const QSize size = w.size();
    w.close();
    EXPECT_FALSE(w.isVisible());
    const TIniFile ini = Settings();
    ASSERT_TRUE(ini.Loaded());
    EXPECT_EQ(ini.Keys("GENERAL"),
              (std::vector<std::string>{"STATE", "Left", "Top", "Right", "Bottom", "Language",
                                        "AutoDisplayScript"}));
    EXPECT_EQ(ini.ReadString("GENERAL", "STATE", ""), "Normal");
    EXPECT_EQ(ini.ReadInteger("GENERAL", "Left", -1), pos.x());
    EXPECT_EQ(ini.ReadInteger("GENERAL", "Right", -1), pos.x() + size.width());
    EXPECT_EQ(ini.ReadInteger("GENERAL", "Bottom", -1), pos.y() + size.height());
    EXPECT_EQ(ini.ReadString("GENERAL", "Language", ""), "French.ini");
    // Stored as 0 while the action is checked: the stored flag and the action are opposites, as
    // the next test shows with 1.
    EXPECT_EQ(ini.ReadString("GENERAL", "AutoDisplayScript", ""), "0");
    for (const char* s :
         {"RESIZE", "ROTATE", "TEXT", "BORDER", "COLOR", "MIROR", "CROP", "SCRIPT", "ALIGN"}) {
        EXPECT_EQ(ini.Keys(s), (std::vector<std::string>{"Left", "Top"})) << s;
        // Every tool window is stored at Top 0 except the script and align windows, at 200.
        const bool low = std::string(s) == "SCRIPT" || std::string(s) == "ALIGN";
        EXPECT_EQ(ini.ReadInteger(s, "Top", -1), low ? 200 : 0) << s;
    }
}

// Unreadable numbers fall back without stopping the start: Left 20 and Right 920 give a width of
// 900, while a garbage Bottom leaves the minimum height.
TEST_F(MainFormTest, StoredPlacementAndGarbageValues) {
    WriteFile(Path("PhotoVantor.ini"),
              "[GENERAL]\nSTATE=Normal\nLeft=20\nTop=abc\nRight=920\nBottom=x\n"
              "AutoDisplayScript=1\nLanguage=Nope.ini\n[SCRIPT]\nLeft=oops\n");
    TfrmOrlaV2& w = Open();
    EXPECT_EQ(w.x(), 20);
    EXPECT_EQ(w.width(), 900);
    EXPECT_GE(w.height(), 600);  // the minimum size still applies
    // AutoDisplayScript=1 turns display on and leaves the action unchecked; triggering flips both,
    // and close stores 0 again.
    EXPECT_TRUE(access->AutoDisplay());
    EXPECT_FALSE(access->Action("AutoDisplayScript")->isChecked());
    // A language file that does not exist is kept as chosen, and texts come back as their
    // defaults, untranslated.
    EXPECT_EQ(access->LanguageFile(), QStringLiteral("Nope.ini"));
    EXPECT_EQ(TranslateText(QStringLiteral("Sélection"), "x"), QStringLiteral("Sélection"));
    access->Action("AutoDisplayScript")->trigger();
    EXPECT_TRUE(access->Action("AutoDisplayScript")->isChecked());
    EXPECT_FALSE(access->AutoDisplay());
    w.close();
    EXPECT_EQ(Settings().ReadString("GENERAL", "AutoDisplayScript", ""), "0");
    EXPECT_EQ(Settings().ReadString("GENERAL", "Language", ""), "Nope.ini");
}

// MaxMegapixels counts millions: 12 gives 12,000,000 pixels. Garbage or missing values give 250
// megapixels and a side of 65535, and close writes the values in use back, 250 for 250,000,000.
TEST_F(MainFormTest, ImageSizeLimitComesFromTheSettings) {
    struct Case {
        const char* images;
        std::uint64_t pixels;
        std::uint32_t side;
    } cases[] = {
        {"MaxMegapixels=12\nMaxSide=5000\n", 12'000'000, 5000},
        {"MaxMegapixels=lots\nMaxSide=-3\n", 250'000'000, 65535},
        {"", 250'000'000, 65535},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.images);
        WriteFile(Path("PhotoVantor.ini"), QByteArray("[IMAGES]\n") + c.images);
        TfrmOrlaV2& w = Open();
        EXPECT_EQ(pv::ImageLimits().MaxPixels, c.pixels);
        EXPECT_EQ(pv::ImageLimits().MaxSide, c.side);
        w.close();
        EXPECT_EQ(Settings().ReadInteger("IMAGES", "MaxMegapixels", -1),
                  static_cast<int>(c.pixels / 1'000'000));
        EXPECT_EQ(Settings().ReadInteger("IMAGES", "MaxSide", -1), static_cast<int>(c.side));
        // Each case opens its own window, which reads that case's file.
        window.reset();
    }
    // The limits are process-wide, so later tests get the defaults back.
    pv::SetImageLimits(pv::TImageLimits{});
}

// Defaults: orient automatically, keep metadata, keep GPS. StripMetadata=1 shows up as Keep false
// and is written back as StripMetadata true.
TEST_F(MainFormTest, PhotographSettingsComeFromTheSettings) {
    struct Case {
        const char* images;
        bool autoOrient, keep, stripGps;
    } cases[] = {
        {"", true, true, false},
        {"AutoOrient=0\nStripGps=1\n", false, true, true},
        {"StripMetadata=1\n", true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.images);
        WriteFile(Path("PhotoVantor.ini"), QByteArray("[IMAGES]\n") + c.images);
        TfrmOrlaV2& w = Open();
        EXPECT_EQ(pv::AutoOrient(), c.autoOrient);
        EXPECT_EQ(pv::DefaultMetadataPolicy().Keep, c.keep);
        EXPECT_EQ(pv::DefaultMetadataPolicy().StripGps, c.stripGps);
        w.close();
        // Each read's fallback is the opposite of the expected value, so a key that close did not
        // write fails the check.
        EXPECT_EQ(Settings().ReadBool("IMAGES", "AutoOrient", !c.autoOrient), c.autoOrient);
        EXPECT_EQ(Settings().ReadBool("IMAGES", "StripMetadata", c.keep), !c.keep);
        EXPECT_EQ(Settings().ReadBool("IMAGES", "StripGps", !c.stripGps), c.stripGps);
        window.reset();
    }
    // Restores the process-wide defaults for later tests.
    pv::SetAutoOrient(true);
    pv::SetDefaultMetadataPolicy({});
}

// STATE=Maximized brings the window up maximised once events are handled, and close writes the
// state back.
TEST_F(MainFormTest, MaximizedStateIsRestoredAndStored) {
    WriteFile(Path("PhotoVantor.ini"), "[GENERAL]\nSTATE=Maximized\nLeft=33\nRight=999\n");
    TfrmOrlaV2& w = Open();
    QCoreApplication::processEvents();
    EXPECT_TRUE(w.isMaximized());
    w.close();
    EXPECT_EQ(Settings().ReadString("GENERAL", "STATE", ""), "Maximized");
}

// Minimised at close: the stored state stays as read and the placement keys are still written.
TEST_F(MainFormTest, ClosingMinimisedKeepsTheStoredState) {
    WriteFile(Path("PhotoVantor.ini"), "[GENERAL]\nSTATE=Maximized\n");
    TfrmOrlaV2& w = Open();
    QCoreApplication::processEvents();
    w.showMinimized();
    QCoreApplication::processEvents();
    ASSERT_TRUE(w.isMinimized());
    w.close();
    EXPECT_EQ(Settings().ReadString("GENERAL", "STATE", ""), "Maximized");
    EXPECT_TRUE(Settings().ValueExists("GENERAL", "Left"));
}

// A window minimised from the maximised state still reports itself
// maximised; closing it then must not store a state the user never chose.
TEST_F(MainFormTest, ClosingMinimisedFromMaximisedStoresNoState) {
    WriteFile(Path("PhotoVantor.ini"), "[GENERAL]\nSTATE=Normal\n");
    TfrmOrlaV2& w = Open();
    QCoreApplication::processEvents();
    w.showMaximized();
    QCoreApplication::processEvents();
    w.showMinimized();
    QCoreApplication::processEvents();
    ASSERT_TRUE(w.isMinimized());
    w.close();
    EXPECT_EQ(Settings().ReadString("GENERAL", "STATE", ""), "Normal");
}

// A writable program folder holds the settings; an absent one sends them under the config folder's
// photo-vantor folder, which the call creates.
TEST_F(MainFormTest, SettingsMoveToTheConfigFolderWhenTheProgramFolderIsReadOnly) {
    const QString config = Path("config");
    EXPECT_EQ(SettingsFilePathIn(dir.path(), config), Path("PhotoVantor.ini"));
    const QString elsewhere = SettingsFilePathIn(QStringLiteral("/nonexistent/bin"), config);
    EXPECT_EQ(elsewhere, config + QStringLiteral("/photo-vantor/PhotoVantor.ini"));
    EXPECT_TRUE(QFileInfo(config + QStringLiteral("/photo-vantor")).isDir());
}

// French is the default; choosing English retranslates actions, tooltips, menus, the strip and
// messages at once.
TEST_F(MainFormTest, LanguageSwitch) {
    CopyShipped("English.ini");
    CopyShipped("French.ini");
    TfrmOrlaV2& w = Open();
    QAction* resize = access->Action("acResize");
    EXPECT_EQ(resize->text(), QStringLiteral("Redimensionner"));
    access->Action("English1")->trigger();
    EXPECT_EQ(resize->text(), QStringLiteral("Resize"));
    EXPECT_EQ(resize->toolTip(), QStringLiteral("Resize"));
    EXPECT_EQ(access->Action("acRotate")->toolTip(), QStringLiteral("Rotate the image"));
    EXPECT_EQ(w.findChild<QMenu*>(QStringLiteral("Fichier1"))->title(), QStringLiteral("&File"));
    EXPECT_EQ(access->Strip().SB()->toolTip(), QStringLiteral("Click an image to retouch it"));
    EXPECT_EQ(
        TranslateText(QStringLiteral("x"), "ScriptModified"),
        QStringLiteral("The current script has been modified.\r\n\r\nDo you want to save it?"));
    // With a language file loaded, a key it lacks gives an empty text rather than the default
    // passed in.
    EXPECT_EQ(TranslateText(QStringLiteral("x"), "NoSuchKey"), QString());
    // The command bar's buttons follow their commands.
    bool found = false;
    // Any button of the command bar showing the English text will do.
    for (auto* b :
         w.findChild<QWidget*>(QStringLiteral("JvOutlookBar1"))->findChildren<QToolButton*>())
        found = found || b->text() == QStringLiteral("Resize");
    EXPECT_TRUE(found);

    access->Action("Franais1")->trigger();
    EXPECT_EQ(resize->text(), QStringLiteral("Redimensionner"));
    // A missing file keeps the window texts, but messages go back to French.
    access->Action("English1")->trigger();
    QFile::remove(Path("French.ini"));
    access->Action("Franais1")->trigger();
    EXPECT_EQ(resize->text(), QStringLiteral("Resize"));
    EXPECT_EQ(TranslateText(QStringLiteral("Cliquez"), "rSelectImage"), QStringLiteral("Cliquez"));
    w.close();
    EXPECT_EQ(Settings().ReadString("GENERAL", "Language", ""), "French.ini");
}

// Keys compares whole vectors, so both files must list the same keys in the same order in each
// section, and no section may be empty.
TEST_F(MainFormTest, ShippedLanguageFilesHaveTheSameKeys) {
    const TIniFile fr((QStringLiteral(PV_SOURCE_DIR "/app/French.ini")).toStdString());
    const TIniFile en((QStringLiteral(PV_SOURCE_DIR "/app/English.ini")).toStdString());
    ASSERT_TRUE(fr.Loaded());
    ASSERT_TRUE(en.Loaded());
    for (const char* s : {"frmOrlaV2", "frmResizeTool", "frmScriptTool", "frmSaveWizard", "Misc"}) {
        EXPECT_EQ(fr.Keys(s), en.Keys(s)) << s;
        EXPECT_FALSE(fr.Keys(s).empty()) << s;
    }
    // Every message must also have an English text.
    for (const auto& key : fr.Keys("Misc"))
        EXPECT_FALSE(en.ReadString("Misc", key, "").empty()) << key;
}

TEST_F(MainFormTest, FrenchFileHoldsEveryTextOfTheMainWindow) {
    TfrmOrlaV2& w = Open();
    const TIniFile fr((QStringLiteral(PV_SOURCE_DIR "/app/French.ini")).toStdString());
    for (QAction* a : w.findChildren<QAction*>()) {
        const std::string key = "frmOrlaV2." + a->objectName().toStdString();
        if (a->objectName().isEmpty() || a->objectName() == "Afficherlafentredesscripts1") continue;
        if (!a->text().isEmpty()) {
            EXPECT_EQ(fr.ReadString("frmOrlaV2", key + ".Caption", ""), a->text().toStdString())
                << key;
        }
    }
    for (QMenu* m : w.findChildren<QMenu*>())
        EXPECT_EQ(fr.ReadString("frmOrlaV2",
                                "frmOrlaV2." + m->objectName().toStdString() + ".Caption", ""),
                  m->title().toStdString());
}

// Every message key used anywhere in the program must be in both shipped
// files: French.ini is active by default, and a missing key shows an empty text.
TEST_F(MainFormTest, EveryMessageKeyInTheSourcesIsShipped) {
    const TIniFile fr((QStringLiteral(PV_SOURCE_DIR "/app/French.ini")).toStdString());
    const TIniFile en((QStringLiteral(PV_SOURCE_DIR "/app/English.ini")).toStdString());
    // Captures the first quoted word after a comma in a TranslateText or TranslateFormat call,
    // followed by a comma or closing bracket; DotMatchesEverything lets a call span lines, as the
    // unreadable-images call in MainFormWorkingSet.cpp does with rUnreadableImages.
    const QRegularExpression call(
        QString::fromLatin1(R"re(Translate(?:Text|Format)\s*\([^;]*?,\s*"(\w+)"\s*[,)])re"),
        QRegularExpression::DotMatchesEverythingOption);
    // Matches rows of the message box button table, {mbSomething, "text", "key"}, capturing the
    // key.
    const QRegularExpression table(QString::fromLatin1(R"re(\{mb\w+, "[^"]*", "(\w+)")re"));
    int keys = 0;
    QDirIterator it(QStringLiteral(PV_SOURCE_DIR), {QStringLiteral("*.cpp"), QStringLiteral("*.h")},
                    QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        // Test files are skipped: they use keys such as x and NoSuchKey that are meant to be
        // absent.
        if (file.contains(QStringLiteral("/build")) || file.endsWith(QStringLiteral("_test.cpp")))
            continue;
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(f.readAll());
        for (const auto* re : {&call, &table}) {
            for (auto m = re->globalMatch(text); m.hasNext();) {
                const std::string key = m.next().captured(1).toStdString();
                ++keys;
                EXPECT_TRUE(fr.ValueExists("Misc", key)) << key << " in " << file.toStdString();
                EXPECT_TRUE(en.ValueExists("Misc", key)) << key << " in " << file.toStdString();
            }
        }
    }
    // Counts matches, not distinct keys; the floor shows the patterns still find something.
    EXPECT_GE(keys, 9);  // the main window's own and the message box buttons at least
}

// The close question appears with two images and modified scripts; with one image the window
// closes without asking.
TEST_F(MainFormTest, CloseAsksOnlyWithTwoImagesAndModifiedScripts) {
    TfrmOrlaV2& w = Open();
    access->Strip().AddThumb(TBitmap32(10, 10), QStringLiteral("/a.jpg"));
    access->ScriptModified() = true;
    w.close();  // one image: no question
    EXPECT_TRUE(questions.isEmpty());
    EXPECT_FALSE(w.isVisible());

    w.show();
    access->Strip().AddThumb(TBitmap32(10, 10), QStringLiteral("/b.jpg"));
    answer = mrCancel;
    w.close();
    ASSERT_EQ(questions.size(), 1);
    // The question offers Yes, No and Cancel, and Cancel keeps the window open.
    EXPECT_EQ(lastButtons, mbYes | mbNo | mbCancel);
    EXPECT_TRUE(questions[0].contains(QStringLiteral("Voulez-vous l'enregistrer ?")));
    EXPECT_TRUE(w.isVisible());
    // Yes with the save dialog cancelled: nothing is saved, so the window
    // must stay open rather than lose the scripts.
    answer = mrYes;
    int dialogs = 0;
    // The dialog hook returning false acts as Cancel in the save dialog.
    TFileDialog::SetHook([&dialogs](TFileDialog&, QStringList&) {
        ++dialogs;
        return false;
    });
    w.close();
    TFileDialog::SetHook(nullptr);
    EXPECT_EQ(dialogs, 1);
    EXPECT_TRUE(w.isVisible());
    answer = mrNo;
    w.close();
    EXPECT_FALSE(w.isVisible());
}

// Three files on disk for every test: a 2400 x 1800 JPEG, a 300 x 100 PNG and a text file named
// like a JPEG; the window is sized 1000 x 700 so fitted zooms come from a known area.
class WorkingSetTest : public MainFormTest {
protected:
    void SetUp() override {
        MainFormTest::SetUp();
        WriteImage(Path("one.jpg"), 2400, 1800, FormatJPEG);
        WriteImage(Path("two.png"), 300, 100, FormatPNG);
        WriteFile(Path("notes.jpg"), "this is not an image");
        Open();
        window->resize(1000, 700);
        QCoreApplication::processEvents();
    }
    void Click(int index) {
        // Clicks near the tile's top-left corner, inside its viewport where the click is taken.
        QTest::mouseClick(access->Strip().Thumb(index)->viewport(), Qt::LeftButton, {},
                          QPoint(3, 3));
    }
};

// The text file is dropped with no tile or script. After choosing, no image is current (-1), the
// last tile added is selected and framed, and the logo page stays in front.
TEST_F(WorkingSetTest, ChoosingFilesLeavesOutWhatIsNotAnImage) {
    window->SelectImages({Path("one.jpg"), Path("notes.jpg"), Path("two.png")});
    EXPECT_EQ(access->Strip().Count(), 2);
    EXPECT_EQ(access->ScriptCount(), 2u);
    EXPECT_EQ(access->CurrentIndex(), -1);
    EXPECT_EQ(access->Strip().Selected(), 1);
    EXPECT_TRUE(access->Strip().FrameShown(1));
    EXPECT_EQ(access->Front(), access->Page("PageLogo"));
    EXPECT_NE(access->Script(Path("two.png")), nullptr);
    EXPECT_EQ(access->Script(Path("notes.jpg")), nullptr);
    // Strip thumbnails fit the 80-pixel band: the JPEG's eighth is 300 x 225.
    EXPECT_EQ(access->Strip().Thumb(0)->width(), 80);
    EXPECT_EQ(access->Strip().Thumb(0)->height(), 60);
    // Nothing is shown yet, so fitting the zoom is disabled.
    EXPECT_FALSE(access->Action("acZoomFit")->isEnabled());
}

// Files that cannot be read are named once, each with its reason, after
// the others were added; a set that reads in full says nothing.
TEST_F(WorkingSetTest, FilesLeftOutAreSaidOnceWithTheirReasons) {
    // A truncated PNG (its first 60 bytes), an empty file, an unknown extension and a missing file
    // join the text file, each failing in its own way.
    QFile png(Path("two.png"));
    ASSERT_TRUE(png.open(QIODevice::ReadOnly));
    WriteFile(Path("truncated.png"), png.read(60));
    WriteFile(Path("empty.png"), "");
    WriteFile(Path("text.xyz"), "plain words");
    const QStringList bad = {Path("notes.jpg"), Path("truncated.png"), Path("empty.png"),
                             Path("text.xyz"), Path("missing.png")};
    window->SelectImages(
        {Path("one.jpg"), bad[0], bad[1], Path("two.png"), bad[2], bad[3], bad[4]});
    EXPECT_EQ(access->Strip().Count(), 2);
    ASSERT_EQ(questions.size(), 1);
    const QStringList lines = questions[0].split(QStringLiteral("\r\n"));
    // One header line plus one line per bad file, in the order given, each with a reason after ' :
    // '; +3 is the length of that separator.
    ASSERT_EQ(lines.size(), 1 + bad.size()) << questions[0].toStdString();
    EXPECT_TRUE(lines[0].contains(QStringLiteral("n'ont pas pu être lus")));
    for (int i = 0; i < bad.size(); ++i) {
        EXPECT_TRUE(lines[i + 1].startsWith(bad[i] + QStringLiteral(" : "))) << i;
        EXPECT_GT(lines[i + 1].size(), bad[i].size() + 3) << "no reason for " << i;
    }
    questions.clear();
    window->SelectImages({Path("one.jpg"), Path("two.png")});
    EXPECT_TRUE(questions.isEmpty());
}

// A folder given to the program opens the pictures inside it, in name order.
TEST_F(WorkingSetTest, AFolderGivenAtStartOpensItsPictures) {
    ASSERT_TRUE(QDir(dir.path()).mkpath("album"));
    ASSERT_TRUE(QFile::copy(Path("two.png"), Path("album/b10.png")));
    ASSERT_TRUE(QFile::copy(Path("one.jpg"), Path("album/B2.jpg")));
    ASSERT_TRUE(QFile::copy(Path("two.png"), Path("album/a.png")));
    WriteFile(Path("album/readme.txt"), "not a picture");
    // The expected order a, B2, b10 ignores case and compares numbers by value: plain text order
    // would put b10 before B2 or B2 before a. The text file is skipped without a message, and the
    // first picture becomes current.
    window->OpenFiles({Path("album")});
    EXPECT_EQ(access->Strip().ObjectList(),
              (QStringList{Path("album/a.png"), Path("album/B2.jpg"), Path("album/b10.png")}));
    EXPECT_EQ(access->CurrentIndex(), 0);
    EXPECT_TRUE(questions.isEmpty()) << questions.join(" | ").toStdString();
}

// The picker's filter comes from the format catalogue, in French, with multiple selection on;
// returning false from the hook is Cancel and keeps the single image.
TEST_F(WorkingSetTest, PickerUsesTheCatalogueAndCancelChangesNothing) {
    QString filter;
    bool multi = false;
    TFileDialog::SetHook([&](TFileDialog& d, QStringList& files) {
        filter = d.Filter();
        multi = d.MultiSelect();
        files = {Path("two.png")};
        return true;
    });
    access->Action("acSelectImage")->trigger();
    EXPECT_TRUE(filter.contains(QStringLiteral("Tous les formats supportés")));
    EXPECT_TRUE(filter.contains(QStringLiteral("*.png")));
    EXPECT_TRUE(multi);
    EXPECT_EQ(access->Strip().Count(), 1);
    TFileDialog::SetHook([](TFileDialog&, QStringList&) { return false; });
    access->Action("acSelectImage")->trigger();
    EXPECT_EQ(access->Strip().Count(), 1);
    // With modified scripts and two images, Cancel at the question keeps the set.
    window->SelectImages({Path("one.jpg"), Path("two.png")});
    access->ScriptModified() = true;
    answer = mrCancel;
    TFileDialog::SetHook([](TFileDialog&, QStringList& files) {
        files = {QStringLiteral("/nowhere.png")};
        return true;
    });
    access->Action("acSelectImage")->trigger();
    // Cancel at the question stops before the dialog, so /nowhere.png is never tried and both
    // images stay.
    EXPECT_EQ(questions.size(), 1);
    EXPECT_EQ(access->Strip().Count(), 2);
    TFileDialog::SetHook(nullptr);
}

// The pickers open beside the pictures being retouched: the image picker
// always, the script dialogs until a folder of their own was chosen.
TEST_F(WorkingSetTest, PickersOpenInThePicturesFolder) {
    // All three pickers, the image one and both script ones, are cancelled and must each have
    // opened in the album folder.
    ASSERT_TRUE(QDir(dir.path()).mkpath("album"));
    ASSERT_TRUE(QFile::copy(Path("two.png"), Path("album/b.png")));
    window->OpenFiles({Path("album/b.png")});
    QStringList opened;
    TFileDialog::SetHook([&](TFileDialog& d, QStringList&) {
        opened.append(d.InitialDir());
        return false;
    });
    for (const char* name : {"acSelectImage", "acLoadScript", "acSaveScript"})
        access->Action(name)->trigger();
    TFileDialog::SetHook(nullptr);
    EXPECT_EQ(opened, QStringList(3, Path("album"))) << opened.join(" | ").toStdString();
}

// A zero timer fires only when events are handled, so it runs inside SelectImages's processEvents:
// the count it sees is 0 or 1 and the cursor is the wait cursor, gone once the call returns.
TEST_F(WorkingSetTest, AddingStaysResponsiveWithTheBusyCursor) {
    int seenCount = -1;
    Qt::CursorShape seenCursor = Qt::ArrowCursor;
    QTimer::singleShot(0, window.get(), [&] {
        seenCount = access->Strip().Count();
        if (const QCursor* c = QApplication::overrideCursor()) seenCursor = c->shape();
    });
    window->SelectImages({Path("one.jpg"), Path("two.png")});
    // Events were handled while the tiles were being made, before the set was whole.
    EXPECT_GE(seenCount, 0);
    EXPECT_LT(seenCount, 2);
    EXPECT_EQ(seenCursor, Qt::WaitCursor);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// The nested call runs from the first processEvents and replaces the three-file set; the outer
// call then stops, leaving only two.png and its one script.
TEST_F(WorkingSetTest, ANewSetChosenWhileAddingReplacesTheOld) {
    bool nested = false;
    QTimer::singleShot(0, window.get(), [&] {
        nested = true;
        window->SelectImages({Path("two.png")});
    });
    window->SelectImages({Path("one.jpg"), Path("one.jpg"), Path("one.jpg")});
    ASSERT_TRUE(nested);
    EXPECT_EQ(access->Strip().ObjectList(), QStringList{Path("two.png")});
    EXPECT_EQ(access->ScriptCount(), 1u);
}

// A click brings the result page, fills the status panels and fits the zoom, truncated to a whole
// percent: a fit of 0.3367 would show 33 and scale by 0.33.
TEST_F(WorkingSetTest, ClickingAThumbnailShowsTheImageFitted) {
    window->SelectImages({Path("one.jpg"), Path("two.png")});
    Click(0);
    EXPECT_EQ(access->Front(), access->Page("PageResultat"));
    EXPECT_EQ(access->CurrentIndex(), 0);
    EXPECT_EQ(access->Panel(0), QStringLiteral("2400x1800"));
    EXPECT_EQ(access->Panel(2), Path("one.jpg"));
    const TViewLayout& l = access->Preview().Layout();
    const double fit = FitScale(2400, 1800, access->Preview().contentsRect().width(),
                                access->Preview().contentsRect().height());
    EXPECT_EQ(access->Zoom().Value(), std::trunc(fit * 100));
    EXPECT_DOUBLE_EQ(l.scaleX, std::trunc(fit * 100) / 100);
    EXPECT_EQ(access->LastZoom(), static_cast<int>(std::trunc(fit * 100)));
    EXPECT_TRUE(access->Zoom().isVisible());
    EXPECT_TRUE(access->Action("acZoomP")->isEnabled());
    // The same thumbnail again reloads nothing.
    access->Work().Bitmap().SetPixel(0, 0, 0xFF123456u);
    Click(0);
    EXPECT_EQ(access->Work().Bitmap().Pixel(0, 0), 0xFF123456u);
    Click(1);
    EXPECT_EQ(access->Panel(0), QStringLiteral("300x100"));
    EXPECT_EQ(access->CurrentScript(), access->Script(Path("two.png")));
}

// Three images, the first shown; the neighbour cache is filled in the background and WaitIdle
// makes each check see it finished.
TEST_F(WorkingSetTest, TheKeyboardBrowsesTheStripUnlessAFieldTakesTheKey) {
    window->SelectImages({Path("one.jpg"), Path("two.png"), Path("one.jpg")});
    Click(0);
    ASSERT_EQ(access->CurrentIndex(), 0);
    // The next picture was read while the first was shown.
    ASSERT_NE(access->Neighbours(), nullptr);
    access->Neighbours()->WaitIdle();
    EXPECT_NE(access->Neighbours()->Find(Path("two.png").toStdString()), nullptr);
    // The focus goes where a desktop puts it when the window is activated: to
    // the first widget of the focus chain that takes it by Tab.
    QWidget* first = window.get();
    do {
        first = first->nextInFocusChain();
    } while (first != window.get() &&
             !(first->isVisible() && first->isEnabled() && (first->focusPolicy() & Qt::TabFocus)));
    first->setFocus(Qt::TabFocusReason);
    // Right past the last image stays put; PageDown and PageUp reach the ends of this three-image
    // strip, like End and Home.
    struct Step {
        Qt::Key key;
        int current;
        const char* panel;
    } steps[] = {
        {Qt::Key_Right, 1, "300x100"},   {Qt::Key_Right, 2, "2400x1800"},
        {Qt::Key_Right, 2, "2400x1800"},  // past the end: it stays
        {Qt::Key_Home, 0, "2400x1800"},  {Qt::Key_PageDown, 2, "2400x1800"},
        {Qt::Key_Left, 1, "300x100"},    {Qt::Key_PageUp, 0, "2400x1800"},
        {Qt::Key_End, 2, "2400x1800"},
    };
    for (const Step& s : steps) {
        // To whatever has the focus, as a user's key goes.
        QWidget* focused = QApplication::focusWidget();
        QTest::keyClick(focused ? focused : window.get(), s.key);
        EXPECT_EQ(access->CurrentIndex(), s.current) << "key " << s.key;
        EXPECT_EQ(access->Strip().Selected(), s.current) << "key " << s.key;
        EXPECT_EQ(access->Panel(0), QString::fromLatin1(s.panel)) << "key " << s.key;
        // What the source view shows is the file's picture, however it was read.
        TFI_Image file;
        // The shown picture must equal a fresh read of the file, whether it came from the cache or
        // not.
        ASSERT_TRUE(test::Succeeded(
            file.LoadFromFile(access->Strip().ObjectList().at(s.current).toStdString())));
        EXPECT_TRUE(access->Source().Bitmap() == *file.Bitmap()) << "key " << s.key;
        access->Neighbours()->WaitIdle();
    }
    // The zoom field being edited keeps its arrows.
    access->Zoom().setFocus();
    QTest::keyClick(&access->Zoom(), Qt::Key_Left);
    // The current image stays at 2, the last one reached by End.
    EXPECT_EQ(access->CurrentIndex(), 2);
}

// Two colour actions, the second disabled; clicking runs the script on the working copy.
TEST_F(WorkingSetTest, WorkingCopyRunsOnlyEnabledActions) {
    window->SelectImages({Path("two.png")});
    TImageScript* script = access->Script(Path("two.png"));
    ASSERT_NE(script, nullptr);
    TColorParam negative;
    negative.Negative = true;
    TColorParam gray;
    gray.Gray = true;
    script->AddAction(akColor, negative);
    script->AddAction(akColor, gray);
    script->GetAction(1)->Enabled = false;
    Click(0);
    // Top-left quarter 0xC00000 turned negative, not grey.
    EXPECT_EQ(access->Work().Bitmap().Pixel(10, 10) & 0xFFFFFFu, 0x3FFFFFu);
    EXPECT_EQ(access->Preview().Bitmap(), access->Work().Bitmap());
}

// Zooming out from 0.15 stops at 0.1 (10 %) and goes no lower; zooming in from 4.89 leaves the
// scale unchanged, while from 1.0 it steps to 1.1, 110 % in the field, in plain scale mode.
TEST_F(WorkingSetTest, ZoomCommandsKeepTheirLimits) {
    window->SelectImages({Path("one.jpg")});
    Click(0);
    TImageView& p = access->Preview();
    p.SetScale(0.15);
    access->ZoomOut();
    EXPECT_DOUBLE_EQ(p.ScaleX(), 0.1);
    EXPECT_EQ(access->Zoom().Value(), 10);
    access->ZoomOut();
    EXPECT_DOUBLE_EQ(p.ScaleX(), 0.1);
    p.SetScale(4.89);
    access->ZoomIn();
    EXPECT_DOUBLE_EQ(p.ScaleX(), 4.89);
    p.SetScale(1.0);
    access->ZoomIn();
    EXPECT_NEAR(p.ScaleX(), 1.1, 1e-9);
    EXPECT_EQ(access->Zoom().Value(), 110);
    EXPECT_EQ(p.ScaleMode(), TScaleMode::smScale);
}

// An 8 x 6 picture fits above 500 %, beyond the field's range, so the field shows an out-of-range
// value and the view keeps its optimal mode instead of a fixed scale.
TEST_F(WorkingSetTest, TinyImageFittedAboveFiveHundredPercent) {
    WriteImage(Path("tiny.png"), 8, 6, FormatPNG);
    window->SelectImages({Path("tiny.png")});
    Click(0);
    EXPECT_GT(access->Zoom().Value(), 500);
    EXPECT_FALSE(access->Zoom().InRange());
    EXPECT_EQ(access->Preview().ScaleMode(), TScaleMode::smOptimal);
}

// The file is removed after choosing, so the click still makes index 1 current but shows a 0x0
// empty picture.
TEST_F(WorkingSetTest, DeletedFileShowsAnEmptyPicture) {
    window->SelectImages({Path("one.jpg"), Path("two.png")});
    QFile::remove(Path("two.png"));
    Click(1);
    EXPECT_EQ(access->Panel(0), QStringLiteral("0x0"));
    EXPECT_TRUE(access->Preview().Bitmap().Empty());
    EXPECT_EQ(access->CurrentIndex(), 1);
}

// wParam 9 selects the named image and 8 is ignored; a posted message waits until events are
// handled. The message maps to QEvent::User plus 0x0404.
TEST_F(WorkingSetTest, ScriptListSelectsAnImage) {
    window->SelectImages({Path("one.jpg"), Path("two.png")});
    TScriptParam param;
    param.FileName = Path("one.jpg").toStdString();
    SendMessage(window.get(), WM_SCRIPT_SELECT_IMAGE, 9, static_cast<TParam*>(&param));
    EXPECT_EQ(access->CurrentIndex(), 0);
    EXPECT_EQ(access->Strip().Selected(), 0);
    param.FileName = Path("two.png").toStdString();
    SendMessage(window.get(), WM_SCRIPT_SELECT_IMAGE, 8, static_cast<TParam*>(&param));
    EXPECT_EQ(access->CurrentIndex(), 0);  // only wParam 9 selects
    PostMessage(window.get(), WM_SCRIPT_SELECT_IMAGE, 9, static_cast<TParam*>(&param));
    EXPECT_EQ(access->CurrentIndex(), 0);  // queued
    QCoreApplication::processEvents();
    EXPECT_EQ(access->CurrentIndex(), 1);
    EXPECT_EQ(TWindowMessage::TypeOf(WM_SCRIPT_SELECT_IMAGE),
              static_cast<QEvent::Type>(QEvent::User + 0x0404));
}

// At 50 % the 1200 x 900 picture overflows the view, so it can be dragged; the move event is built
// by hand to carry the left button as held, and a drag of (10, 4) moves the offsets by the same
// amounts.
TEST_F(WorkingSetTest, DraggingMovesThePictureWithThePointer) {
    window->SelectImages({Path("one.jpg")});
    Click(0);
    TImageView& p = access->Preview();
    access->Zoom().SetValue(50);
    ASSERT_DOUBLE_EQ(p.ScaleX(), 0.5);
    ASSERT_TRUE(p.HorzScrollBarShown());
    p.ScrollBy(100, 100);
    const int x0 = p.Layout().offsetX;
    const int y0 = p.Layout().offsetY;
    QWidget* vp = p.viewport();
    QTest::mousePress(vp, Qt::LeftButton, {}, QPoint(200, 150));
    QMouseEvent move(QEvent::MouseMove, QPointF(210, 154), vp->mapToGlobal(QPointF(210, 154)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(vp, &move);
    QTest::mouseRelease(vp, Qt::LeftButton, {}, QPoint(210, 154));
    EXPECT_EQ(p.Layout().offsetX, x0 + 10);
    EXPECT_EQ(p.Layout().offsetY, y0 + 4);
}

// A wheel notch (120 units, negative for down) on the logo page scrolls nothing; on the result
// page at 100 % it scrolls by wheelScrollLines times the view's step.
TEST_F(WorkingSetTest, WheelScrollsOnlyTheResultPage) {
    window->SelectImages({Path("one.jpg")});
    TImageView& p = access->Preview();
    QWheelEvent down(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, -120), Qt::NoButton,
                     Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(access->Page("PageLogo"), &down);
    EXPECT_EQ(p.Layout().scrollY, 0);
    Click(0);
    access->Zoom().SetValue(100);
    ASSERT_TRUE(p.VertScrollBarShown());
    const int before = p.Layout().scrollY;
    QWheelEvent again(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(p.viewport(), &again);
    EXPECT_EQ(p.Layout().scrollY, before + QApplication::wheelScrollLines() * p.ScrollStep());
}

}  // namespace
}  // namespace pv

namespace pv {
namespace {

// Runs the command and answers the run's images that the wizard was given.
std::vector<std::string> WizardRunOf(TfrmOrlaV2& window, QAction* command) {
    // The zero timer must fire while the command runs, since shown is checked right after trigger
    // returns; it reads the wizard's images and cancels it.
    std::vector<std::string> files;
    bool shown = false;
    QTimer::singleShot(0, &window, [&] {
        auto* wizard = window.findChild<TfrmSaveWizard*>();
        if (!wizard) return;
        shown = wizard->isVisible();
        for (const TImageScript* s : wizard->Images) files.push_back(s->FileName);
        wizard->btnCancelClick();
    });
    command->trigger();
    EXPECT_TRUE(shown);
    return files;
}

// Both script commands hand the wizard every image in strip order; once the first is shown, saving
// hands only that one. ActionList1Update refreshes which commands are enabled.
TEST_F(WorkingSetTest, ApplyScriptAndOptimiseRunEveryImageSaveImageTheCurrentOne) {
    window->SelectImages({Path("one.jpg"), Path("two.png")});
    const std::vector<std::string> all = {Path("one.jpg").toStdString(),
                                          Path("two.png").toStdString()};
    window->ActionList1Update();
    EXPECT_EQ(WizardRunOf(*window, access->Action("acApplyScript")), all);
    EXPECT_EQ(WizardRunOf(*window, access->Action("acOptimize")), all);
    Click(0);
    window->ActionList1Update();
    ASSERT_TRUE(access->Action("acSaveImage")->isEnabled());
    EXPECT_EQ(WizardRunOf(*window, access->Action("acSaveImage")),
              std::vector<std::string>{Path("one.jpg").toStdString()});
}

// The zoom field in the status bar shows every zoom it can take whole, three
// digits and the unit included.
TEST_F(MainFormTest, TheZoomFieldShowsEveryZoomWhole) {
    // For 10, 100 and 500 the edit's text area must be at least as wide as the text, and the field
    // no narrower than its size hint.
    TfrmOrlaV2& w = Open();
    auto* zoom = w.findChild<TNumericField*>(QStringLiteral("bmZoom"));
    ASSERT_NE(zoom, nullptr);
    const QLineEdit* edit = zoom->findChild<QLineEdit*>();
    ASSERT_NE(edit, nullptr);
    for (const double v : {10.0, 100.0, 500.0}) {
        zoom->SetValue(v);
        QCoreApplication::processEvents();
        const QRect room = edit->contentsRect().marginsRemoved(edit->textMargins());
        EXPECT_GE(room.width(), edit->fontMetrics().horizontalAdvance(zoom->Text()))
            << zoom->Text().toStdString();
        EXPECT_GE(zoom->width(), zoom->sizeHint().width());
    }
}

// Apply script is disabled with no images, but Optimise still runs and answers with a single
// message.
TEST_F(MainFormTest, OptimisingAnEmptySetSaysThereIsNoScript) {
    Open();
    window->ActionList1Update();
    EXPECT_FALSE(access->Action("acApplyScript")->isEnabled());
    access->Action("acOptimize")->trigger();
    ASSERT_EQ(questions.size(), 1);
    EXPECT_EQ(questions[0], QStringLiteral("Il n'y a aucun script à exécuter"));
}

// The program's windows carry their own titles: no display name is pinned
// for the platform to append to each of them (" — Photo Vantor").
TEST(ProgramNames, WindowTitlesAreTheirOwn) {
    // Both names are process-wide, so they are saved here and restored at the end.
    const QString name = QCoreApplication::applicationName();
    const QString desktop = QGuiApplication::desktopFileName();
    NameTheProgram();
    EXPECT_EQ(QCoreApplication::applicationName(), QStringLiteral("Photo Vantor"));
    EXPECT_EQ(QGuiApplication::desktopFileName(), QStringLiteral("photo-vantor"));
    // Unpinned, the display name follows the application name.
    QCoreApplication::setApplicationName(QStringLiteral("pv-title-probe"));
    EXPECT_EQ(QGuiApplication::applicationDisplayName(), QStringLiteral("pv-title-probe"));
    QCoreApplication::setApplicationName(name);
    QGuiApplication::setDesktopFileName(desktop);
}

}  // namespace
}  // namespace pv
