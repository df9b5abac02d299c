// Drives the main window's script commands under the offscreen platform:
// recorded actions in the script list, moving, deleting and propagating
// them, saving and loading script files, the questions about unsaved
// scripts, the commands' enabled states and files dropped on the window.
#include "workspace/ScriptCommands.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>
#include <QWheelEvent>
#include <functional>

#include "base/IniFile.h"
#include "components/FileDialog.h"
#include "components/ImageView.h"
#include "components/NumericField.h"
#include "gui/Language.h"
#include "gui/MessageDlg.h"
#include "gui/ProgramPaths.h"
#include "gui/uMessages.h"
#include "imaging/file/FI_Image.h"
#include "save/uSaveWizard.h"
#include "script/uScript.h"
#include "script/uScriptFile.h"
#include "testsupport/MainWindowFixture.h"
#include "testsupport/QtTestApp.h"
#include "testsupport/core/StatusAssert.h"
#include "thumbs/uThumbPanel.h"
#include "tools/ToolWindows.h"
#include "tools/uColorForm.h"
#include "tools/uMirorTool.h"
#include "tools/uScriptTool.h"
#include "workspace/uMainForm.h"

// Lets gtest print QString values in failure messages as their text rather than as raw bytes.
inline void PrintTo(const QString& s, std::ostream* os) { *os << s.toStdString(); }

