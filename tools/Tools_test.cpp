// Drives the real tool windows and the main window under the offscreen
// platform: the posted values, the previews against the core operations,
// commit and cancel, the selection rectangle, the align requests, the
// roll-up panel, the fading and dragging.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QFontComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMouseEvent>
#include <QRadioButton>
#include <QScreen>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QWindow>
#include <set>
#include <string>

#include "base/IniFile.h"
#include "components/AlphaThread.h"
#include "components/ColorButton.h"
#include "components/ImageView.h"
#include "components/NumericField.h"
#include "components/RadioGroup.h"
#include "components/RollPanel.h"
#include "gui/Language.h"
#include "gui/MessageDlg.h"
#include "gui/ProgramPaths.h"
#include "gui/uMessages.h"
#include "imaging/file/FI_Image.h"
#include "imaging/gr32Tools.h"
#include "script/ActionKinds.h"
#include "script/uScript.h"
#include "testsupport/MainWindowFixture.h"
#include "testsupport/QtTestApp.h"
#include "testsupport/core/StatusAssert.h"
#include "thumbs/uThumbPanel.h"
#include "tools/ToolTable.h"
#include "tools/ToolWindows.h"
#include "tools/uBorderTool.h"
#include "tools/uColorForm.h"
#include "tools/uCropForm.h"
#include "tools/uMirorTool.h"
#include "tools/uResizeForm.h"
#include "tools/uRotateTool.h"
#include "tools/uTextTool.h"
#include "tools/ufrmAlign.h"
#include "workspace/SelectionBand.h"
#include "workspace/uMainForm.h"

