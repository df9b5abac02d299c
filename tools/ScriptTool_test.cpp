// Drives the script list window under the offscreen platform: node texts in
// both languages, the checking rule, and the messages it sends for moving,
// deleting, propagating and checking actions.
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
#include "thumbs/uThumbPanel.h"
#include "tools/ToolWindows.h"
#include "tools/uColorForm.h"
#include "tools/uMirorTool.h"
#include "tools/uScriptTool.h"
#include "workspace/uMainForm.h"

// Lets gtest show QString values in failed expectations as their text, converted with toStdString.
inline void PrintTo(const QString& s, std::ostream* os) { *os << s.toStdString(); }

namespace pv {

namespace {

using test::Pump;
using test::UseLanguage;

// Records the messages posted or sent to it. The script list window's
// TScriptParam is copied when the message is handled; the action messages'
// lParam is kept as the name it is.
class TRecorder : public QWidget {
public:
    // One recorded message. param gets only Action and FileName, copied from a TScriptParam on
    // preview and select-image messages; on every other message it stays default.
    struct TEntry {
        int msg;
        std::intptr_t wParam;
        void* lParam;
        TScriptParam param;
    };
    std::vector<TEntry> entries;
    int Count(int msg) const {
        return static_cast<int>(std::count_if(entries.begin(), entries.end(),
                                              [msg](const TEntry& e) { return e.msg == msg; }));
    }

protected:
    // Events for which TWindowMessage::MsgOf gives 0 go on to QWidget::event. Every other event is
    // recorded and accepted by returning true, so nothing else handles it.
    bool event(QEvent* e) override {
        if (TWindowMessage::MsgOf(e) == 0) return QWidget::event(e);
        auto& m = static_cast<TWindowMessage&>(*e);
        TEntry entry{m.Msg(), m.WParam(), m.LParam(), {}};
        // If lParam holds another TParam type, dynamic_cast gives null and entry.param stays
        // empty.
        if ((m.Msg() == WM_ACTION_PREVIEW || m.Msg() == WM_SCRIPT_SELECT_IMAGE) && m.LParam()) {
            const auto* p = dynamic_cast<const TScriptParam*>(static_cast<TParam*>(m.LParam()));
            if (p) {
                entry.param.Action = p->Action;
                entry.param.FileName = p->FileName;
            }
        }
        entries.push_back(std::move(entry));
        return true;
    }
};

// Builds a parameter of type P and lets the lambda set its fields. It returns the result as the
// base TParam pointer that Script.Add takes.
template <class P, class F>
std::unique_ptr<TParam> Make(F fill) {
    auto p = std::make_unique<P>();
    fill(*p);
    return p;
}

// ---------------------------------------------------------------- the window alone

class ScriptWindowTest : public ::testing::Test {
protected:
    // The recorder becomes the application main window before the form is built, so messages the
    // form addresses to the main window land in recorder.entries. UseLanguage(nullptr) selects the
    // built-in texts.
    void SetUp() override {
        SetApplicationMainWindow(&recorder);
        UseLanguage(nullptr);
        form = std::make_unique<TfrmScriptTool>();
    }
    // Runs in the reverse order of SetUp: the form is destroyed while the recorder is still the
    // main window. Only then are the language and the main window reset.
    void TearDown() override {
        form.reset();
        UseLanguage(nullptr);
        SetApplicationMainWindow(nullptr);
    }
    QTreeWidgetItem* ImageNode(int i) { return form->VST->topLevelItem(i); }
    QString Text(QTreeWidgetItem* node) { return form->VSTGetText(node, 0); }
    // A click in the middle of the node's row, away from its check box.
    void Select(QTreeWidgetItem* node) {
        form->show();
        Pump();
        const QRect r = form->VST->visualItemRect(node);
        QTest::mouseClick(form->VST->viewport(), Qt::LeftButton, {},
                          QPoint(r.left() + r.width() * 2 / 3, r.center().y()));
        Pump();
    }