namespace pv {
namespace {

using test::Pump;
using test::UseLanguage;

// Builds an opaque w×h picture whose red, green and blue bytes depend on x, y and the seed, so
// pictures made with different seeds or sizes never compare equal; at x = 0, y = 0 with seed 1 the
// pixel is 0xFF010007 (red 1, green 0, blue 7).
TBitmap32 TestPicture(int w, int h, std::uint32_t seed) {
    TBitmap32 b(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b.SetPixel(x, y,
                       0xFF000000u | ((x * 5 + seed) & 0xFF) << 16 | ((y * 3) & 0xFF) << 8 |
                           ((x + y + seed * 7) & 0xFF));
    return b;
}

// The ASSERTs here only leave this helper on failure; the calling test goes on, so a later check
// usually fails too.
void WritePng(const QString& path, int w, int h, std::uint32_t seed = 1) {
    TBitmap32 b = TestPicture(w, h, seed);
    TFI_Image image;
    ASSERT_TRUE(image.AssignBitmap32(&b));
    ASSERT_TRUE(test::Succeeded(image.SaveToFile(path.toStdString(), FormatPNG, 0)));
}

// A file that cannot be opened reads as an empty array, so byte comparisons and isEmpty checks
// treat a missing file as empty.
QByteArray ReadAll(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

// Each test gets an open main window whose message boxes and file dialogs are replaced by hooks: a
// message box records its text and buttons and returns answer, and a file dialog records its
// object name and hands back dialogFile, or acts as cancelled while dialogFile is empty.
class ScriptCommandsTest : public test::TMainWindowFixture {
protected:
    void SetUp() override {
        TMainWindowFixture::SetUp();
        // Called with null here and again in TearDown, so each test starts and ends with the same
        // language setting.
        UseLanguage(nullptr);
        // Every message box text is appended to messages; the button pressed is whatever answer
        // holds, mrNo unless a test changes it.
        SetMessageDlgHook([this](const QString& text, TMsgDlgType, int buttons) {
            messages.append(text);
            lastButtons = buttons;
            return answer;
        });
        // Returning false makes the dialog behave as if the user cancelled it.
        TFileDialog::SetHook([this](TFileDialog& d, QStringList& files) {
            dialogs.append(d.objectName());
            if (dialogFile.isEmpty()) return false;
            files = {dialogFile};
            return true;
        });
        // The hooks are installed before the window opens, so any dialog it raises from the start
        // is captured.
        OpenWindow();
    }
    void TearDown() override {
        // The hooks are removed only after the fixture's own TearDown, so any box or dialog raised
        // while the window goes away still reaches them.
        TMainWindowFixture::TearDown();
        TFileDialog::SetHook(nullptr);
        SetMessageDlgHook(nullptr);
        UseLanguage(nullptr);
    }
    // Pictures p0.png, p1.png, ... form the working set; the first is current.
    void OpenPictures(int count) {
        // With count 2 this writes p0.png at 120×90 with seed 1 and p1.png at 130×90 with seed 2;
        // widths grow by 10 per picture.
        QStringList files;
        for (int i = 0; i < count; ++i) {
            files.append(Path(QStringLiteral("p%1.png").arg(i)));
            WritePng(files.back(), 120 + 10 * i, 90, static_cast<std::uint32_t>(i + 1));
        }
        window->SelectImages(files);
        // Clicking the first tile makes it the current image.
        Click(0);
    }
    void Click(int index) {
        // Clicks inside the tile's viewport, then pumps events so the selection is handled before
        // the caller goes on.
        QTest::mouseClick(access->Strip().Thumb(index)->viewport(), Qt::LeftButton, {},
                          QPoint(3, 3));
        Pump();
    }
    // Records a mirror with these flags on the current image through its tool.
    void RecordMirror(unsigned flags) {
        // Bit 0 of flags stands for the horizontal button and bit 1 for the vertical one; only the
        // bits that differ from the tool's current flags get a click.
        window->Tools().OpenTool(akMiror);
        // The tool keeps its flags from one use to the next.
        const unsigned now = static_cast<const TMirorParam*>(tools->Miror()->Param())->Flags;
        // XOR picks the bits to toggle: with the tool at 1 and flags 3, 1 ^ 3 = 2, so only the
        // vertical button is clicked.
        if ((flags ^ now) & 1u) tools->Miror()->btnHorz->click();
        if ((flags ^ now) & 2u) tools->Miror()->btnVert->click();
        // OK records the mirror as an action of the current image's script.
        tools->Miror()->OkBtn->click();
        Pump();
    }
    void RecordNegative() {
        // Records a negative colour action on the current image.
        window->Tools().OpenTool(akColor);
        tools->Color()->cbNegative->click();
        tools->Color()->OkBtn->click();
        Pump();
        tools->Color()->cbNegative->click();  // the tool keeps its settings otherwise
    }
    // The script tool's tree: each top-level item is an image with actions and its children are
    // that image's actions in script order.
    TfrmScriptTool& List() { return *tools->Scripts(); }
    QTreeWidgetItem* ImageNode(int i) { return List().VST->topLevelItem(i); }
    // at() throws for an index past the end of the scripts.
    TImageScript& Script(int i) { return *access->Scripts().at(static_cast<std::size_t>(i)); }
    // The source picture of image i with its script run over it.
    TBitmap32 Result(int i) {
        TFI_Image image;
        image.LoadFromFile(Script(i).FileName).Ok();
        TBitmap32 b(*image.Bitmap());
        Script(i).Run(b, b);
        return b;
    }
    // The action flags of image i in script order; dynamic_cast to a reference throws
    // std::bad_cast for any action that is not a mirror, so only use it on scripts made of
    // mirrors.
    std::vector<unsigned> Flags(int i) {
        std::vector<unsigned> flags;
        for (const auto& a : Script(i).Script.Actions)
            flags.push_back(dynamic_cast<const TMirorParam&>(*a->Param).Flags);
        return flags;
    }

    // Texts of all message boxes shown, in order.
    QStringList messages;
    // Object names of the file dialogs opened, in order.
    QStringList dialogs;
    // File the dialog hook returns; empty means the dialog is cancelled.
    QString dialogFile;
    // Buttons of the last message box, as a combination of mb flags.
    int lastButtons = 0;
    // Result the message hook gives back.
    int answer = mrNo;
};

TEST_F(ScriptCommandsTest, RecordedActionsAppearInTheListWithTheirTexts) {
    OpenPictures(2);
    // The list gets a node for an image only once it has an action.
    EXPECT_EQ(List().VST->topLevelItemCount(), 0);  // no node before an action
    RecordMirror(1);
    RecordNegative();
    // Image 1 gets a mirror with both flags, shown as "Horizontal/Vertical".
    Click(1);
    RecordMirror(3);
    ASSERT_EQ(List().VST->topLevelItemCount(), 2);
    EXPECT_EQ(List().VSTGetText(ImageNode(0), 0), QStringLiteral("p0.png"));
    ASSERT_EQ(ImageNode(0)->childCount(), 2);
    EXPECT_EQ(List().VSTGetText(ImageNode(0)->child(0), 0), QStringLiteral("Miroir Horizontal"));
    EXPECT_EQ(List().VSTGetText(ImageNode(0)->child(1), 0),
              QString::fromUtf8("Couleur : Négatif -"));
    ASSERT_EQ(ImageNode(1)->childCount(), 1);
    EXPECT_EQ(List().VSTGetText(ImageNode(1)->child(0), 0),
              QStringLiteral("Miroir Horizontal/Vertical"));
    // Recording actions sets the unsaved-scripts mark.
    EXPECT_TRUE(access->ScriptModified());
}

// One move: which of the three recorded actions is selected, the direction, and the flag order
// expected afterwards.
struct TMoveCase {
    int node;  // 0 A, 1 B, 2 C
    bool up;
    std::vector<unsigned> expected;  // A = 1, B = 2, C = 3
};

TEST_F(ScriptCommandsTest, MovingActionsUpAndDown) {
    // Middle up swaps with the first and middle down with the last; the first up and the last down
    // are at the ends and change nothing, e.g. {2, false} leaves 1, 2, 3.
    const std::vector<TMoveCase> cases = {
        {1, true, {2, 1, 3}},  {1, false, {1, 3, 2}}, {0, false, {2, 1, 3}},
        {2, false, {1, 2, 3}}, {0, true, {1, 2, 3}},
    };
    for (const TMoveCase& c : cases) {
        // Each case starts from a fresh single-picture set, so one move never carries over to the
        // next.
        OpenPictures(1);
        for (unsigned f : {1u, 2u, 3u}) RecordMirror(f);
        // Actions A, B and C are recorded with flags 1, 2 and 3, so each action's place can be
        // read back from its flags.
        ASSERT_EQ(Flags(0), (std::vector<unsigned>{1, 2, 3}));
        List().VST->setCurrentItem(ImageNode(0)->child(c.node));
        Pump();
        if (c.up)
            List().acUp->trigger();
        else
            List().acDown->trigger();
        Pump();
        EXPECT_EQ(Flags(0), c.expected) << c.node << (c.up ? " up" : " down");
        // The tree shows the script's order.
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(TfrmScriptTool::NodeAction(ImageNode(0)->child(i)), Script(0).GetAction(i));
        // After a move the work and preview images must equal the source re-run through the
        // reordered script.
        EXPECT_TRUE(access->Work().Bitmap() == Result(0));
        EXPECT_TRUE(access->Preview().Bitmap() == Result(0));
    }
}

TEST_F(ScriptCommandsTest, DeletingTheOnlyActionGivesTheSourceBack) {
    OpenPictures(1);
    RecordMirror(1);
    ASSERT_FALSE(access->Work().Bitmap() == access->Source().Bitmap());
    // Cleared first so the later check proves the delete itself set the mark.
    access->ScriptModified() = false;
    List().VST->setCurrentItem(ImageNode(0)->child(0));
    List().acDel->trigger();
    Pump();
    // Removing the last action leaves an empty script and no action node under the image.
    EXPECT_EQ(Script(0).Script.Count(), 0);
    EXPECT_EQ(ImageNode(0)->childCount(), 0);
    // With no action left, the images shown return to the untouched source.
    EXPECT_TRUE(access->Work().Bitmap() == access->Source().Bitmap());
    EXPECT_TRUE(access->Preview().Bitmap() == access->Source().Bitmap());
    // The scripts are no longer what was saved.
    EXPECT_TRUE(access->ScriptModified());
}

TEST_F(ScriptCommandsTest, PropagatingCopiesToEveryOtherImage) {
    // Only image 1 gets an action, so before propagating the tree's single node is image 1's.
    OpenPictures(3);
    Click(1);
    RecordMirror(2);
    // The preview is copied now to show that propagating does not re-render the current image.
    const TBitmap32 shown(access->Preview().Bitmap());
    access->ScriptModified() = false;
    List().VST->setCurrentItem(ImageNode(0)->child(0));
    // Copies the selected action into every other image's script.
    List().acReport->trigger();
    Pump();
    for (int i : {0, 2}) {
        ASSERT_EQ(Script(i).Script.Count(), 1) << i;
        // Each copy is its own object, not a shared pointer to the original.
        EXPECT_NE(Script(i).GetAction(0), Script(1).GetAction(0));
        EXPECT_EQ(Flags(i), (std::vector<unsigned>{2}));
    }
    // Now all three images have one action each and so a node each.
    ASSERT_EQ(List().VST->topLevelItemCount(), 3);
    int actionNodes = 0;
    for (int i = 0; i < 3; ++i) actionNodes += ImageNode(i)->childCount();
    EXPECT_EQ(actionNodes, 3);
    EXPECT_TRUE(access->Preview().Bitmap() == shown);
    EXPECT_EQ(access->CurrentIndex(), 1);
    EXPECT_TRUE(access->ScriptModified());
    // Disabling the original leaves the copies enabled.
    List().VSTChecking(ImageNode(0)->child(0));
    Pump();
    EXPECT_FALSE(Script(1).GetAction(0)->Enabled);
    EXPECT_TRUE(Script(0).GetAction(0)->Enabled);
    EXPECT_TRUE(Script(2).GetAction(0)->Enabled);
}

TEST_F(ScriptCommandsTest, CheckingAnActionOfAnotherImageMakesItCurrentFirst) {
    // Image 0 gets a mirror, then image 1 becomes current and gets one too.
    OpenPictures(2);
    RecordMirror(1);
    Click(1);
    RecordMirror(2);
    ASSERT_EQ(access->CurrentIndex(), 1);
    QTreeWidgetItem* node = ImageNode(0)->child(0);
    // Checking a box of a non-current image first makes that image current, then flips the action.
    ASSERT_TRUE(List().VSTChecking(node));
    Pump();
    EXPECT_EQ(access->CurrentIndex(), 0);
    EXPECT_FALSE(Script(0).GetAction(0)->Enabled);
    EXPECT_TRUE(Script(1).GetAction(0)->Enabled);
    // The box follows the action: disabled means unchecked.
    EXPECT_EQ(node->checkState(0), Qt::Unchecked);
    // With its only action disabled, image 0 shows its source unchanged.
    EXPECT_TRUE(access->Work().Bitmap() == access->Source().Bitmap());
}

// A flip the main window refuses (another image became current before the
// request was handled) leaves the action and its box as they were.
TEST_F(ScriptCommandsTest, ARefusedFlipLeavesTheBoxAsItWas) {
    // Same setup as the previous test: a mirror on each of two images, image 1 current.
    OpenPictures(2);
    RecordMirror(1);
    Click(1);
    RecordMirror(2);
    QTreeWidgetItem* node = ImageNode(0)->child(0);
    // The current image switches at once, while the flip itself waits for the event loop.
    ASSERT_TRUE(List().VSTChecking(node));
    ASSERT_EQ(access->CurrentIndex(), 0);
    // Image 1 becomes current again before the pending flip is handled, so the window refuses it.
    Click(1);
    Pump();
    EXPECT_TRUE(Script(0).GetAction(0)->Enabled);
    EXPECT_EQ(node->checkState(0), Qt::Checked);
    // The other image's box is untouched as well.
    EXPECT_EQ(ImageNode(1)->child(0)->checkState(0), Qt::Checked);
}

TEST_F(ScriptCommandsTest, SavedScriptsLoadBackExactly) {
    // Image 0 gets a mirror and a negative, image 1 a mirror.
    OpenPictures(2);
    RecordMirror(1);
    RecordNegative();
    Click(1);
    RecordMirror(2);
    // Disabling image 0's second action before saving checks that the enabled state is written and
    // read back.
    List().VSTChecking(ImageNode(0)->child(1));  // a disabled action travels too
    Pump();
    dialogFile = Path(QStringLiteral("first.tvxScript"));
    access->Action("acSaveScript")->trigger();
    Pump();
    // Saving clears the unsaved-scripts mark.
    EXPECT_FALSE(access->ScriptModified());
    const QByteArray first = ReadAll(dialogFile);
    ASSERT_FALSE(first.isEmpty());
    // A saved file begins with the header "TVX1.0".
    EXPECT_TRUE(first.startsWith("TVX1.0"));

    // dialogFile still names the file just saved, so this loads it straight back; the mark was
    // just cleared, so no question comes first.
    access->Action("acLoadScript")->trigger();
    Pump();
    EXPECT_TRUE(messages.isEmpty()) << messages.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(access->Strip().Count(), 2);
    // After loading no image is current and the logo is in front, with the script list shown.
    EXPECT_EQ(access->CurrentIndex(), -1);
    EXPECT_TRUE(access->LogoInFront());
    EXPECT_TRUE(List().isVisible());
    ASSERT_EQ(List().VST->topLevelItemCount(), 2);
    EXPECT_EQ(ImageNode(0)->childCount(), 2);
    // The disabled action comes back unchecked.
    EXPECT_EQ(ImageNode(0)->child(1)->checkState(0), Qt::Unchecked);
    EXPECT_EQ(ImageNode(1)->childCount(), 1);
    EXPECT_FALSE(access->ScriptModified());

    dialogFile = Path(QStringLiteral("second.tvxScript"));
    access->Action("acSaveScript")->trigger();
    Pump();
    // Saving the loaded scripts again must give the very same bytes: the round trip loses nothing.
    EXPECT_EQ(ReadAll(dialogFile), first);
    // Closing right after loading asks nothing.
    messages.clear();
    EXPECT_TRUE(window->close());
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(ScriptCommandsTest, AFileThatIsNotAScriptChangesNothing) {
    // With a single image no unsaved-scripts question is asked, so the only message expected is
    // about the file.
    OpenPictures(1);
    RecordMirror(1);
    dialogFile = Path(QStringLiteral("bad.tvxScript"));
    QFile f(dialogFile);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // A header "TVX2.0" with padding is not accepted as a script file.
    f.write("TVX2.0    0         ");
    f.close();
    access->Action("acLoadScript")->trigger();
    Pump();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages.front(), QStringLiteral("Ce fichier n'est pas un fichier script valide"));
    // The refused file leaves the set, its script, the current image and the list as before.
    EXPECT_EQ(access->Strip().Count(), 1);
    EXPECT_EQ(Script(0).Script.Count(), 1);
    EXPECT_EQ(access->CurrentIndex(), 0);
    EXPECT_EQ(List().VST->topLevelItemCount(), 1);
}

TEST_F(ScriptCommandsTest, ADamagedFileKeepsWhatCameBeforeTheDamage) {
    // Both pictures exist; each script gets one horizontal mirror.
    for (const char* name : {"a.png", "b.png"}) WritePng(Path(QString::fromLatin1(name)), 40, 30);
    std::vector<std::unique_ptr<TImageScript>> set;
    for (const char* name : {"a.png", "b.png"}) {
        set.push_back(
            std::make_unique<TImageScript>(Path(QString::fromLatin1(name)).toStdString()));
        TMirorParam p;
        p.Flags = 1;
        set.back()->AddAction(akMiror, p);
    }
    const QString file = Path(QStringLiteral("cut.tvxScript"));
    ASSERT_TRUE(WriteScriptFile(file.toStdString(), set).Ok);
    QByteArray bytes = ReadAll(file);
    // Dropping the last three bytes damages only the end of the file.
    ASSERT_TRUE(QFile::resize(file, bytes.size() - 3));
    // The load reports failure but keeps what it read before the damage.
    EXPECT_FALSE(window->LoadScriptFile(file));
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages.front().startsWith(
        QStringLiteral("Ce fichier n'est pas un fichier script valide")));
    // At least the first image's script with its one action survives.
    ASSERT_GE(access->Scripts().size(), 1u);
    EXPECT_EQ(Script(0).Script.Count(), 1);
    // The list and the scripts stay in step, one node per kept script.
    EXPECT_EQ(List().VST->topLevelItemCount(), static_cast<int>(access->Scripts().size()));
    EXPECT_EQ(access->CurrentIndex(), -1);
}

TEST_F(ScriptCommandsTest, MissingImagesAreToldOnceAndTheOthersLoad) {
    // a, b and c exist for now; gone/x.png is never written.
    for (const char* name : {"a.png", "b.png", "c.png"})
        WritePng(Path(QString::fromLatin1(name)), 40, 30);
    std::vector<std::unique_ptr<TImageScript>> set;
    // Each script gets two vertical mirrors so the kept ones can be checked for both actions.
    for (const char* name : {"a.png", "b.png", "gone/x.png", "c.png"}) {
        set.push_back(
            std::make_unique<TImageScript>(Path(QString::fromLatin1(name)).toStdString()));
        TMirorParam p;
        p.Flags = 2;
        set.back()->AddAction(akMiror, p);
        set.back()->AddAction(akMiror, p);
    }
    const QString file = Path(QStringLiteral("set.tvxScript"));
    ASSERT_TRUE(WriteScriptFile(file.toStdString(), set).Ok);
    // b.png is removed after the file is written, so it is missing when loading.
    ASSERT_TRUE(QFile::remove(Path(QStringLiteral("b.png"))));
    dialogFile = file;
    access->Action("acLoadScript")->trigger();
    Pump();
    // All missing paths are told in one message, and pictures that exist are not named.
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages.front().contains(Path(QStringLiteral("b.png"))));
    EXPECT_TRUE(messages.front().contains(Path(QStringLiteral("gone/x.png"))));
    EXPECT_FALSE(messages.front().contains(Path(QStringLiteral("a.png"))));
    // Only a and c load, and c's script keeps both actions as image 1.
    EXPECT_EQ(access->Strip().Count(), 2);
    ASSERT_EQ(access->Scripts().size(), 2u);
    EXPECT_EQ(Script(1).FileName, Path(QStringLiteral("c.png")).toStdString());
    EXPECT_EQ(Script(1).Script.Count(), 2);
    EXPECT_EQ(List().VST->topLevelItemCount(), 2);
}

// A picture that is there but cannot be read leaves the set with its reason;
// the others keep their scripts, in the file's order, each with its tile.
TEST_F(ScriptCommandsTest, UnreadableImagesLeaveTheSetWithTheirReasons) {
    for (const char* name : {"a.png", "c.png", "e.png"})
        WritePng(Path(QString::fromLatin1(name)), 40, 30);
    // b and d exist but hold bytes that cannot be read as a picture.
    for (const char* name : {"b.png", "d.png"}) {
        QFile damaged(Path(QString::fromLatin1(name)));
        ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
        damaged.write("\x89PNG\r\n\x1a\n not a picture after all");
    }
    std::vector<std::unique_ptr<TImageScript>> set;
    for (const char* name : {"a.png", "b.png", "c.png", "d.png", "e.png"}) {
        set.push_back(
            std::make_unique<TImageScript>(Path(QString::fromLatin1(name)).toStdString()));
        TMirorParam p;
        p.Flags = 1;
        set.back()->AddAction(akMiror, p);
    }
    const QString file = Path(QStringLiteral("set.tvxScript"));
    ASSERT_TRUE(WriteScriptFile(file.toStdString(), set).Ok);
    // Unreadable pictures do not make the load fail as a whole.
    EXPECT_TRUE(window->LoadScriptFile(file));
    ASSERT_EQ(messages.size(), 1) << messages.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(messages.front().startsWith(QStringLiteral("Ces fichiers n'ont pas pu être lus")));
    // Each unreadable path is followed by " : " and its reason.
    EXPECT_TRUE(messages.front().contains(Path(QStringLiteral("b.png")) + QStringLiteral(" : ")));
    EXPECT_TRUE(messages.front().contains(Path(QStringLiteral("d.png"))));
    EXPECT_FALSE(messages.front().contains(Path(QStringLiteral("c.png"))));
    // a, c and e stay in the file's order, each with its script and a tile in the strip.
    ASSERT_EQ(access->Scripts().size(), 3u);
    EXPECT_EQ(access->Strip().Count(), 3);
    const char* kept[] = {"a.png", "c.png", "e.png"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Script(i).FileName, Path(QString::fromLatin1(kept[i])).toStdString());
        EXPECT_EQ(Script(i).Script.Count(), 1);
        EXPECT_EQ(access->Strip().ObjectList().at(i), Path(QString::fromLatin1(kept[i])));
    }
    EXPECT_EQ(List().VST->topLevelItemCount(), 3);
    EXPECT_EQ(access->CurrentIndex(), -1);
    // The load leaves the working set unmarked as changed.
    EXPECT_FALSE(access->WorkingSet().Modified());
}

// Pictures chosen while a script file's tiles are still being made replace
// its set: the file's load ends quietly and lists nothing of its own.
TEST_F(ScriptCommandsTest, PicturesChosenWhileAScriptFileLoadsReplaceIt) {
    std::vector<std::unique_ptr<TImageScript>> set;
    // Six 400×300 pictures with empty scripts; making their tiles takes long enough for the timer
    // below to run first.
    for (int i = 0; i < 6; ++i) {
        const QString name = Path(QStringLiteral("s%1.png").arg(i));
        WritePng(name, 400, 300, static_cast<std::uint32_t>(i + 1));
        set.push_back(std::make_unique<TImageScript>(name.toStdString()));
    }
    const QString file = Path(QStringLiteral("set.tvxScript"));
    ASSERT_TRUE(WriteScriptFile(file.toStdString(), set).Ok);
    const QString chosen = Path(QStringLiteral("chosen.png"));
    WritePng(chosen, 40, 30);
    // Runs from the load's own wait for its first tile.
    QTimer::singleShot(0, window.get(), [&] { window->SelectImages({chosen}); });
    // The load gives up once other pictures replace its set.
    EXPECT_FALSE(window->LoadScriptFile(file));
    Pump();
    // Being replaced is not told as an error.
    EXPECT_TRUE(messages.isEmpty()) << messages.join(QLatin1Char('|')).toStdString();
    // Only the chosen picture remains, with its own script.
    ASSERT_EQ(access->Scripts().size(), 1u);
    EXPECT_EQ(Script(0).FileName, chosen.toStdString());
    EXPECT_EQ(access->Strip().Count(), 1);
    // Whatever nodes the list holds belong to the chosen picture, none to the script file's.
    for (int i = 0; i < List().VST->topLevelItemCount(); ++i)
        EXPECT_EQ(List().VST->topLevelItem(i)->data(0, TfrmScriptTool::FullPathRole).toString(),
                  chosen);
}

TEST_F(ScriptCommandsTest, AScriptFromWindowsFindsItsImagesBesideIt) {
    // The pictures sit beside the script file and in a trip subfolder.
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("trip")));
    WritePng(Path(QStringLiteral("beside.png")), 40, 30);
    WritePng(Path(QStringLiteral("trip/sea.png")), 40, 30);
    std::vector<std::unique_ptr<TImageScript>> set;
    // Recorded as Windows paths from other drives, none of which exist here; each must be found by
    // its tail beside the script.
    for (const char* name : {"C:\\Users\\Anne\\Photos\\beside.png", "D:\\Photos\\trip\\sea.png"})
        set.push_back(std::make_unique<TImageScript>(name));
    const QString file = Path(QStringLiteral("win.tvxScript"));
    ASSERT_TRUE(WriteScriptFile(file.toStdString(), set).Ok);
    EXPECT_TRUE(window->LoadScriptFile(file));
    EXPECT_TRUE(messages.isEmpty()) << messages.join(QLatin1Char('|')).toStdString();
    ASSERT_EQ(access->Scripts().size(), 2u);
    EXPECT_EQ(Script(0).FileName, Path(QStringLiteral("beside.png")).toStdString());
    // The second picture is found by the folder part of its tail, trip/sea.png.
    EXPECT_EQ(Script(1).FileName, Path(QStringLiteral("trip/sea.png")).toStdString());

    // A name in Windows-1252.
    WritePng(Path(QStringLiteral("été.png")), 40, 30);
    set.clear();
    // A placeholder of three plain letters stands in the written path and is overwritten in the
    // file's bytes.
    set.push_back(std::make_unique<TImageScript>("C:\\Photos\\ZtZ.png"));
    ASSERT_TRUE(WriteScriptFile(file.toStdString(), set).Ok);
    QByteArray bytes = ReadAll(file);
    // Three bytes replace three bytes, so the file keeps its length; the name it now holds is not
    // UTF-8 and must still resolve to été.png.
    bytes.replace("ZtZ", "\xE9t\xE9");
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(bytes);
    out.close();
    EXPECT_TRUE(window->LoadScriptFile(file));
    EXPECT_TRUE(messages.isEmpty()) << messages.join(QLatin1Char('|')).toStdString();
    ASSERT_EQ(access->Scripts().size(), 1u);
    EXPECT_EQ(Script(0).FileName, Path(QStringLiteral("été.png")).toStdString());
}