namespace pv {

// Lets the fading test call the roll-up panel's pin and pointer enter and leave handlers directly,
// without real pointer crossings.
class TRollToolTestAccess {
public:
    static void PinUp(TfrmRollTool& t) { t.SpkRollPanel1PinUp(); }
    static void Enter(TfrmRollTool& t) { t.SpkRollPanel1MouseEnter(); }
    static void Leave(TfrmRollTool& t) { t.SpkRollPanel1MouseLeave(); }
};

namespace {

using test::Pump;

// A picture with four quarters of different colours and a gradient, so that
// geometry and colour operations change many pixels.
TBitmap32 TestPicture(int w, int h) {
    // Quarters are red, green, blue and grey; the low six bits of the low byte carry a gradient,
    // e.g. (x, y) = (1, 1) adds 7 + 3 = 10, so neighbouring pixels differ.
    TBitmap32 b(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::uint32_t base = x < w / 2 ? (y < h / 2 ? 0xFFC00000u : 0xFF00C000u)
                                                 : (y < h / 2 ? 0xFF0000C0u : 0xFFC0C0C0u);
            b.SetPixel(x, y, base | static_cast<std::uint32_t>((x * 7 + y * 3) & 0x3F));
        }
    return b;
}

// The ASSERT macros return from this void function on failure, leaving the calling test to fail.
void WritePng(const QString& path, int w, int h) {
    TBitmap32 b = TestPicture(w, h);
    TFI_Image image;
    ASSERT_TRUE(image.AssignBitmap32(&b));
    ASSERT_TRUE(test::Succeeded(image.SaveToFile(path.toStdString(), FormatPNG, 0)));
}

// Records the messages posted to it, with a copy of the parameter object
// taken when the message is handled, as the main window reads it.
class TRecorder : public QWidget {
public:
    // One recorded message: its number, its wParam, a copy of its parameter object and, for align
    // requests, a copy of the align parameter.
    struct TEntry {
        int msg;
        std::intptr_t wParam;
        std::unique_ptr<TParam> param;
        TAlignParam align;
    };
    std::vector<TEntry> entries;
    // Number of recorded entries with this message number.
    int Count(int msg) const {
        return static_cast<int>(std::count_if(entries.begin(), entries.end(),
                                              [msg](const TEntry& e) { return e.msg == msg; }));
    }
    // The last entry's parameter cast to the expected type; dynamic_cast of a reference throws if
    // the type differs.
    template <class T>
    const T& Last() const {
        return dynamic_cast<const T&>(*entries.back().param);
    }

protected:
    // A message number of 0 marks any other event, which goes on to QWidget as usual.
    bool event(QEvent* e) override {
        if (TWindowMessage::MsgOf(e) == 0) return QWidget::event(e);
        auto& m = static_cast<TWindowMessage&>(*e);
        // The parameter is copied at handling time, as the main window reads it, so later changes
        // in the tool, or a deleted poster, do not alter what was recorded.
        TEntry entry{m.Msg(), m.WParam(), nullptr, {}};
        if (auto* p = static_cast<TParam*>(m.LParam())) {
            entry.param = CopyParam(*p);
            if (auto* a = dynamic_cast<TAlignParam*>(p)) entry.align = *a;
        }
        entries.push_back(std::move(entry));
        // Returning true marks the message handled.
        return true;
    }
};

// The tool windows on their own, posting to a recorder.
class ToolWindowTest : public ::testing::Test {
protected:
    // The recorder is made the main window before the tools exist, so every message the tools post
    // reaches it.
    void SetUp() override {
        SetApplicationMainWindow(&recorder);
        tools = std::make_unique<TToolWindows>();
    }
    // Tool windows are destroyed while the recorder is still the main window, then it is
    // unregistered.
    void TearDown() override {
        tools.reset();
        SetApplicationMainWindow(nullptr);
    }
    TRecorder recorder;
    std::unique_ptr<TToolWindows> tools;
};

// The tool table agrees with the windows and with the core's table of kinds:
// every kind has one tool, each row's window posts its kind under its form
// name, and modes, commands, forms and sections are each used once.
TEST_F(ToolWindowTest, TheToolTableAgreesWithTheWindowsAndTheKinds) {
    std::set<int> kinds;
    std::set<int> modes;
    std::set<std::string> names;
    for (const TToolRow& row : ToolRows()) {
        SCOPED_TRACE(row.Form);
        EXPECT_TRUE(kinds.insert(row.Kind).second);
        EXPECT_TRUE(modes.insert(row.Mode).second);
        // tmNone means no tool is open, so no row may use it.
        EXPECT_NE(row.Mode, tmNone);
        for (const char* name : {row.Command, row.Form, row.Section})
            EXPECT_TRUE(names.insert(name).second) << name;
        ASSERT_NE(FindActionKind(row.Kind), nullptr);
        EXPECT_EQ(ToolOfKind(row.Kind), &row);
        EXPECT_EQ(ToolOfMode(row.Mode), &row);
        // The row's own function pointer must find the same window as ForMode and ByForm.
        TfrmRollTool* window = row.Window(*tools);
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(window, tools->ForMode(row.Mode));
        EXPECT_EQ(window->ActionKind(), row.Kind);
        EXPECT_EQ(window->objectName().toStdString(), row.Form);
        EXPECT_EQ(tools->ByForm(row.Form), window);
        // The crop and text tools draw a rectangle the align window moves.
        EXPECT_EQ(row.ShowsAlign,
                  row.Preview == TPreviewStyle::CropBand || row.Preview == TPreviewStyle::TextBand);
    }
    // The tools' kinds must be exactly the core's action kinds, no more and no fewer.
    std::set<int> core;
    for (const TActionKindInfo& info : ActionKinds()) core.insert(info.Kind);
    EXPECT_EQ(kinds, core);
    // The script list and align kinds, and tmNone, have no row.
    EXPECT_EQ(ToolOfKind(kScriptListKind), nullptr);
    EXPECT_EQ(ToolOfKind(kAlignKind), nullptr);
    EXPECT_EQ(ToolOfMode(tmNone), nullptr);
    // Every window with a place in the settings is one of the program's, once.
    std::set<std::string> sections;
    for (const TWindowPlace& place : WindowPlaces()) {
        EXPECT_NE(tools->ByForm(place.Form), nullptr) << place.Form;
        EXPECT_TRUE(sections.insert(place.Section).second) << place.Section;
    }
    // Seven tool sections plus the script list and align windows give nine places; RollWindows has
    // the seven plus the align window.
    EXPECT_EQ(sections.size(), ToolRows().size() + 2);
    EXPECT_EQ(tools->RollWindows().size(), ToolRows().size() + 1);
}

// The selection rectangle on its own, driven by mouse events: only the left
// button grabs it, releasing it lets go, and only a moved rectangle is
// shifted back inside its area (a dragged side is left to OnResizing).
TEST(SelectionBand, TheMouseMovesAndSizesTheRectangle) {
    // The move area is 50..300 x 50..200. Moving by 150 would put the band at 250..350, so it is
    // shifted back to 200..300; a right side dragged to 350 is left there; the top-left corner
    // dragged by -80 reaches 20, 20 outside the area.
    const TRectD start{100, 100, 200, 160};
    struct Case {
        const char* what;
        Qt::MouseButton button;
        QPointF press;
        QPointF by;
        bool releaseFirst;
        bool grabbed;
        TRectD expected;
    } cases[] = {
        {"moving with the left button",
         Qt::LeftButton,
         {150, 130},
         {20, 10},
         false,
         true,
         {120, 110, 220, 170}},
        {"moving past the area comes back inside",
         Qt::LeftButton,
         {150, 130},
         {150, 0},
         false,
         true,
         {200, 100, 300, 160}},
        {"the right side dragged past the area",
         Qt::LeftButton,
         {200, 130},
         {150, 0},
         false,
         true,
         {100, 100, 350, 160}},
        {"the top-left corner dragged past the area",
         Qt::LeftButton,
         {100, 100},
         {-80, -80},
         false,
         true,
         {20, 20, 200, 160}},
        {"the right button", Qt::RightButton, {150, 130}, {20, 10}, false, false, start},
        {"the middle button on a side", Qt::MiddleButton, {200, 130}, {20, 0}, false, false, start},
        {"a move after the release", Qt::LeftButton, {150, 130}, {20, 10}, true, true, start},
        {"a press outside", Qt::LeftButton, {20, 20}, {20, 10}, false, false, start},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TSelectionBand band;
        band.MoveArea = [] { return TRectD{50, 50, 300, 200}; };
        band.SetRect(start);
        const QPointF to = c.press + c.by;
        // A press event names the button both as the event's button and in the held buttons.
        QMouseEvent press(QEvent::MouseButtonPress, c.press, c.press, c.button, c.button, {});
        // MousePress reports whether the band was grabbed: false for the right and middle buttons
        // and for a press outside.
        EXPECT_EQ(band.MousePress(&press), c.grabbed);
        if (c.releaseFirst) {
            QMouseEvent release(QEvent::MouseButtonRelease, c.press, c.press, c.button,
                                Qt::NoButton, {});
            band.MouseRelease(&release);
            EXPECT_FALSE(band.Dragging());
        }
        // A move event names no button of its own, only the held one.
        QMouseEvent move(QEvent::MouseMove, to, to, Qt::NoButton, c.button, {});
        band.MouseMove(&move);
        EXPECT_EQ(band.Rect(), c.expected);
        QMouseEvent release(QEvent::MouseButtonRelease, to, to, c.button, Qt::NoButton, {});
        band.MouseRelease(&release);
        EXPECT_FALSE(band.Dragging());
    }
}

// A 4000 x 3000 image gives a percentage maximum of 500000 / 4000 = 125, and setting the image
// size posts nothing.
TEST_F(ToolWindowTest, ResizeToolFieldsAndPercentMaximum) {
    TfrmResizeTool& t = *tools->Resize();
    t.show();
    t.SetImageWidth(4000);
    t.SetImageHeight(3000);
    Pump();
    EXPECT_EQ(t.bmWidth->Value(), 4000);
    EXPECT_EQ(t.bmHeight->Value(), 3000);
    EXPECT_EQ(t.bmPercent->MaxValue(), 125);
    EXPECT_EQ(recorder.entries.size(), 0u);
    EXPECT_EQ(t.ComboBox1->currentIndex(), 0);
    // Keep aspect on: a width of 2000 sets the height to 1500, one preview.
    t.bmWidth->SetValue(2000);
    Pump();
    ASSERT_EQ(recorder.Count(WM_ACTION_PREVIEW), 1);
    EXPECT_EQ(recorder.entries.back().wParam, 0);
    EXPECT_EQ(recorder.Last<TResizeParam>().Width, 2000);
    EXPECT_EQ(recorder.Last<TResizeParam>().Height, 1500);
    EXPECT_TRUE(recorder.Last<TResizeParam>().KeepAspect);
    // The same width again, or 0, posts nothing.
    t.bmWidth->SetValue(2000);
    t.bmWidth->SetValue(0);
    Pump();
    EXPECT_EQ(recorder.Count(WM_ACTION_PREVIEW), 1);
    // Percentage mode: 50 gives half of the image's size; changing the unit posts nothing.
    t.ComboBox1->setCurrentIndex(1);
    Pump();
    EXPECT_EQ(recorder.Count(WM_ACTION_PREVIEW), 1);
    // 50 percent of 4000 is a width of 2000.
    t.bmPercent->SetValue(50);
    Pump();
    ASSERT_EQ(recorder.Count(WM_ACTION_PREVIEW), 2);
    EXPECT_EQ(recorder.Last<TResizeParam>().Width, 2000);
    EXPECT_EQ(recorder.Last<TResizeParam>().Percent, 50);
    // A value out of range is shown and not acted on.
    t.bmPercent->SetValue(126);
    Pump();
    EXPECT_EQ(recorder.Count(WM_ACTION_PREVIEW), 2);
    // A 100 x 50 image raises the maximum to 500000 / 100 = 5000.
    t.SetImageWidth(100);
    t.SetImageHeight(50);
    EXPECT_EQ(t.bmPercent->MaxValue(), 5000);
}

// 3000 x 2000 with a height of 1001 gives 1001 x 3000 / 2000 = 1501.5 for the width, which becomes
// 1502.
TEST_F(ToolWindowTest, ResizeKeepsTheAspectFromTheHeight) {
    TfrmResizeTool& t = *tools->Resize();
    t.show();
    t.SetImageWidth(3000);
    t.SetImageHeight(2000);
    t.bmHeight->SetValue(1001);
    Pump();
    EXPECT_EQ(t.bmWidth->Value(), 1502);
    ASSERT_EQ(recorder.Count(WM_ACTION_PREVIEW), 1);
    EXPECT_EQ(recorder.Last<TResizeParam>().Width, 1502);
}

// The check box recomputes the height only when the width differs from the last width the user
// typed.
TEST_F(ToolWindowTest, KeepAspectClickRecomputesOnlyAfterTheOtherFields) {
    TfrmResizeTool& t = *tools->Resize();
    t.show();
    t.SetImageWidth(4000);
    t.SetImageHeight(3000);
    // Right after the user changed the width, the check box does nothing.
    t.cbKeepAspect->click();  // off
    t.bmWidth->SetValue(1000);
    Pump();
    ASSERT_EQ(recorder.Count(WM_ACTION_PREVIEW), 1);
    EXPECT_EQ(t.bmHeight->Value(), 3000);
    // Turning it back on with the width still the 1000 just typed posts nothing and leaves the
    // height 3000.
    t.cbKeepAspect->click();  // on again: the width equals the last width
    Pump();
    EXPECT_EQ(recorder.Count(WM_ACTION_PREVIEW), 1);
    EXPECT_EQ(t.bmHeight->Value(), 3000);
    // With keep-aspect off the height changes alone.
    t.cbKeepAspect->click();  // off
    // With keep-aspect off a typed height posts on its own, the width staying as it was.
    t.bmHeight->SetValue(900);
    Pump();
    EXPECT_EQ(recorder.Count(WM_ACTION_PREVIEW), 2);
    // Percentage mode sets the width from code: the click then posts.
    t.ComboBox1->setCurrentIndex(1);
    t.bmPercent->SetValue(50);
    Pump();
    EXPECT_EQ(recorder.Count(WM_ACTION_PREVIEW), 3);
    t.ComboBox1->setCurrentIndex(0);
    // Percentage mode set the width to 2000 from code, unlike the 1000 last typed, so turning the
    // box on posts and gives 3000 x 2000 / 4000 = 1500.
    t.cbKeepAspect->click();  // on: the width 2000 is not the last width 1000
    Pump();
    EXPECT_EQ(recorder.Count(WM_ACTION_PREVIEW), 4);
    EXPECT_EQ(t.bmHeight->Value(), 1500);
    EXPECT_EQ(recorder.Last<TResizeParam>().Height, 1500);
}

TEST_F(ToolWindowTest, CropFieldsPostTypedSizesOnly) {
    TfrmCropTool& t = *tools->Crop();
    t.show();
    // SetCropSize fills the fields from the band without posting.
    t.SetCropSize(1200, 900);
    Pump();
    EXPECT_EQ(recorder.entries.size(), 0u);
    EXPECT_EQ(t.bmWidth->Value(), 1200);
    // A width of 0 is not posted.
    t.bmWidth->SetValue(0);
    Pump();
    EXPECT_EQ(recorder.entries.size(), 0u);
    t.bmWidth->SetValue(800);
    Pump();
    ASSERT_EQ(recorder.Count(WM_ACTION_PREVIEW), 1);
    // The crop tool posts with wParam 4; the height not typed stays 900.
    EXPECT_EQ(recorder.entries.back().wParam, 4);
    EXPECT_EQ(recorder.Last<TCropParam>().Width, 800);
    EXPECT_EQ(recorder.Last<TCropParam>().Height, 900);
    // 5001 is rejected and not posted, and the field still shows its unit.
    t.bmHeight->SetValue(5001);
    Pump();
    EXPECT_EQ(recorder.Count(WM_ACTION_PREVIEW), 1);
    EXPECT_TRUE(t.bmHeight->Text().contains(QStringLiteral("px")));
}

TEST_F(ToolWindowTest, RotateRadioItemsAndTypedAngles) {
    TfrmRotateTool& t = *tools->Rotate();
    // Left item 0 then right item 2 (270 to the right) post -90 each; picking in one group clears
    // the other and puts the angle in the field.
    t.LeftGroup->Button(0)->click();
    Pump();
    t.RightGroup->Button(2)->click();  // 270 to the right
    Pump();
    ASSERT_EQ(recorder.Count(WM_ACTION_PREVIEW), 2);
    EXPECT_EQ(recorder.Last<TRotateParam>().Angle, -90.0f);
    EXPECT_EQ(t.LeftGroup->ItemIndex(), -1);
    EXPECT_EQ(t.bmAngle->Value(), -90);
    // Typing 0, the last typed angle, clears both groups and posts nothing.
    t.bmAngle->SetValue(0);
    Pump();
    EXPECT_EQ(recorder.Count(WM_ACTION_PREVIEW), 2);
    EXPECT_EQ(t.RightGroup->ItemIndex(), -1);
    t.bmAngle->SetValue(17);
    Pump();
    EXPECT_EQ(recorder.Last<TRotateParam>().Angle, 17.0f);
    // Pure red is stored in RGB order.
    t.cpBtn->SetColor(0x0000FF);
    Pump();
    EXPECT_EQ(recorder.Last<TRotateParam>().Background, 0x000000FFu);
    // 181 is rejected: the count stays at the 4 reached by 17 and the colour.
    t.bmAngle->SetValue(181);
    Pump();
    EXPECT_EQ(recorder.Count(WM_ACTION_PREVIEW), 4);
    // Right items give 90, 180, -90; left items give the opposite signs, so left 2 (270 to the
    // left) is 90.
    struct Case {
        bool right;
        int item;
        int angle;
    };
    for (const Case c : {Case{true, 0, 90}, Case{true, 1, 180}, Case{true, 2, -90},
                         Case{false, 0, -90}, Case{false, 1, -180}, Case{false, 2, 90}})
        EXPECT_EQ(c.right ? TfrmRotateTool::RightAngle(c.item) : TfrmRotateTool::LeftAngle(c.item),
                  c.angle);
}

TEST_F(ToolWindowTest, MirrorColourBorderAndTextPostTheirFields) {
    // Horizontal is bit 1, vertical bit 2; each click toggles its bit: 1, then 3, then 2.
    tools->Miror()->btnHorz->click();
    Pump();
    EXPECT_EQ(recorder.Last<TMirorParam>().Flags, 1);
    tools->Miror()->btnVert->click();
    Pump();
    EXPECT_EQ(recorder.Last<TMirorParam>().Flags, 3);
    tools->Miror()->btnHorz->click();
    Pump();
    EXPECT_EQ(recorder.Last<TMirorParam>().Flags, 2);

    // The colour tool posts with wParam 6.
    tools->Color()->bmSepia->SetValue(100);
    Pump();
    EXPECT_EQ(recorder.entries.back().wParam, 6);
    EXPECT_EQ(recorder.Last<TColorParam>().Sepia, 100);
    EXPECT_FALSE(recorder.Last<TColorParam>().Gray);
    // -255 and 255 are accepted as contrast and intensity, -256 is not posted.
    tools->Color()->bmContrast->SetValue(-255);
    tools->Color()->bmIntensity->SetValue(255);
    Pump();
    EXPECT_EQ(recorder.Last<TColorParam>().Contrast, -255);
    EXPECT_EQ(recorder.Last<TColorParam>().Intensity, 255);
    const int before = recorder.Count(WM_ACTION_PREVIEW);
    tools->Color()->bmContrast->SetValue(-256);
    Pump();
    EXPECT_EQ(recorder.Count(WM_ACTION_PREVIEW), before);

    // Turning the frame on posts the defaults: frame width 5, offset 5, opaque white, border width
    // 10.
    tools->Border()->cbCadre->click();
    Pump();
    const auto& b = recorder.Last<TBorderParam>();
    EXPECT_TRUE(b.Frame);
    EXPECT_EQ(b.FrameWidth, 5);
    EXPECT_EQ(b.FrameOffset, 5);
    EXPECT_EQ(b.FrameColor, 0xFFFFFFFFu);
    EXPECT_EQ(b.BorderWidth, 10);
    // 0x0000FF gives 0xFFFF0000: bytes reversed and alpha set to 255.
    tools->Border()->cpBorderColor->SetColor(0x0000FF);
    Pump();
    EXPECT_EQ(recorder.Last<TBorderParam>().BorderColor, 0xFFFF0000u);
    EXPECT_FALSE(tools->Border()->cbRound->isVisible());

    const int texts = recorder.Count(WM_ACTION_PREVIEW);
    // Each typed character posts a preview, so "ab" adds two and extends the default text.
    QTest::keyClicks(tools->Text()->edText, QStringLiteral("ab"));
    Pump();
    EXPECT_EQ(recorder.Count(WM_ACTION_PREVIEW), texts + 2);
    EXPECT_EQ(recorder.Last<TTextParam>().Text, "Votre texteab");
    EXPECT_EQ(recorder.Last<TTextParam>().Color, 0xFF000000u);
    EXPECT_FALSE(recorder.Last<TTextParam>().FontName.empty());
}

TEST_F(ToolWindowTest, AlignButtonsPostTheirCodes) {
    TfrmAlignTool& a = *tools->Align();
    struct Case {
        QToolButton* button;
        int code;
    };
    // The eight buttons post the codes 0 to 7 that AlignRect reads.
    const Case cases[] = {{a.btnLeft, 0}, {a.btnRight, 1}, {a.btnUp, 2},      {a.btnBottom, 3},
                          {a.btnH, 4},    {a.btnV, 5},     {a.btnCenterH, 6}, {a.btnCenterV, 7}};
    for (const Case& c : cases) {
        c.button->click();
        Pump();
        // Every align request goes with wParam 10.
        EXPECT_EQ(recorder.entries.back().wParam, 10);
        EXPECT_EQ(recorder.entries.back().align.Alignment, c.code);
    }
}

TEST_F(ToolWindowTest, ReturnCommitsEscapeCancelsAndClosingCancels) {
    TfrmColorTool& t = *tools->Color();
    t.show();
    // Return commits with the tool's kind, 6 for colour, whether the window or a numeric field
    // inside it has the focus.
    QTest::keyClick(&t, Qt::Key_Return);
    Pump();
    EXPECT_EQ(recorder.Count(WM_ACTION_COMMIT), 1);
    EXPECT_EQ(recorder.entries.back().wParam, 6);
    // From inside a numeric field too.
    QTest::keyClick(t.bmSepia, Qt::Key_Return);
    Pump();
    EXPECT_EQ(recorder.Count(WM_ACTION_COMMIT), 2);
    // Escape and closing the window each post a cancel.
    QTest::keyClick(&t, Qt::Key_Escape);
    Pump();
    EXPECT_EQ(recorder.Count(WM_ACTION_CANCEL), 1);
    t.close();
    Pump();
    EXPECT_EQ(recorder.Count(WM_ACTION_CANCEL), 2);
    // The align window records nothing: neither key posts.
    const std::size_t n = recorder.entries.size();
    QTest::keyClick(tools->Align(), Qt::Key_Return);
    QTest::keyClick(tools->Align(), Qt::Key_Escape);
    Pump();
    EXPECT_EQ(recorder.entries.size(), n);
}

TEST_F(ToolWindowTest, AMessageFromAWindowThatIsGoneCarriesNothing) {
    // The message is posted with a parameter owned by the window; the window is deleted before the
    // queue is pumped.
    auto* colour = new TfrmColorTool;
    colour->bmSepia->SetValue(20);  // posted, still queued
    delete colour;
    Pump();
    ASSERT_EQ(recorder.entries.size(), 1u);
    // The message still arrives but carries no parameter.
    EXPECT_EQ(recorder.entries.back().param, nullptr);
}

// ---------------------------------------------------------------- roll-up base

TEST_F(ToolWindowTest, RollingUpLeavesTheCaptionBar) {
    TfrmMirorTool& t = *tools->Miror();
    t.show();
    // The mirror window is 176 pixels high unrolled and 22 rolled up, the caption bar's height.
    EXPECT_EQ(t.height(), 176);
    TRollPanel& p = *t.SpkRollPanel1;
    // A single click in the caption never rolls the window.
    QTest::mouseClick(&p, Qt::LeftButton, {}, QPoint(20, 8));
    EXPECT_EQ(p.RollMode(), TRollPanel::TRollMode::Unrolled);
    // A double click on the top pixel row does nothing; in the caption it rolls up.
    QTest::mousePress(&p, Qt::LeftButton, {}, QPoint(20, 0));
    QTest::mouseRelease(&p, Qt::LeftButton, {}, QPoint(20, 0));
    QTest::mouseDClick(&p, Qt::LeftButton, {}, QPoint(20, 0));
    EXPECT_EQ(p.RollMode(), TRollPanel::TRollMode::Unrolled);
    QTest::mousePress(&p, Qt::LeftButton, {}, QPoint(20, 8));
    QTest::mouseRelease(&p, Qt::LeftButton, {}, QPoint(20, 8));
    QTest::mouseDClick(&p, Qt::LeftButton, {}, QPoint(20, 8));
    EXPECT_EQ(p.RollMode(), TRollPanel::TRollMode::RolledUp);
    // Refused while rolling.
    EXPECT_FALSE(p.SetRollMode(TRollPanel::TRollMode::Unrolled));
    // The roll is animated, so the height is polled for up to 2 seconds.
    QTRY_COMPARE_WITH_TIMEOUT(t.height(), 22, 2000);
    EXPECT_EQ(p.height(), 22);
    QTRY_VERIFY_WITH_TIMEOUT(!p.Rolling(), 1000);
    // The minimise button rolls it down again.
    QTest::mouseClick(&p, Qt::LeftButton, {}, p.MinimizeButtonRect().center());
    QTRY_COMPARE_WITH_TIMEOUT(t.height(), 176, 2000);
    // A double click in the body does nothing.
    QTest::mouseDClick(&p, Qt::LeftButton, {}, QPoint(20, 100));
    EXPECT_EQ(p.RollMode(), TRollPanel::TRollMode::Unrolled);
}

TEST_F(ToolWindowTest, DraggingMovesByThePointersMovement) {
    TfrmCropTool& t = *tools->Crop();
    t.move(100, 100);
    t.show();
    Pump();
    const QPoint start = t.pos();
    TRollPanel& p = *t.SpkRollPanel1;
    // Pressing at (50, 8) in the caption starts dragging the window.
    QTest::mousePress(&p, Qt::LeftButton, {}, QPoint(50, 8));
    // The move's global point is mapped before the window moves, so the pointer moved (20, 5) and
    // the window follows by that.
    QMouseEvent move(QEvent::MouseMove, QPointF(70, 13), p.mapToGlobal(QPointF(70, 13)),
                     Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(&p, &move);
    EXPECT_EQ(t.pos(), start + QPoint(20, 5));
    // The final movement reported at the release counts too.
    QTest::mouseRelease(&p, Qt::LeftButton, {}, QPoint(53, 9));
    EXPECT_EQ(t.pos(), start + QPoint(23, 6));
    EXPECT_EQ(p.RollMode(), TRollPanel::TRollMode::Unrolled);
    EXPECT_EQ(p.Tag(), 1);
}

TEST_F(ToolWindowTest, AWindowStoredOffTheScreenComesBackOnIt) {
    TfrmBorderTool& t = *tools->Border();
    // A position far off any screen is brought back so that the whole frame lies on the available
    // area.
    t.move(100000, 100000);
    t.show();
    const QRect screen = t.screen()->availableGeometry();
    EXPECT_TRUE(screen.contains(t.frameGeometry())) << t.x() << "," << t.y();
    t.hide();
    // Off to the left only: x becomes the screen's left, y = 20 is kept.
    t.move(-5000, 20);
    t.show();
    EXPECT_EQ(t.x(), screen.left());
    EXPECT_EQ(t.y(), 20);
}

// Every text of every tool window has its key in both shipped language files,
// and English replaces them.
TEST_F(ToolWindowTest, BothLanguageFilesCoverEveryToolWindow) {
    // Both files must hold a caption key for each window and for each label, check box, group box
    // and roll panel with text, a hint key for each tool button with a tooltip except btnAdvanced,
    // and an items[i] key for each combo box entry except in font combo boxes.
    for (const char* file : {"French.ini", "English.ini"}) {
        TIniFile ini(std::string(PV_SOURCE_DIR "/app/") + file);
        ASSERT_TRUE(ini.Loaded()) << file;
        const TLanguageFile lang(std::move(ini));
        for (TfrmRollTool* window : tools->RollWindows()) {
            const QString form = window->objectName();
            EXPECT_TRUE(lang.Exists(form, form + QStringLiteral(".Caption")))
                << file << form.toStdString();
            for (QWidget* w : window->findChildren<QWidget*>()) {
                const QString key = form + QLatin1Char('.') + w->objectName();
                QString text;
                if (auto* l = qobject_cast<QLabel*>(w)) text = l->text();
                if (auto* c = qobject_cast<QCheckBox*>(w)) text = c->text();
                if (auto* g = qobject_cast<QGroupBox*>(w)) text = g->title();
                if (auto* p = qobject_cast<TRollPanel*>(w)) text = p->Caption();
                if (!text.isEmpty()) {
                    EXPECT_TRUE(lang.Exists(form, key + QStringLiteral(".Caption")))
                        << file << " " << key.toStdString();
                }
                auto* b = qobject_cast<QToolButton*>(w);
                if (b && !b->toolTip().isEmpty() &&
                    b->objectName() != QStringLiteral("btnAdvanced")) {
                    EXPECT_TRUE(lang.Exists(form, key + QStringLiteral(".Hint")))
                        << file << " " << key.toStdString();
                }
                auto* c = qobject_cast<QComboBox*>(w);
                if (c && !qobject_cast<QFontComboBox*>(w)) {
                    for (int i = 0; i < c->count(); ++i) {
                        EXPECT_TRUE(lang.Exists(form, key + QStringLiteral(".items[%1]").arg(i)))
                            << file << " " << key.toStdString();
                    }
                }
            }
        }
    }
    // After English is applied, a sample of captions, items and tooltips must show the English
    // texts.
    TIniFile english(std::string(PV_SOURCE_DIR "/app/English.ini"));
    const TLanguageFile lang(std::move(english));
    QList<QWidget*> forms;
    for (TfrmRollTool* window : tools->RollWindows()) forms.append(window);
    TranslateForms(forms, lang);
    EXPECT_EQ(tools->Rotate()->RightGroup->Items().at(2), QStringLiteral("270 ° to the right"));
    EXPECT_EQ(tools->Rotate()->SpkRollPanel1->Caption(), QStringLiteral("Rotation"));
    EXPECT_EQ(tools->Border()->SpkRollPanel1->Caption(), QStringLiteral("Frame - Border"));
    EXPECT_EQ(tools->Color()->cbGray->text(), QStringLiteral("Greyscale"));
    EXPECT_EQ(tools->Align()->btnUp->toolTip(), QStringLiteral("Align top"));
    EXPECT_EQ(tools->Resize()->OkBtn->toolTip(), QStringLiteral("Accept"));
    EXPECT_EQ(tools->Resize()->ComboBox1->itemText(1), QStringLiteral("percentage"));
}

// No text of a tool window is cut off: every label, box and button gets at
// least the width its text needs, with the built-in French texts and with
// each shipped language file.
TEST_F(ToolWindowTest, EveryTextHasTheRoomItNeeds) {
    QList<QWidget*> forms;
    for (TfrmRollTool* window : tools->RollWindows()) forms.append(window);
    // The empty name stands for the built-in French texts, checked before any file is applied.
    for (const char* file : {"", "English.ini", "French.ini"}) {
        SCOPED_TRACE(*file ? file : "built-in texts");
        if (*file) {
            TIniFile ini(std::string(PV_SOURCE_DIR "/app/") + file);
            ASSERT_TRUE(ini.Loaded());
            TranslateForms(forms, TLanguageFile(std::move(ini)));
        }
        for (TfrmRollTool* window : tools->RollWindows()) {
            window->show();
            QCoreApplication::processEvents();
            for (QWidget* w : window->findChildren<QWidget*>()) {
                // Hidden widgets do not count, such as cbRound of the border tool.
                if (!w->isVisible()) continue;
                const bool text = qobject_cast<QLabel*>(w) || qobject_cast<QCheckBox*>(w) ||
                                  qobject_cast<QRadioButton*>(w) || qobject_cast<QGroupBox*>(w) ||
                                  qobject_cast<TNumericField*>(w);
                if (!text) continue;
                // A widget's width must reach its minimum size hint, so no text is cut.
                EXPECT_GE(w->width(), w->minimumSizeHint().width())
                    << window->objectName().toStdString() << "." << w->objectName().toStdString();
            }
            window->hide();
        }
    }
}

TEST(AlphaThread, StepsTowardsTheTargetWithinTheRange) {
    // Each step moves 5 towards the target and never past it: 102 to 100 is 100, 253 to 255 is
    // 255.
    EXPECT_EQ(TAlphaThread::StepTowards(255, 100), 250);
    EXPECT_EQ(TAlphaThread::StepTowards(100, 255), 105);
    EXPECT_EQ(TAlphaThread::StepTowards(102, 100), 100);
    EXPECT_EQ(TAlphaThread::StepTowards(253, 255), 255);
    // A target of 0 leaves an alpha of 100 unchanged.
    EXPECT_EQ(TAlphaThread::StepTowards(100, 0), 100);
    int a = 255;
    int steps = 0;
    // From 255 to 100 is 155 / 5 = 31 steps.
    while (a != 100) {
        a = TAlphaThread::StepTowards(a, 100);
        ++steps;
    }
    EXPECT_EQ(steps, 31);
}

TEST_F(ToolWindowTest, FadingAfterThePinAndNeverWhilePinned) {
    TfrmColorTool& t = *tools->Color();
    // Away from the pointer, so that a leave is a real leave.
    QCursor::setPos(0, 0);
    t.move(400, 400);
    t.show();
    std::vector<int> applied;
    QObject::connect(&t, &TfrmRollTool::AlphaApplied, &t, [&](int a) { applied.push_back(a); });
    // Pinned at first: entering and leaving never changes the alpha.
    TRollToolTestAccess::Enter(t);
    TRollToolTestAccess::Leave(t);
    QTest::qWait(250);
    EXPECT_TRUE(applied.empty());
    EXPECT_EQ(t.AlphaValue(), 255);
    // The pointer comes back and clicks the pin: leaving then fades to 100 in steps of 5.
    TRollToolTestAccess::Enter(t);
    QTRY_COMPARE_WITH_TIMEOUT(t.FadeThread()->Alpha.load(), 255, 3000);
    // Clicking the pin enables fading; an opaque window under the pointer gets no alpha yet.
    TRollToolTestAccess::PinUp(t);
    EXPECT_TRUE(t.FadeThread()->FadeEnabled);
    // Time for the fading thread to look at the new pin state: an opaque
    // window has nothing to be handed.
    QTest::qWait(50);
    EXPECT_TRUE(applied.empty());
    // Leaving fades from 255 to 100 in 31 steps of 5: 250, 245, ..., 100.
    TRollToolTestAccess::Leave(t);
    QTRY_COMPARE_WITH_TIMEOUT(t.AlphaValue(), 100, 3000);
    ASSERT_EQ(applied.size(), 31u);
    for (std::size_t i = 0; i < applied.size(); ++i)
        EXPECT_EQ(applied[i], 250 - 5 * static_cast<int>(i));
    // Entering brings it back to 255.
    TRollToolTestAccess::Enter(t);
    QTRY_COMPARE_WITH_TIMEOUT(t.AlphaValue(), 255, 3000);
    // Leaving, then a second click on the pin: opaque at once.
    TRollToolTestAccess::Leave(t);
    QTRY_VERIFY_WITH_TIMEOUT(t.AlphaValue() < 200, 3000);
    // A second click on the pin makes the window opaque at once, and it stays so.
    TRollToolTestAccess::PinUp(t);
    EXPECT_EQ(t.AlphaValue(), 255);
    QTest::qWait(100);
    EXPECT_EQ(t.AlphaValue(), 255);
}

TEST_F(ToolWindowTest, ColourButtonAdvancedAndPalette) {
    TColorButton b;
    int changes = 0;
    QObject::connect(&b, &TColorButton::Change, &b, [&] { ++changes; });
    // The hook answers the colour dialog: it writes the chosen colour and returns true for
    // acceptance.
    TColorButton::SetDialogHook([](std::uint32_t& rgb) {
        rgb = 0x00336699;
        return true;
    });
    b.Advanced();
    EXPECT_EQ(b.Color(), 0x00336699u);
    EXPECT_EQ(changes, 1);
    // Setting the same colour again emits no Change.
    b.SetColor(0x00336699);
    EXPECT_EQ(changes, 1);
    // A hook returning false leaves the colour as it is, and no Change is emitted.
    TColorButton::SetDialogHook([](std::uint32_t&) { return false; });
    b.Advanced();
    EXPECT_EQ(changes, 1);
    TColorButton::SetDialogHook(nullptr);
    // 0x00336699 becomes 0xFF996633: the three colour bytes reversed, alpha 255.
    EXPECT_EQ(TColorButton::ToPixelColor(0x00336699), 0xFF996633u);
}

// ---------------------------------------------------------------- with the main window

class ToolProtocolTest : public test::TMainWindowFixture {
protected:
    void SetUp() override {
        TMainWindowFixture::SetUp();
        // Every message box answers mrNo, so no dialog blocks the tests.
        SetMessageDlgHook([](const QString&, TMsgDlgType, int) { return mrNo; });
        OpenWindow();
    }
    void TearDown() override {
        TMainWindowFixture::TearDown();
        SetMessageDlgHook(nullptr);
    }
    // Writes the picture, gives it to the strip and clicks its thumbnail, which makes it the
    // current image.
    void OpenPicture(int w, int h, const char* name = "p.png") {
        WritePng(Path(name), w, h);
        window->SelectImages({Path(name)});
        QTest::mouseClick(access->Strip().Thumb(0)->viewport(), Qt::LeftButton, {}, QPoint(3, 3));
        Pump();
    }
    TToolController& Ctl() { return window->Tools(); }
    TBitmap32& Work() { return access->Work().Bitmap(); }
    TBitmap32& Shown() { return access->Preview().Bitmap(); }
    int Actions() { return access->CurrentScript()->Script.Count(); }
    // The working copy with one action of this object run over it, as a script runs it.
    TBitmap32 Expected(const TBitmap32& from, const TParam& p) {
        TBitmap32 b(from);
        TScript s;
        s.Add(CopyParam(p));
        s.RunAction(b, b, 0);
        return b;
    }
};

TEST_F(ToolProtocolTest, EveryToolCommandIsEnabledWithAnImage) {
    // Without a current image every tool command is disabled.
    for (const char* name :
         {"acResize", "acRotate", "acCrop", "acBorder", "acColor", "acMiror", "acText"})
        EXPECT_FALSE(access->Action(name)->isEnabled()) << name;
    // No current image: the commands do nothing.
    Ctl().OpenTool(akColor);
    EXPECT_EQ(Ctl().ToolMode(), tmNone);
    EXPECT_FALSE(tools->Color()->isVisible());
    OpenPicture(300, 200);
    for (const char* name :
         {"acResize", "acRotate", "acCrop", "acBorder", "acColor", "acMiror", "acText"})
        EXPECT_TRUE(access->Action(name)->isEnabled()) << name;
    access->Action("acColor")->trigger();
    Pump();
    EXPECT_EQ(Ctl().ToolMode(), tmColor);
    EXPECT_TRUE(tools->Color()->isVisible());
    // The open tool's own command and zoom-in are disabled while it is open.
    EXPECT_FALSE(access->Action("acColor")->isEnabled());
    EXPECT_FALSE(access->Action("acZoomP")->isEnabled());
    // Opening another tool hides the first and switches the mode.
    access->Action("acMiror")->trigger();
    Pump();
    EXPECT_FALSE(tools->Color()->isVisible());
    EXPECT_TRUE(tools->Miror()->isVisible());
    EXPECT_EQ(Ctl().ToolMode(), tmMiror);
}

TEST_F(ToolProtocolTest, ColourPreviewEqualsTheCommittedAction) {
    OpenPicture(320, 240);
    const TBitmap32 original(Work());
    Ctl().OpenTool(akColor);
    tools->Color()->cbNegative->click();
    tools->Color()->bmSepia->SetValue(40);
    Pump();
    TColorParam p;
    p.Negative = true;
    p.Sepia = 40;
    const TBitmap32 expected = Expected(original, p);
    EXPECT_TRUE(Shown() == expected);
    // The preview changes only the shown bitmap; the working copy stays the original until the
    // commit.
    EXPECT_TRUE(Work() == original);
    QTest::keyClick(tools->Color(), Qt::Key_Return);
    Pump();
    EXPECT_EQ(Actions(), 1);
    EXPECT_TRUE(access->ScriptModified());
    EXPECT_TRUE(Work() == expected);
    EXPECT_TRUE(Shown() == expected);
    EXPECT_EQ(Ctl().ToolMode(), tmNone);
    EXPECT_FALSE(tools->Color()->isVisible());
    // The tool keeps its settings; the action keeps its own copy.
    tools->Color()->bmSepia->SetValue(0);
    Pump();
    EXPECT_EQ(dynamic_cast<TColorParam&>(*access->CurrentScript()->GetAction(0)->Param).Sepia, 40);
}

TEST_F(ToolProtocolTest, RotateMirrorAndBorderPreviewsAreTheCoreOperations) {
    OpenPicture(200, 150);
    const TBitmap32 original(Work());
    Ctl().OpenTool(akRotate);
    tools->Rotate()->bmAngle->SetValue(17);
    Pump();
    TRotateParam r;
    r.Angle = 17;
    r.Background = 0;
    EXPECT_TRUE(Shown() == Expected(original, r));
    // Escape restores the original in the view and records nothing.
    QTest::keyClick(tools->Rotate(), Qt::Key_Escape);
    Pump();
    EXPECT_TRUE(Shown() == original);
    EXPECT_EQ(Actions(), 0);

    Ctl().OpenTool(akMiror);
    tools->Miror()->btnVert->click();
    Pump();
    TMirorParam m;
    m.Flags = 2;
    EXPECT_TRUE(Shown() == Expected(original, m));

    Ctl().OpenTool(akBorder);
    // Opening another tool drops the mirror preview.
    EXPECT_TRUE(Shown() == original);  // opening another tool drops the mirror preview
    tools->Border()->cbBorder->click();
    Pump();
    const TBorderParam& bp = static_cast<TBorderParam&>(*tools->Border()->Param());
    // The border's default width of 10 on each side makes 200 + 2 x 10 = 220.
    EXPECT_EQ(Shown().Width(), 220);
    EXPECT_TRUE(Shown() == Expected(original, bp));
    tools->Border()->OkBtn->click();
    Pump();
    EXPECT_EQ(Actions(), 1);
    EXPECT_EQ(Work().Width(), 220);
}

TEST_F(ToolProtocolTest, ResizePreviewStretchesAndCommitResamples) {
    OpenPicture(400, 300);
    Ctl().OpenTool(akResize);
    EXPECT_EQ(tools->Resize()->bmWidth->Value(), 400);
    tools->Resize()->bmWidth->SetValue(200);
    Pump();
    // The resize preview only scales the view by 200 / 400 = 0.5; the shown bitmap keeps its 400
    // pixels until the commit resamples.
    EXPECT_DOUBLE_EQ(access->Preview().ScaleX(), 0.5);
    EXPECT_DOUBLE_EQ(access->Preview().ScaleY(), 0.5);
    EXPECT_EQ(Shown().Width(), 400);
    tools->Resize()->OkBtn->click();
    Pump();
    EXPECT_EQ(Work().Width(), 200);
    EXPECT_EQ(Work().Height(), 150);
    EXPECT_EQ(Actions(), 1);
}

TEST_F(ToolProtocolTest, CommitsThatRecordNothing) {
    OpenPicture(120, 90);
    struct Case {
        const char* what;
        std::function<void()> open;
        TfrmRollTool* tool;
    };
    // Each case opens a tool whose values change nothing; Return must then record nothing, leave
    // the script unmodified, close the tool and leave both bitmaps equal to the original.
    const Case cases[] = {
        {"resize to its own size", [&] { Ctl().OpenTool(akResize); }, tools->Resize()},
        {"rotation of 0", [&] { Ctl().OpenTool(akRotate); }, tools->Rotate()},
        {"mirror with no bit", [&] { Ctl().OpenTool(akMiror); }, tools->Miror()},
        {"colour with nothing set", [&] { Ctl().OpenTool(akColor); }, tools->Color()},
        {"border and frame off", [&] { Ctl().OpenTool(akBorder); }, tools->Border()},
        {"crop over the whole picture", [&] { Ctl().OpenTool(akCrop); }, tools->Crop()},
        {"crop with no width",
         [&] {
             Ctl().OpenTool(akCrop);
             Pump();
             const TRectD r = Ctl().Band()->Rect();
             // Left and right on the same x make a band of width 0.
             Ctl().Band()->SetRect({r.left + 20, r.top, r.left + 20, r.bottom});
         },
         tools->Crop()},
        {"crop with no height",
         [&] {
             Ctl().OpenTool(akCrop);
             Pump();
             const TRectD r = Ctl().Band()->Rect();
             // Top and bottom on the same y make a band of height 0.
             Ctl().Band()->SetRect({r.left, r.top + 10, r.right, r.top + 10});
         },
         tools->Crop()},
        {"empty text",
         [&] {
             Ctl().OpenTool(akText);
             tools->Text()->edText->clear();
         },
         tools->Text()},
    };
    const TBitmap32 original(Work());
    for (const Case& c : cases) {
        c.open();
        Pump();
        ASSERT_TRUE(c.tool->isVisible()) << c.what;
        QTest::keyClick(c.tool, Qt::Key_Return);
        Pump();
        EXPECT_EQ(Actions(), 0) << c.what;
        EXPECT_FALSE(access->ScriptModified()) << c.what;
        EXPECT_FALSE(c.tool->isVisible()) << c.what;
        EXPECT_EQ(Ctl().ToolMode(), tmNone) << c.what;
        EXPECT_TRUE(Work() == original) << c.what;
        EXPECT_TRUE(Shown() == original) << c.what;
    }
    // A border of width 0 with the border on records nothing either.
    Ctl().OpenTool(akBorder);
    // A border of width 0 records nothing even with the border on.
    tools->Border()->cbBorder->click();
    tools->Border()->bmBorderWidth->SetValue(0);
    Pump();
    tools->Border()->OkBtn->click();
    Pump();
    EXPECT_EQ(Actions(), 0);
}

// Each colour setting on its own changes the picture, so each alone is
// recorded.
TEST_F(ToolProtocolTest, ColourChangesOfOneSettingAreRecorded) {
    OpenPicture(120, 90);
    struct Case {
        const char* what;
        std::function<void(TfrmColorTool&)> set;
    } cases[] = {
        {"intensity alone", [](TfrmColorTool& t) { t.bmIntensity->SetValue(20); }},
        {"contrast alone", [](TfrmColorTool& t) { t.bmContrast->SetValue(-30); }},
        {"sepia alone", [](TfrmColorTool& t) { t.bmSepia->SetValue(40); }},
        {"grey alone", [](TfrmColorTool& t) { t.cbGray->click(); }},
        {"negative alone", [](TfrmColorTool& t) { t.cbNegative->click(); }},
    };
    int expected = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TBitmap32 before(Work());
        Ctl().OpenTool(akColor);
        Pump();
        TfrmColorTool& tool = *tools->Color();
        // Back to no change, then the one setting.
        if (tool.cbGray->isChecked()) tool.cbGray->click();
        if (tool.cbNegative->isChecked()) tool.cbNegative->click();
        tool.bmSepia->SetValue(0);
        tool.bmContrast->SetValue(0);
        tool.bmIntensity->SetValue(0);
        c.set(tool);
        Pump();
        tool.OkBtn->click();
        Pump();
        // Each single setting records exactly one more action.
        ASSERT_EQ(Actions(), ++expected);
        EXPECT_FALSE(Work() == before);
    }
}

// A tool window takes the keyboard as it opens: Escape gives it up and
// Return records it at once, without a click on the window first.
TEST_F(ToolProtocolTest, AnOpenedToolTakesTheKeyboard) {
    OpenPicture(160, 120);
    struct Case {
        const char* what;
        std::function<void()> open;
        TfrmRollTool* tool;
    };
    const Case cases[] = {
        {"resize", [&] { Ctl().OpenTool(akResize); }, tools->Resize()},
        {"rotate", [&] { Ctl().OpenTool(akRotate); }, tools->Rotate()},
        {"crop, with the align window", [&] { Ctl().OpenTool(akCrop); }, tools->Crop()},
        {"border", [&] { Ctl().OpenTool(akBorder); }, tools->Border()},
        {"colour", [&] { Ctl().OpenTool(akColor); }, tools->Color()},
        {"mirror", [&] { Ctl().OpenTool(akMiror); }, tools->Miror()},
        {"text, with the align window", [&] { Ctl().OpenTool(akText); }, tools->Text()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The main window takes the focus first, so the tool must take it as it opens.
        window->activateWindow();
        window->setFocus();
        Pump();
        c.open();
        Pump();
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        // The focus must be the tool window or one of its children.
        EXPECT_TRUE(focus == c.tool || c.tool->isAncestorOf(focus));
        QTest::keyClick(focus, Qt::Key_Escape);
        Pump();
        EXPECT_FALSE(c.tool->isVisible());
        EXPECT_EQ(Ctl().ToolMode(), tmNone);
    }
    Ctl().OpenTool(akMiror);
    Pump();
    tools->Miror()->btnHorz->click();
    Pump();
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    // Return sent to that focus commits the mirror at once, without a click on the window.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    Pump();
    EXPECT_EQ(Actions(), 1);
}

// At its first showing a tool window without a place of its own stands
// beside the main window, level with the preview: never over the menu bar,
// and the align window under the crop window, not over it.
TEST_F(ToolProtocolTest, AToolWindowFirstAppearsBesideTheMainWindow) {
    OpenPicture(160, 120);
    Ctl().OpenTool(akCrop);
    Pump();
    const QRect main = window->frameGeometry();
    const QRect screen = window->screen()->availableGeometry();
    const QRect menu(window->menuBar()->mapToGlobal(QPoint(0, 0)), window->menuBar()->size());
    const QRect crop = tools->Crop()->frameGeometry();
    const QRect align = tools->Align()->frameGeometry();
    // The crop and align windows must miss the menu bar, stay on the screen and stand beside the
    // main window or along its right edge, the cases ToolPlaceBeside chooses among.
    for (const QRect& r : {crop, align}) {
        EXPECT_FALSE(r.intersects(menu));
        EXPECT_TRUE(screen.contains(r));
        // Beside the main window, or along its right edge when the screen
        // has no room beside it.
        EXPECT_TRUE(r.left() == main.right() + 1 || r.right() + 1 == main.left() ||
                    r.right() == std::min(main.right(), screen.right()));
    }
    EXPECT_FALSE(crop.intersects(align));
    // The crop window's top is level with the preview's top.
    EXPECT_EQ(crop.top(), access->Preview().mapToGlobal(QPoint(0, 0)).y());
    // Where the user then puts it, it stays.
    tools->Crop()->move(crop.topLeft() + QPoint(-15, 25));
    QTest::keyClick(tools->Crop(), Qt::Key_Escape);
    Pump();
    Ctl().OpenTool(akCrop);
    Pump();
    EXPECT_EQ(tools->Crop()->pos(), crop.topLeft() + QPoint(-15, 25));
}

// The text offered at first is in the language of the active language file;
// a text the user typed stays as it is.
TEST_F(ToolProtocolTest, TheFirstTextFollowsTheLanguage) {
    // Each language case records one more text: the default follows the active language file, a
    // typed text stays as typed.
    OpenPicture(400, 300);
    struct Case {
        const char* file;
        const char* typed;
        const char* recorded;
    } cases[] = {
        {nullptr, nullptr, "Votre texte"},
        {"English.ini", nullptr, "Your text"},
        {"French.ini", nullptr, "Votre texte"},
        {"English.ini", "Bonjour", "Bonjour"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file ? c.file : "built-in");
        test::UseLanguage(c.file);
        const int before = Actions();
        Ctl().OpenTool(akText);
        Pump();
        if (c.typed) tools->Text()->edText->setText(QString::fromUtf8(c.typed));
        EXPECT_EQ(tools->Text()->edText->text(), QString::fromUtf8(c.recorded));
        tools->Text()->OkBtn->click();
        Pump();
        ASSERT_EQ(Actions(), before + 1);
        EXPECT_EQ(
            dynamic_cast<TTextParam&>(*access->CurrentScript()->GetAction(before)->Param).Text,
            c.recorded);
    }
    // The active language file is reset so later tests use the built-in texts.
    SetActiveLanguageFile(nullptr);
}

TEST_F(ToolProtocolTest, CropWithARatioOfFour) {
    // A picture four times the size of the preview's client area.
    OpenPicture(100, 100, "small.png");
    const QRect client = access->Preview().contentsRect();
    ASSERT_GT(client.width(), 50);
    // A picture four times the client size gives ratios of exactly 4.
    OpenPicture(client.width() * 4, client.height() * 4, "large.png");
    Ctl().OpenTool(akCrop);
    Pump();
    EXPECT_EQ(Ctl().ToolMode(), tmCrop);
    EXPECT_TRUE(tools->Align()->isVisible());
    ASSERT_DOUBLE_EQ(Ctl().CropRatioX(), 4.0);
    ASSERT_DOUBLE_EQ(Ctl().CropRatioY(), 4.0);
    TSelectionBand* band = Ctl().Band();
    ASSERT_NE(band, nullptr);
    EXPECT_TRUE(band->Visible());
    // The selection covers the reduced picture; the tool shows the full size.
    EXPECT_EQ(tools->Crop()->bmWidth->Value(), client.width() * 4);
    EXPECT_EQ(tools->Crop()->bmHeight->Value(), client.height() * 4);
    // The veil is on the preview, not on the reduced copy.
    EXPECT_FALSE(Shown() == Ctl().CropPreview());
    // Drag the left side 10 pixels to the right with the mouse.
    const TRectD r = band->Rect();
    QWidget* vp = access->Preview().viewport();
    // The grab is on the left side at mid-height.
    const QPoint grab(static_cast<int>(r.left), static_cast<int>((r.top + r.bottom) / 2));
    QTest::mousePress(vp, Qt::LeftButton, {}, grab);
    QMouseEvent move(QEvent::MouseMove, QPointF(grab + QPoint(10, 0)),
                     vp->mapToGlobal(QPointF(grab + QPoint(10, 0))), Qt::NoButton, Qt::LeftButton,
                     {});
    QApplication::sendEvent(vp, &move);
    QTest::mouseRelease(vp, Qt::LeftButton, {}, grab + QPoint(10, 0));
    EXPECT_EQ(band->Rect().left, r.left + 10);
    // Moving the left side 10 reduced pixels removes 10 x 4 = 40 image pixels from the width.
    EXPECT_EQ(tools->Crop()->bmWidth->Value(), (client.width() - 10) * 4);
    tools->Crop()->OkBtn->click();
    Pump();
    ASSERT_EQ(Actions(), 1);
    const auto& crop = dynamic_cast<TCropParam&>(*access->CurrentScript()->GetAction(0)->Param);
    // The recorded crop starts at 10 x 4 = 40 and keeps the rest of the picture.
    EXPECT_EQ(crop.Left, 40);
    EXPECT_EQ(crop.Top, 0);
    EXPECT_EQ(crop.Right, client.width() * 4);
    EXPECT_EQ(crop.Bottom, client.height() * 4);
    EXPECT_EQ(Work().Width(), client.width() * 4 - 40);
    EXPECT_FALSE(band->Visible());
}

TEST_F(ToolProtocolTest, CropSelectionStaysOnThePicture) {
    OpenPicture(800, 600);
    Ctl().OpenTool(akCrop);
    Pump();
    TSelectionBand* band = Ctl().Band();
    const TRectD pic = band->Rect();
    // Typing a size makes the selection that size in reduced pixels.
    tools->Crop()->bmWidth->SetValue(400);
    Pump();
    // The typed 400 image pixels become about 400 / ratio reduced pixels, within half a pixel.
    EXPECT_NEAR(band->Rect().Width(), 400 / Ctl().CropRatioX(), 0.5);
    // Dragging the bottom-right corner far outside is clamped to the picture.
    QWidget* vp = access->Preview().viewport();
    const TRectD r = band->Rect();
    const QPoint grab(static_cast<int>(r.right), static_cast<int>(r.bottom));
    QTest::mousePress(vp, Qt::LeftButton, {}, grab);
    QMouseEvent move(QEvent::MouseMove, QPointF(grab + QPoint(500, 500)),
                     vp->mapToGlobal(QPointF(grab + QPoint(500, 500))), Qt::NoButton,
                     Qt::LeftButton, {});
    QApplication::sendEvent(vp, &move);
    QTest::mouseRelease(vp, Qt::LeftButton, {}, grab + QPoint(500, 500));
    // A bottom-right corner dragged 500 pixels out is held at the picture's corner.
    EXPECT_EQ(band->Rect().right, pic.right);
    EXPECT_EQ(band->Rect().bottom, pic.bottom);
    // The bottom-right corner reaches the working copy's full size.
    tools->Crop()->OkBtn->click();
    Pump();
    // The band covers the whole picture again, so nothing is recorded.
    ASSERT_EQ(Actions(), 0);  // still the whole picture
}

TEST_F(ToolProtocolTest, TheCropSelectionFollowsTheViewsSize) {
    OpenPicture(800, 600);
    Ctl().OpenTool(akCrop);
    Pump();
    TSelectionBand* band = Ctl().Band();
    const QRect b0 = access->Preview().BitmapRect();
    // A band 40 and 30 pixels into the picture, 80 x 60.
    band->SetRect({static_cast<double>(b0.left() + 40), static_cast<double>(b0.top() + 30),
                   static_cast<double>(b0.left() + 120), static_cast<double>(b0.top() + 90)});
    const int w0 = Ctl().CropPreview().Width();
    window->resize(window->width() + 200, window->height() + 150);
    Pump();
    const int w1 = Ctl().CropPreview().Width();
    ASSERT_NE(w0, w1);
    const QRect b1 = access->Preview().BitmapRect();
    // The band's offsets from the picture scale by the width ratio of the new reduced copy to the
    // old one, within a pixel.
    const double r = static_cast<double>(w1) / w0;
    EXPECT_NEAR(band->Rect().left - b1.left(), 40 * r, 1.0);
    EXPECT_NEAR(band->Rect().right - b1.left(), 120 * r, 1.0);
    // The ratio follows the new reduced copy.
    EXPECT_NEAR(Ctl().CropRatioX(), 800.0 / w1, 1e-9);
}

TEST_F(ToolProtocolTest, AlignRequestsMoveTheSelection) {
    OpenPicture(600, 400);
    Ctl().OpenTool(akCrop);
    Pump();
    TSelectionBand* band = Ctl().Band();
    const QRect b = access->Preview().BitmapRect();
    band->SetRect({static_cast<double>(b.left() + 20), static_cast<double>(b.top() + 30),
                   static_cast<double>(b.left() + 121), static_cast<double>(b.top() + 71)});
    tools->Align()->btnCenterH->click();
    Pump();
    // Centre code 6: b.left + b.width / 2 - 101 / 2, integer divisions.
    const int l = b.left() + b.width() / 2 - 101 / 2;
    EXPECT_EQ(band->Rect(),
              (TRectD{static_cast<double>(l), static_cast<double>(b.top() + 30),
                      static_cast<double>(l + 101), static_cast<double>(b.top() + 71)}));
    tools->Align()->btnBottom->click();
    Pump();
    EXPECT_EQ(band->Rect().bottom, b.top() + b.height());
    // A second bottom request leaves the band where it is, keeping its height of 41.
    tools->Align()->btnBottom->click();
    Pump();
    EXPECT_EQ(band->Rect().bottom, b.top() + b.height());
    EXPECT_EQ(band->Rect().Height(), 41);
    // Outside crop and text mode an align request does nothing.
    QTest::keyClick(tools->Crop(), Qt::Key_Escape);
    Pump();
    const TRectD kept = band->Rect();
    tools->Align()->btnLeft->click();
    Pump();
    EXPECT_EQ(band->Rect(), kept);
    EXPECT_FALSE(band->Visible());
}

TEST_F(ToolProtocolTest, TextIsPlacedFromTheSelection) {
    OpenPicture(400, 300);
    Ctl().OpenTool(akText);
    Pump();
    EXPECT_EQ(Ctl().ToolMode(), tmText);
    TSelectionBand* band = Ctl().Band();
    ASSERT_NE(band, nullptr);
    EXPECT_TRUE(band->Visible());
    const QRect b = access->Preview().BitmapRect();
    // The text band starts at the picture's left.
    EXPECT_EQ(band->Rect().left, b.left());
    EXPECT_GT(band->Rect().Width(), 10);
    // Stretching horizontally and vertically makes the band cover the whole picture, 0, 0, 400,
    // 300 in image pixels.
    tools->Align()->btnH->click();
    tools->Align()->btnV->click();
    Pump();
    tools->Text()->cpBtn->SetColor(0x0000FF);
    tools->Text()->OkBtn->click();
    Pump();
    ASSERT_EQ(Actions(), 1);
    const auto& t = dynamic_cast<TTextParam&>(*access->CurrentScript()->GetAction(0)->Param);
    EXPECT_EQ(t.Text, "Votre texte");
    // The colour set as 0x0000FF is recorded as 0xFFFF0000.
    EXPECT_EQ(t.Color, 0xFFFF0000u);
    EXPECT_EQ(t.Left, 0);
    EXPECT_EQ(t.Top, 0);
    EXPECT_EQ(t.Right, 400);
    EXPECT_EQ(t.Bottom, 300);
    EXPECT_FALSE(band->Visible());
}

TEST_F(ToolProtocolTest, AFontThatDisappearedFallsBackWithoutAnError) {
    OpenPicture(400, 300);
    const TBitmap32 original(Work());
    Ctl().OpenTool(akText);
    // A face name no system has is recorded as typed and drawn in the default face without an
    // error.
    tools->Text()->cbFont->setEditText(QStringLiteral("No Such Face Anywhere"));
    tools->Align()->btnH->click();
    tools->Align()->btnV->click();
    Pump();
    tools->Text()->OkBtn->click();
    Pump();
    ASSERT_EQ(Actions(), 1);
    EXPECT_EQ(dynamic_cast<TTextParam&>(*access->CurrentScript()->GetAction(0)->Param).FontName,
              "No Such Face Anywhere");
    // The text is drawn in the default face.
    EXPECT_FALSE(Work() == original);
}

TEST_F(ToolProtocolTest, TogglingAnActionTwiceGivesTheSameWorkingCopy) {
    OpenPicture(160, 120);
    Ctl().OpenTool(akMiror);
    tools->Miror()->btnHorz->click();
    tools->Miror()->OkBtn->click();
    Pump();
    ASSERT_EQ(Actions(), 1);
    const TBitmap32 mirrored(Work());
    TScriptParam sp;
    sp.Action = access->CurrentScript()->GetAction(0);
    access->ScriptModified() = false;
    // wParam 9 with an action of the current script toggles its Enabled flag and runs the script
    // again.
    PostMessage(window.get(), WM_ACTION_PREVIEW, 9, &sp);
    Pump();
    EXPECT_FALSE(sp.Action->Enabled);
    EXPECT_FALSE(Work() == mirrored);
    // Toggling twice gives back the mirrored working copy.
    PostMessage(window.get(), WM_ACTION_PREVIEW, 9, &sp);
    Pump();
    EXPECT_TRUE(sp.Action->Enabled);
    EXPECT_TRUE(Work() == mirrored);
    // Enabling and disabling edit the script: closing asks before it is lost.
    EXPECT_TRUE(access->ScriptModified());
    // An action of no script of the current image is left alone.
    TScriptAction stranger;
    // An action belonging to no script of the current image is left enabled.
    sp.Action = &stranger;
    PostMessage(window.get(), WM_ACTION_PREVIEW, 9, &sp);
    Pump();
    EXPECT_TRUE(stranger.Enabled);
}

// A tool keeps its values from one use to the next; reopened, it previews
// them at once, so that "Valider" records what the picture shows.
TEST_F(ToolProtocolTest, AReopenedToolPreviewsTheValuesItWouldRecord) {
    OpenPicture(200, 150);
    const TBitmap32 original(Work());
    struct Case {
        const char* what;
        std::function<void()> open;
        std::function<void()> set;
        TfrmRollTool* tool;
    };
    // Each case sets a value, cancels, then reopens: the shown picture must already be that
    // value's result, and Return must record it.
    const Case cases[] = {
        {"rotation", [&] { Ctl().OpenTool(akRotate); },
         [&] { tools->Rotate()->bmAngle->SetValue(17); }, tools->Rotate()},
        {"mirror", [&] { Ctl().OpenTool(akMiror); }, [&] { tools->Miror()->btnVert->click(); },
         tools->Miror()},
        {"colour", [&] { Ctl().OpenTool(akColor); }, [&] { tools->Color()->cbNegative->click(); },
         tools->Color()},
        {"border", [&] { Ctl().OpenTool(akBorder); }, [&] { tools->Border()->cbBorder->click(); },
         tools->Border()},
    };
    for (const Case& c : cases) {
        c.open();
        c.set();
        Pump();
        QTest::keyClick(c.tool, Qt::Key_Escape);
        Pump();
        ASSERT_TRUE(Shown() == original) << c.what;
        c.open();
        Pump();
        const TBitmap32 expected = Expected(original, *c.tool->Param());
        ASSERT_FALSE(expected == original) << c.what;
        EXPECT_TRUE(Shown() == expected) << c.what;
        QTest::keyClick(c.tool, Qt::Key_Return);
        Pump();
        EXPECT_EQ(Actions(), 1) << c.what;
        EXPECT_TRUE(Work() == expected) << c.what;
        // Script, working copy and preview are reset between cases.
        access->CurrentScript()->Script.Actions.clear();
        access->Work().SetBitmap(original);
        access->Preview().SetBitmap(original);
    }
}

// The resize tool compares with the size the script has made: an image whose
// script already resized it gets no second resize from "Valider" alone.
TEST_F(ToolProtocolTest, ResizeFollowsTheSizeTheScriptMadeWhenTheImageChanges) {
    WritePng(Path("a.png"), 400, 300);
    WritePng(Path("b.png"), 400, 300);
    window->SelectImages({Path("a.png"), Path("b.png")});
    const auto click = [&](int i) {
        QTest::mouseClick(access->Strip().Thumb(i)->viewport(), Qt::LeftButton, {}, QPoint(3, 3));
        Pump();
    };
    // The second image gets a resize to 200 x 150 in its script.
    click(1);
    Ctl().OpenTool(akResize);
    tools->Resize()->bmWidth->SetValue(200);
    tools->Resize()->OkBtn->click();
    Pump();
    ASSERT_EQ(Actions(), 1);
    click(0);
    Ctl().OpenTool(akResize);
    Pump();
    // The first image still has its 400 pixels.
    EXPECT_EQ(tools->Resize()->bmWidth->Value(), 400);
    // Selecting the second image with the tool open reloads the fields from its working copy, 200
    // x 150.
    click(1);  // the tool stays open over the other image
    ASSERT_TRUE(tools->Resize()->isVisible());
    EXPECT_EQ(tools->Resize()->bmWidth->Value(), 200);
    EXPECT_EQ(tools->Resize()->bmHeight->Value(), 150);
    tools->Resize()->OkBtn->click();
    Pump();
    // Committing that unchanged size adds no second resize.
    EXPECT_EQ(Actions(), 1);
    EXPECT_EQ(Work().Width(), 200);
}

// Enabling or disabling an action while the crop tool is open gives the tool
// the new working copy, reduced as the band expects, as a move or delete does.
TEST_F(ToolProtocolTest, TogglingAnActionReentersTheOpenCropTool) {
    OpenPicture(100, 100, "small.png");
    const QRect client = access->Preview().contentsRect();
    // A picture twice the client size makes the reduced copy smaller than the working copy.
    OpenPicture(client.width() * 2, client.height() * 2, "large.png");
    Ctl().OpenTool(akMiror);
    tools->Miror()->btnHorz->click();
    tools->Miror()->OkBtn->click();
    Pump();
    ASSERT_EQ(Actions(), 1);
    Ctl().OpenTool(akCrop);
    Pump();
    const TBitmap32 before(Ctl().CropPreview());
    ASSERT_LT(before.Width(), Work().Width());
    TScriptParam sp;
    sp.Action = access->CurrentScript()->GetAction(0);
    // Disabling the mirror while cropping keeps the crop mode and a reduced copy of the same size,
    // now of the unmirrored copy.
    PostMessage(window.get(), WM_ACTION_PREVIEW, 9, &sp);
    Pump();
    ASSERT_FALSE(sp.Action->Enabled);
    EXPECT_EQ(Ctl().ToolMode(), tmCrop);
    EXPECT_EQ(Shown().Width(), before.Width());
    EXPECT_EQ(Shown().Height(), before.Height());
    EXPECT_FALSE(Ctl().CropPreview() == before);
    // "Valider" over the whole band records nothing, as on a fresh opening.
    QTest::keyClick(tools->Crop(), Qt::Key_Return);
    Pump();
    // Return over the whole band records nothing, so only the mirror stays.
    EXPECT_EQ(Actions(), 1);
}

TEST_F(ToolProtocolTest, ABurstOfPreviewsRendersOnlyTheLatest) {
    OpenPicture(300, 200);
    const TBitmap32 original(Work());
    Ctl().OpenTool(akRotate);
    const int before = Ctl().RenderedPreviews();
    // Twenty values posted without pumping: only the last is rendered and at least 19 are dropped.
    for (int a = 1; a <= 20; ++a) tools->Rotate()->bmAngle->SetValue(a);
    Pump();
    EXPECT_EQ(Ctl().RenderedPreviews() - before, 1);
    EXPECT_GE(Ctl().DroppedPreviews(), 19);
    TRotateParam r;
    r.Angle = 20;
    r.Background = 0;
    EXPECT_TRUE(Shown() == Expected(original, r));
    tools->Rotate()->OkBtn->click();
    Pump();
    EXPECT_TRUE(Work() == Expected(original, r));
}

TEST_F(ToolProtocolTest, ACommitOvertakesAPreviewStillBeingRendered) {
    OpenPicture(2000, 1500);
    const TBitmap32 original(Work());
    Ctl().OpenTool(akRotate);
    tools->Rotate()->bmAngle->SetValue(30);
    // One pump lets the first request start without waiting for its result.
    pv::Pump();  // the request is on its way, maybe not rendered yet
    tools->Rotate()->bmAngle->SetValue(31);
    tools->Rotate()->OkBtn->click();
    Pump();
    TRotateParam r;
    r.Angle = 31;
    r.Background = 0;
    const TBitmap32 expected = Expected(original, r);
    EXPECT_TRUE(Work() == expected);
    // Whatever was still being rendered is not shown over the result.
    Ctl().WaitForPreview();
    pv::Pump();
    EXPECT_TRUE(Shown() == expected);
    EXPECT_EQ(Ctl().ToolMode(), tmNone);
}

TEST_F(ToolProtocolTest, APreviewLeftInTheQueueByAClosedToolShowsNothing) {
    OpenPicture(200, 150);
    const TBitmap32 original(Work());
    Ctl().OpenTool(akColor);
    // The preview request is queued, then the tools are hidden before it is handled, so the
    // original stays shown.
    tools->Color()->cbGray->click();  // queued
    Ctl().HideToolWindows();          // closed before the preview is handled
    Pump();
    EXPECT_TRUE(Shown() == original);
    EXPECT_EQ(Ctl().ToolMode(), tmNone);
}

TEST_F(ToolProtocolTest, ToolPositionsAreStoredAndRestored) {
    // Closing the main window writes the border window's place into the settings file.
    tools->Border()->move(123, 145);
    window->close();
    const QString ini = Path("PhotoVantor.ini");
    ASSERT_TRUE(QFile::exists(ini));
    QFile f(ini);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(f.readAll());
    // Either line ending is accepted in the written file.
    EXPECT_TRUE(text.contains(QStringLiteral("[BORDER]\nLeft=123\nTop=145")) ||
                text.contains(QStringLiteral("[BORDER]\r\nLeft=123\r\nTop=145")))
        << text.toStdString();
}

TEST(ToolPlacesTest, StoredPositionsAreRestoredAtTheFirstShowing) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    SetProgramDirectory(dir.path());
    {
        QFile f(dir.filePath(QStringLiteral("PhotoVantor.ini")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Places stored for the rotate and align sections only.
        f.write("[ROTATE]\nLeft=77\nTop=88\n[ALIGN]\nLeft=5\nTop=300\n");
    }
    {
        // The tool windows are destroyed before the main window at the end of this block, so the
        // window is detached from them first.
        TfrmOrlaV2 window;
        TToolWindows tools;
        window.SetToolWindows(&tools);
        window.show();
        Pump();
        EXPECT_EQ(tools.Rotate()->pos(), QPoint(77, 88));
        EXPECT_EQ(tools.Align()->pos(), QPoint(5, 300));
        // The crop window has no stored place and keeps its table default of 0, 0.
        EXPECT_EQ(tools.Crop()->pos(), QPoint(0, 0));
        window.SetToolWindows(nullptr);
    }
    // The program directory is reset for later tests.
    SetProgramDirectory(QString());
}

}  // namespace
}  // namespace pv