    TRecorder recorder;
    std::unique_ptr<TfrmScriptTool> form;
};

// One kind of action parameter, with the node text expected under the French texts and under
// English.ini.
struct TTextCase {
    const char* what;
    std::function<std::unique_ptr<TParam>()> param;
    const char* french;
    const char* english;
};

// Adds every case to one script and shows it under one image node, then checks each node text in
// three language settings. The image node shows only the file name, has no column-1 text and no
// check-state data.
TEST_F(ScriptWindowTest, NodeTextsInBothLanguages) {
    const std::vector<TTextCase> cases = {
        {"resize",
         [] { return Make<TResizeParam>([](auto& p) { p.Width = 1024, p.Height = 768; }); },
         "Redimensionnement : 1024 x 768", "Resize: 1024 x 768"},
        {"rotate 90", [] { return Make<TRotateParam>([](auto& p) { p.Angle = 90; }); },
         "Rotation :  90°", "Rotation:  90°"},
        {"rotate -90", [] { return Make<TRotateParam>([](auto& p) { p.Angle = -90; }); },
         "Rotation : -90°", "Rotation: -90°"},
        {"rotate 180", [] { return Make<TRotateParam>([](auto& p) { p.Angle = 180; }); },
         "Rotation : 180°", "Rotation: 180°"},
        {"crop",
         [] {
             return Make<TCropParam>(
                 [](auto& p) { p.Left = 10, p.Top = 20, p.Right = 300, p.Bottom = 400; });
         },
         "Découpage : (10,20)-(300,400)", "Crop: (10,20)-(300,400)"},
        {"contrast", [] { return Make<TColorParam>([](auto& p) { p.Contrast = 20; }); },
         "Couleur : Contraste : 20", "Colour: Contrast: 20"},
        {"intensity", [] { return Make<TColorParam>([](auto& p) { p.Intensity = -30; }); },
         "Couleur : Intensité : -30 -", "Colour: Brightness: -30 -"},
        {"grey and sepia",
         [] { return Make<TColorParam>([](auto& p) { p.Gray = true, p.Sepia = 40; }); },
         "Couleur : Niveau de gris - Sepia : 40 -", "Colour: Greyscale - Sepia: 40 -"},
        {"colour, nothing set", [] { return Make<TColorParam>([](auto&) {}); },
         "Couleur :", "Colour:"},
        {"border and frame",
         [] {
             return Make<TBorderParam>([](auto& p) {
                 p.Border = true, p.BorderWidth = 5, p.Frame = true, p.FrameWidth = 3,
                 p.FrameOffset = 2;
             });
         },
         "Bordure : 5 pixels -Cadre : 3 pixels décalé de 2 pixels",
         "Border: 5 pixels -Frame: 3 pixels, offset 2 pixels"},
        {"mirror 1", [] { return Make<TMirorParam>([](auto& p) { p.Flags = 1; }); },
         "Miroir Horizontal", "Horizontal mirror"},
        {"mirror 2", [] { return Make<TMirorParam>([](auto& p) { p.Flags = 2; }); },
         "Miroir Vertical", "Vertical mirror"},
        {"mirror 3", [] { return Make<TMirorParam>([](auto& p) { p.Flags = 3; }); },
         "Miroir Horizontal/Vertical", "Horizontal/Vertical mirror"},
        {"text", [] { return Make<TTextParam>([](auto& p) { p.Text = "Été 2024"; }); },
         "Texte : Été 2024", "Text: Été 2024"},
    };
    TImageScript script("/photos/a.jpg");
    // A negative index from Add would mean the action was refused, and every later index would
    // shift.
    for (const TTextCase& c : cases) ASSERT_GE(script.Script.Add(c.param()), 0) << c.what;
    // Disables the "rotate 90" action, so its node must end with an unchecked box while the first
    // node stays checked.
    script.GetAction(1)->Enabled = false;
    form->AddImageNode(QStringLiteral("/photos/a.jpg"));
    for (int i = 0; i < script.Script.Count(); ++i) form->AddActionNode(script, i);
    ASSERT_EQ(form->VST->topLevelItemCount(), 1);
    QTreeWidgetItem* image = ImageNode(0);
    EXPECT_EQ(Text(image), QStringLiteral("a.jpg"));
    EXPECT_EQ(form->VSTGetText(image, 1), QString());
    EXPECT_EQ(image->data(0, Qt::CheckStateRole), QVariant());
    ASSERT_EQ(image->childCount(), static_cast<int>(cases.size()));
    for (const char* language : {static_cast<const char*>(nullptr), "French.ini", "English.ini"}) {
        UseLanguage(language);
        for (std::size_t i = 0; i < cases.size(); ++i) {
            // Only "English.ini" picks the English text. The built-in setting (nullptr) and
            // "French.ini" both expect the French string, so the built-in texts must equal the
            // French file's.
            const char* expected = language && std::string(language) == "English.ini"
                                       ? cases[i].english
                                       : cases[i].french;
            EXPECT_EQ(Text(image->child(static_cast<int>(i))), QString::fromUtf8(expected))
                << cases[i].what << " " << (language ? language : "built-in");
            EXPECT_EQ(form->VSTGetText(image->child(static_cast<int>(i)), 1), QString());
        }
    }
    // Check boxes follow the actions' flags.
    EXPECT_EQ(image->child(0)->checkState(0), Qt::Checked);
    EXPECT_EQ(image->child(1)->checkState(0), Qt::Unchecked);
}

// Checks that a second AddImageNode with the same path adds nothing, while "/p/A.jpg" gets its own
// node. An action index out of range, or a script whose image has no node, adds no child. Two
// top-level nodes remain, and only a.jpg has a child. ClearScripts then empties the tree.
TEST_F(ScriptWindowTest, NodesAreAddedOncePerImageAndOnlyUnderTheirImage) {
    TImageScript a("/p/a.jpg");
    TImageScript stranger("/p/z.jpg");
    a.Script.Add(Make<TMirorParam>([](auto& p) { p.Flags = 1; }));
    stranger.Script.Add(Make<TMirorParam>([](auto& p) { p.Flags = 2; }));
    form->AddImageNode(QStringLiteral("/p/a.jpg"));
    form->AddImageNode(QStringLiteral("/p/a.jpg"));
    form->AddImageNode(QStringLiteral("/p/A.jpg"));  // another file for a case-sensitive system
    form->AddActionNode(a, 0);
    form->AddActionNode(a, 5);         // no such action
    form->AddActionNode(stranger, 0);  // no such image node
    ASSERT_EQ(form->VST->topLevelItemCount(), 2);
    EXPECT_EQ(ImageNode(0)->childCount(), 1);
    EXPECT_EQ(ImageNode(1)->childCount(), 0);
    EXPECT_EQ(TfrmScriptTool::NodeAction(ImageNode(0)->child(0)), a.GetAction(0));
    form->ClearScripts();
    EXPECT_EQ(form->VST->topLevelItemCount(), 0);
}

// The six flags are read in a fixed order: acUp, acDown, acDel, acReport, UpBtn, DelBtn. All are
// off with nothing selected or with the image node selected, and all are on once an action node is
// selected.
TEST_F(ScriptWindowTest, CommandsFollowTheSelectionAndPostTheirMessages) {
    TImageScript a("/p/a.jpg");
    for (int flags : {1, 2, 3})
        a.Script.Add(Make<TMirorParam>([flags](auto& p) { p.Flags = flags; }));
    form->AddImageNode(QStringLiteral("/p/a.jpg"));
    for (int i = 0; i < 3; ++i) form->AddActionNode(a, i);
    QTreeWidgetItem* image = ImageNode(0);
    const auto enabled = [this] {
        return std::vector<bool>{form->acUp->isEnabled(),  form->acDown->isEnabled(),
                                 form->acDel->isEnabled(), form->acReport->isEnabled(),
                                 form->UpBtn->isEnabled(), form->DelBtn->isEnabled()};
    };
    const std::vector<bool> none(6, false), all(6, true);
    EXPECT_EQ(enabled(), none);
    // Showing the window, which moves the tree's current node by itself, selects nothing.
    form->show();
    form->VST->setFocus();
    Pump();
    // Showing and focusing the tree must not produce a select-image message by itself; the count
    // must still be zero.
    EXPECT_EQ(recorder.entries.size(), 0u);
    Select(image);
    EXPECT_EQ(enabled(), none);
    // Focus on an image node asks for that image.
    ASSERT_EQ(recorder.Count(WM_SCRIPT_SELECT_IMAGE), 1);
    EXPECT_EQ(recorder.entries.back().wParam, 9);
    EXPECT_EQ(recorder.entries.back().param.FileName, "/p/a.jpg");
    // Delete, up and down with an image node selected post nothing.
    form->acDelExecute();
    form->acUpExecute();
    form->acReportExecute();
    Pump();
    EXPECT_EQ(recorder.entries.size(), 1u);
    EXPECT_EQ(image->childCount(), 3);

    // Three mirror actions sit under the image; first and last are kept as item pointers so their
    // moves can be followed by indexOfChild.
    QTreeWidgetItem* first = image->child(0);
    QTreeWidgetItem* last = image->child(2);
    Select(first);
    EXPECT_EQ(enabled(), all);
    // After the click on an action node the count must still be 1. Up on the first node and down
    // on the last must leave it at 1, since neither node can move that way.
    EXPECT_EQ(recorder.entries.size(), 1u);  // focus on an action node posts nothing
    form->acUpExecute();                     // first: nothing
    Select(last);
    form->acDownExecute();  // last: nothing
    Pump();
    EXPECT_EQ(recorder.entries.size(), 1u);
    // The last one up: posted, and the node moves before its previous sibling.
    form->acUp->trigger();
    Pump();
    ASSERT_EQ(recorder.Count(WM_SCRIPT_ACTION_UP), 1);
    EXPECT_EQ(recorder.entries.back().lParam, a.GetAction(2));
    EXPECT_EQ(recorder.entries.back().wParam, 0);
    EXPECT_EQ(image->indexOfChild(last), 1);
    form->DownBtn->click();
    Pump();
    ASSERT_EQ(recorder.Count(WM_SCRIPT_ACTION_DOWN), 1);
    EXPECT_EQ(image->indexOfChild(last), 2);
    // Propagation leaves the tree at three children. Delete removes the node in the window itself,
    // so the count drops from 3 to 2 once the posted message is pumped.
    form->ReportBtn->click();
    Pump();
    ASSERT_EQ(recorder.Count(WM_SCRIPT_PROPAGATE), 1);
    EXPECT_EQ(recorder.entries.back().lParam, a.GetAction(2));
    EXPECT_EQ(image->childCount(), 3);  // the main window adds the copies
    form->DelBtn->click();
    Pump();
    ASSERT_EQ(recorder.Count(WM_SCRIPT_ACTION_DELETE), 1);
    EXPECT_EQ(recorder.entries.back().lParam, a.GetAction(2));
    EXPECT_EQ(image->childCount(), 2);
    // The button named PngSpeedButton1 posts WM_SCRIPT_APPLY; one pump must deliver exactly one.
    form->PngSpeedButton1->click();
    Pump();
    EXPECT_EQ(recorder.Count(WM_SCRIPT_APPLY), 1);
}

// Clicks an action's check box and checks the order of messages. The select-image request is
// recorded before any pump, so it is sent at once and comes first. The preview message only
// appears after Pump, carrying the action and an empty file name. The box shows unchecked, yet the
// action's Enabled flag stays true.
TEST_F(ScriptWindowTest, ClickingACheckBoxSelectsTheImageThenAsksForTheFlip) {
    TImageScript a("/p/a.jpg");
    a.Script.Add(Make<TMirorParam>([](auto& p) { p.Flags = 1; }));
    form->AddImageNode(QStringLiteral("/p/a.jpg"));
    form->AddActionNode(a, 0);
    form->show();
    Pump();
    // Drops anything recorded while the window was being shown, so the counts below start from the
    // click.
    recorder.entries.clear();
    QTreeWidgetItem* node = ImageNode(0)->child(0);
    // Image nodes take no checking.
    EXPECT_FALSE(form->VSTChecking(ImageNode(0)));
    // A real click on the box.
    QStyleOptionViewItem option;
    option.initFrom(form->VST);
    option.rect = form->VST->visualItemRect(node);
    option.features |= QStyleOptionViewItem::HasCheckIndicator;
    option.checkState = Qt::Checked;
    option.text = form->VSTGetText(node, 0);
    option.showDecorationSelected = true;
    const QRect box = form->VST->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator,
                                                         &option, form->VST);
    ASSERT_TRUE(box.isValid());
    QTest::mouseClick(form->VST->viewport(), Qt::LeftButton, {}, box.center());
    // The selection request is sent at once, the flip is posted.
    ASSERT_EQ(recorder.Count(WM_SCRIPT_SELECT_IMAGE), 1);
    EXPECT_EQ(recorder.entries.front().msg, WM_SCRIPT_SELECT_IMAGE);
    EXPECT_EQ(recorder.entries.front().wParam, 9);
    EXPECT_EQ(recorder.entries.front().param.FileName, "/p/a.jpg");
    EXPECT_EQ(node->checkState(0), Qt::Unchecked);
    Pump();
    ASSERT_EQ(recorder.Count(WM_ACTION_PREVIEW), 1);
    EXPECT_EQ(recorder.entries.back().wParam, 9);
    EXPECT_EQ(recorder.entries.back().param.Action, a.GetAction(0));
    EXPECT_EQ(recorder.entries.back().param.FileName, "");
    // The window itself never changes the action.
    EXPECT_TRUE(a.GetAction(0)->Enabled);
}

}  // namespace
}  // namespace pv