// Only x.jpg under a/b and y.jpg at the root exist.
TEST(ResolveScriptImage, FindsTheRecordedPlaceOrTheSameTailBesideTheScript) {
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("a/b")));
    for (const char* name : {"a/b/x.jpg", "y.jpg"}) {
        QFile f(dir.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    const QString root = dir.path();
    struct TCase {
        QString recorded;
        QString expected;
    };
    // An existing path is kept as it is; a drive, UNC or Unix path elsewhere is matched by its
    // tail under root; a path with .. parts, a tail that is not there, and an empty path all give
    // an empty result.
    const std::vector<TCase> cases = {
        {root + QStringLiteral("/a/b/x.jpg"), root + QStringLiteral("/a/b/x.jpg")},
        {QStringLiteral("C:\\work\\a\\b\\x.jpg"), root + QStringLiteral("/a/b/x.jpg")},
        {QStringLiteral("\\\\server\\share\\y.jpg"), root + QStringLiteral("/y.jpg")},
        {QStringLiteral("/elsewhere/y.jpg"), root + QStringLiteral("/y.jpg")},
        {QStringLiteral("C:\\..\\..\\etc\\passwd"), QString()},
        {QStringLiteral("C:\\nowhere\\z.jpg"), QString()},
        {QString(), QString()},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(ResolveScriptImage(c.recorded, root), c.expected) << c.recorded.toStdString();
}

TEST_F(ScriptCommandsTest, TheModifiedMarkQuestions) {
    // One image: no question.
    OpenPictures(1);
    RecordMirror(1);
    answer = mrCancel;
    EXPECT_TRUE(access->ScriptModified());
    window->close();
    EXPECT_TRUE(messages.isEmpty());
    // The same window is shown again for the rest of the test.
    window->show();
    // Two images: Yes, No and Cancel.
    OpenPictures(2);
    RecordMirror(1);
    messages.clear();
    answer = mrCancel;
    // With two images and unsaved actions, closing asks, and Cancel keeps the window open.
    EXPECT_FALSE(window->close());
    ASSERT_EQ(messages.size(), 1);
    // The question offers Yes, No and Cancel.
    EXPECT_EQ(lastButtons, mbYes | mbNo | mbCancel);
    EXPECT_TRUE(window->isVisible());
    // Yes with a cancelled dialog keeps the window.
    answer = mrYes;
    // An empty dialogFile makes the save dialog act as cancelled.
    dialogFile.clear();
    EXPECT_FALSE(window->close());
    EXPECT_EQ(dialogs.back(), QStringLiteral("JvSaveDialog2"));
    // Yes into a folder that does not exist: the reason is told, the window
    // stays and the mark with it.
    messages.clear();
    dialogFile = Path(QStringLiteral("no/such/folder/s.tvxScript"));
    EXPECT_FALSE(window->close());
    // Two messages: the question, then the reason the save failed, naming the file.
    ASSERT_EQ(messages.size(), 2);
    EXPECT_TRUE(messages.at(1).contains(QStringLiteral("s.tvxScript")))
        << messages.at(1).toStdString();
    // A failed save leaves the mark set.
    EXPECT_TRUE(access->ScriptModified());
    // Yes and a good file: saved, then closed.
    dialogFile = Path(QStringLiteral("s.tvxScript"));
    // A good file is written, the mark cleared and the window closes.
    EXPECT_TRUE(window->close());
    EXPECT_TRUE(QFileInfo::exists(dialogFile));
    EXPECT_FALSE(access->ScriptModified());
}

// Every edit made in the script list after the scripts were saved marks them
// modified, so that closing asks before the edit is lost.
TEST_F(ScriptCommandsTest, EditsInTheScriptListAreNeverLostAtClose) {
    // Each case is one kind of edit made after saving, with a label shown by SCOPED_TRACE when it
    // fails.
    struct Case {
        const char* what;
        std::function<void()> edit;
    } cases[] = {
        {"moving an action down",
         [this] {
             List().VST->setCurrentItem(ImageNode(0)->child(0));
             List().acDown->trigger();
         }},
        {"deleting an action",
         [this] {
             List().VST->setCurrentItem(ImageNode(0)->child(1));
             List().acDel->trigger();
         }},
        {"copying an action to every image",
         [this] {
             List().VST->setCurrentItem(ImageNode(0)->child(0));
             List().acReport->trigger();
         }},
        {"disabling an action", [this] { List().VSTChecking(ImageNode(0)->child(0)); }},
    };
    // Each round saves to its own file, so each case compares against its own saved bytes.
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OpenPictures(2);
        RecordMirror(1);
        RecordNegative();
        dialogFile = Path(QStringLiteral("saved%1.tvxScript").arg(++round));
        access->Action("acSaveScript")->trigger();
        Pump();
        ASSERT_FALSE(access->ScriptModified());
        const QByteArray saved = ReadAll(dialogFile);
        c.edit();
        Pump();
        EXPECT_TRUE(access->ScriptModified());
        messages.clear();
        answer = mrCancel;
        // Cancel keeps the window open and the saved file unchanged.
        EXPECT_FALSE(window->close());
        EXPECT_EQ(messages.size(), 1);
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(ReadAll(dialogFile), saved);
        // Back to the default answer for the next round.
        answer = mrNo;
    }
}

TEST_F(ScriptCommandsTest, LoadingAsksAboutUnsavedScriptsFirst) {
    OpenPictures(2);
    RecordMirror(1);
    // A script file with no images at all; loading it leaves an empty set.
    std::vector<std::unique_ptr<TImageScript>> none;
    dialogFile = Path(QStringLiteral("empty.tvxScript"));
    ASSERT_TRUE(WriteScriptFile(dialogFile.toStdString(), none).Ok);
    // Cancel at the question stops before the open dialog appears and keeps both pictures.
    answer = mrCancel;
    access->Action("acLoadScript")->trigger();
    Pump();
    EXPECT_EQ(messages.size(), 1);
    EXPECT_EQ(access->Strip().Count(), 2);
    EXPECT_TRUE(dialogs.isEmpty());
    // No goes on to the open dialog and loads the empty file, clearing the strip and the list.
    answer = mrNo;
    access->Action("acLoadScript")->trigger();
    Pump();
    EXPECT_EQ(dialogs, QStringList{QStringLiteral("JvOpenDialog1")});
    EXPECT_EQ(access->Strip().Count(), 0);
    EXPECT_EQ(List().VST->topLevelItemCount(), 0);
}

TEST_F(ScriptCommandsTest, F2AndTheMenuCaption) {
    EXPECT_FALSE(List().isVisible());
    // Menu captions are refreshed only by this update, so it runs before each caption check.
    window->ActionList1Update();
    QAction* item = access->Action("Afficherlafentredesscripts1");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->text(), QStringLiteral("Afficher la fenêtre des scripts"));
    // F2 shows the script list, and the caption then offers to hide it.
    QTest::keyClick(window.get(), Qt::Key_F2);
    Pump();
    EXPECT_TRUE(List().isVisible());
    window->ActionList1Update();
    EXPECT_EQ(item->text(), QStringLiteral("Masquer la fenêtre des scripts"));
    // The display button's tooltip follows the same caption.
    EXPECT_EQ(access->DisplayButton()->toolTip(), QStringLiteral("Masquer la fenêtre des scripts"));
    QTest::keyClick(window.get(), Qt::Key_F2);
    Pump();
    EXPECT_FALSE(List().isVisible());
    // The list's close button hides it.
    access->Action("acDisplayScript")->trigger();
    Pump();
    ASSERT_TRUE(List().isVisible());
    // Closing the list itself also brings the caption back to "Afficher".
    List().close();
    window->ActionList1Update();
    EXPECT_EQ(item->text(), QStringLiteral("Afficher la fenêtre des scripts"));
}

TEST_F(ScriptCommandsTest, EnabledStatesOfTheCommands) {
    // Reads whether the named command is enabled right now.
    const auto on = [this](const char* name) { return access->Action(name)->isEnabled(); };
    window->ActionList1Update();
    // Without images, apply, resize and zoom fit are disabled while save, load and display stay
    // enabled.
    EXPECT_FALSE(on("acApplyScript"));
    EXPECT_TRUE(on("acSaveScript"));
    EXPECT_TRUE(on("acLoadScript"));
    EXPECT_TRUE(on("acDisplayScript"));
    EXPECT_FALSE(on("acResize"));
    EXPECT_FALSE(on("acZoomFit"));
    // The list's apply button does nothing without images.
    PostMessage(window.get(), WM_SCRIPT_APPLY, 0, nullptr);
    Pump();
    EXPECT_TRUE(messages.isEmpty());
    OpenPictures(2);
    window->ActionList1Update();
    EXPECT_TRUE(on("acApplyScript"));
    EXPECT_TRUE(on("acZoomFit"));
    EXPECT_TRUE(access->Zoom().isVisible());
    // With the resize tool open its own command is disabled, the other tools stay enabled and the
    // zoom commands are disabled and their control hidden.
    window->Tools().OpenTool(akResize);
    Pump();
    window->ActionList1Update();
    EXPECT_FALSE(on("acResize"));
    for (const char* name : {"acRotate", "acCrop", "acBorder", "acColor", "acMiror", "acText"})
        EXPECT_TRUE(on(name)) << name;
    for (const char* name : {"acZoomFit", "acZoomM", "acZoomP"}) EXPECT_FALSE(on(name)) << name;
    EXPECT_FALSE(access->Zoom().isVisible());
    EXPECT_FALSE(access->Zoom().isEnabled());
}

TEST_F(ScriptCommandsTest, ApplyHandsTheStripsScriptsOverOrSaysThereAreNone) {
    // Called directly with no images, apply tells that there is no script.
    access->ApplyScript();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages.front(), QStringLiteral("Il n'y a aucun script à exécuter"));
    std::vector<TImageScript*> handed;
    // Catches the scripts handed over when applying; handed stays empty unless the signal fires.
    QObject::connect(window.get(), &TfrmOrlaV2::ApplyScriptRequested,
                     [&handed, this](const std::vector<TImageScript*>& s) {
                         handed = s;
                         // The save wizard opens next; close it once it shows.
                         QTimer::singleShot(0, window.get(), [this] {
                             if (auto* wizard = window->findChild<TfrmSaveWizard*>())
                                 wizard->btnCancelClick();
                         });
                     });
    OpenPictures(3);
    PostMessage(window.get(), WM_SCRIPT_APPLY, 0, nullptr);
    Pump();
    ASSERT_EQ(handed.size(), 3u);
    // The same script objects, in strip order, are handed over.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(handed[static_cast<std::size_t>(i)], &Script(i));
}

void Drop(QWidget* target, const QStringList& files) {
    // The events only borrow the mime data, which lives until this helper returns.
    QMimeData data;
    QList<QUrl> urls;
    for (const QString& f : files) urls.append(QUrl::fromLocalFile(f));
    data.setUrls(urls);
    // The drop is sent only if the drag-enter was accepted, as a real drag would do.
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &drop);
    // Lets the window finish handling the drop before checks run.
    Pump();
}

TEST_F(ScriptCommandsTest, DroppedPicturesAndScriptFiles) {
    QStringList pictures;
    for (const char* name : {"d1.png", "d2.png"}) {
        pictures.append(Path(QString::fromLatin1(name)));
        WritePng(pictures.back(), 50, 40);
    }
    // Dropped pictures become the set in the order dropped.
    Drop(window.get(), pictures);
    EXPECT_EQ(access->Strip().Count(), 2);
    EXPECT_EQ(access->Strip().ObjectList(), pictures);
    // A script file dropped asks first when two images have unsaved actions.
    Click(0);
    RecordMirror(1);
    std::vector<std::unique_ptr<TImageScript>> set;
    // The script file names only d2.png.
    set.push_back(std::make_unique<TImageScript>(pictures.at(1).toStdString()));
    const QString file = Path(QStringLiteral("drop.tvxScript"));
    ASSERT_TRUE(WriteScriptFile(file.toStdString(), set).Ok);
    answer = mrCancel;
    // Cancel at the question leaves both pictures in place.
    Drop(window.get(), {file});
    EXPECT_EQ(messages.size(), 1);
    EXPECT_EQ(access->Strip().Count(), 2);
    answer = mrNo;
    Drop(window.get(), {file});
    // No loads the script file, leaving just d2.png and showing the script list.
    EXPECT_EQ(access->Strip().Count(), 1);
    EXPECT_EQ(access->Strip().ObjectList(), QStringList{pictures.at(1)});
    EXPECT_TRUE(List().isVisible());
}

TEST_F(ScriptCommandsTest, FilesNamedAtStartShowTheFirstPictureOrLoadTheScript) {
    WritePng(Path(QStringLiteral("s1.png")), 60, 40);
    WritePng(Path(QStringLiteral("s2.png")), 60, 40);
    // Pictures named at start open with the first as current and its result in front.
    window->OpenFiles({Path(QStringLiteral("s1.png")), Path(QStringLiteral("s2.png"))});
    Pump();
    EXPECT_EQ(access->CurrentIndex(), 0);
    EXPECT_TRUE(access->ResultInFront());
    // 60 is the width written for s1.png, so the source shown is the first picture.
    EXPECT_EQ(access->Source().Bitmap().Width(), 60);
    std::vector<std::unique_ptr<TImageScript>> set;
    set.push_back(std::make_unique<TImageScript>(Path(QStringLiteral("s2.png")).toStdString()));
    const QString file = Path(QStringLiteral("start.tvxScript"));
    ASSERT_TRUE(WriteScriptFile(file.toStdString(), set).Ok);
    // A script file named at start is loaded like one chosen with the dialog: one picture, none
    // current, logo in front.
    window->OpenFiles({file});
    Pump();
    EXPECT_EQ(access->Strip().Count(), 1);
    EXPECT_EQ(access->CurrentIndex(), -1);
    EXPECT_TRUE(access->LogoInFront());
}

TEST_F(ScriptCommandsTest, ThePickerOpensOnEverySupportedFormat) {
    QString first;
    // Only records the initial filter and cancels, so nothing is opened.
    TFileDialog::SetHook([&first](TFileDialog& d, QStringList&) {
        first = d.InitialNameFilter();
        return false;
    });
    access->Action("acSelectImage")->trigger();
    Pump();
    // The first filter shown is the all-formats entry, and it includes JPEG.
    EXPECT_TRUE(first.startsWith(QStringLiteral("Tous les formats supportés")))
        << first.toStdString();
    EXPECT_TRUE(first.contains(QStringLiteral("*.jpg"))) << first.toStdString();
}

TEST(FileDialogFilter, TheFirstEntryShownFollowsTheIndex) {
    TFileDialog d(TFileDialog::dkOpen, nullptr);
    // Without a filter, no entry is shown first.
    EXPECT_EQ(d.InitialNameFilter(), QString());
    // Labels and patterns alternate, separated by |; several patterns in one entry are separated
    // by ;.
    d.SetFilter(QStringLiteral("A|*.a|B|*.b|C|*.c;*.d"));
    // Index 0 gives the first entry and 1 the second; -1 and 7 are out of range and give the last
    // entry, its patterns shown with spaces instead of ;.
    const std::vector<std::pair<int, QString>> cases = {
        {0, QStringLiteral("A (*.a)")},
        {1, QStringLiteral("B (*.b)")},
        {-1, QStringLiteral("C (*.c *.d)")},
        {7, QStringLiteral("C (*.c *.d)")},
    };
    for (const auto& [index, expected] : cases) {
        d.SetFilterIndex(index);
        EXPECT_EQ(d.InitialNameFilter(), expected) << index;
    }
}

TEST_F(ScriptCommandsTest, TouchpadScrollingFollowsPixelsAndPartsOfANotch) {
    // A large picture zoomed in six times leaves a vertical scroll range over 200 pixels.
    WritePng(Path(QStringLiteral("big.png")), 1600, 1600);
    window->SelectImages({Path(QStringLiteral("big.png"))});
    Click(0);
    for (int i = 0; i < 6; ++i) access->Action("acZoomP")->trigger();
    Pump();
    QScrollBar* bar = access->Preview().verticalScrollBar();
    ASSERT_GT(bar->maximum(), 200);
    bar->setValue(100);
    QWidget* target = access->Preview().viewport();
    const QPointF at(20, 20);
    const auto wheel = [&](QPoint pixels, QPoint angle) {
        QWheelEvent e(at, target->mapToGlobal(at), pixels, angle, Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(target, &e);
    };
    // When a pixel delta is present the bar moves by exactly those pixels, 100 to 107, and the
    // angle part is ignored.
    wheel(QPoint(0, -7), QPoint(0, -21));
    EXPECT_EQ(bar->value(), 107);
    // Without pixels: a third of a notch twice does nothing, the third makes one step.
    const int step = QApplication::wheelScrollLines() * access->Preview().ScrollStep();
    // An angle delta of 40 is a third of a notch of 120; parts are kept until they add up, so
    // three of them make one step.
    wheel(QPoint(), QPoint(0, -40));
    wheel(QPoint(), QPoint(0, -40));
    EXPECT_EQ(bar->value(), 107);
    wheel(QPoint(), QPoint(0, -40));
    // The bar stops at its maximum if a step would go past it.
    EXPECT_EQ(bar->value(), std::min(107 + step, bar->maximum()));
}

TEST_F(ScriptCommandsTest, TheFirstStartShowsEveryCommandWhenTheScreenAllows) {
    // No settings file in the program's folder: the first start's size.
    window->SetToolWindows(nullptr);
    window.reset();
    TfrmOrlaV2 fresh;
    fresh.show();
    pv::Pump();
    TfrmOrlaV2TestAccess a(fresh);
    const QRect avail = fresh.screen()->availableGeometry();
    // The first-start size fits the available screen unless the window's minimum is larger.
    EXPECT_LE(fresh.width(), std::max(avail.width(), fresh.minimumWidth()));
    EXPECT_LE(fresh.height(), std::max(avail.height(), fresh.minimumHeight()));
    QWidget* area = a.CommandBar()->parentWidget();
    // How many pixels the command bar lacks in its area; zero or less means every command fits.
    const int lacking = a.CommandBar()->sizeHint().height() - area->height();
    // Either all commands fit, or the window is within 60 pixels of the screen's full available
    // height.
    EXPECT_TRUE(lacking <= 0 || fresh.height() >= avail.height() - 60) << lacking;
    if (lacking <= 0) {
        QWidget* bar = a.CommandBar();
        // When everything fits, no tool button reaches below the bar's bottom edge.
        for (QToolButton* b : bar->findChildren<QToolButton*>())
            EXPECT_LE(b->geometry().bottom(), bar->height()) << b->text().toStdString();
    }
    fresh.close();
    window = std::make_unique<TfrmOrlaV2>();  // for the fixture's end
}

}  // namespace
}  // namespace pv
