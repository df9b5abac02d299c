/*
 * Tests the numeric field, the file dialog and the image view through their public methods and
 * Qt's test helpers: QSignalSpy counts Change signals, QTest types keys and presses the mouse, and
 * viewport grabs read back painted pixels. The numeric field cases cover range, rounding, red
 * text, typing and width. The file dialog cases cover the start folder, filter conversion and the
 * answer hook. The image view cases cover fitting and coordinate mapping, nearest-neighbour
 * painting, layers, the checkerboard under transparency, colour-profile conversion and mouse
 * routing.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "components/FileDialog.h"
#include "components/ImageView.h"
#include "components/NumericField.h"
#include "imaging/ColourProfile.h"
#include "testsupport/QtTestApp.h"

namespace pv {
namespace {

// Every fixture test starts with range 10..500 and value 100; SetUp runs before any spy is made,
// so its own notification is never counted.
class NumericFieldTest : public ::testing::Test {
protected:
    void SetUp() override {
        field.SetRange(10, 500);
        field.SetValue(100);
    }
    TNumericField field;
};

TEST_F(NumericFieldTest, NotifiesOnlyInRangeChanges) {
    QSignalSpy spy(&field, &TNumericField::Change);
    struct Step {
        double set;
        // The count is cumulative since the spy was made, not per step.
        int notifications;  // total so far
        bool red;
    } steps[] = {
        {120, 1, false},  {120, 1, false},                    // same value: nothing
        {600, 1, true},                                       // outside: kept, red, silent
        {500, 2, false},                                      // back inside: notified
        {9, 2, true},     {10, 3, false},  {10.4, 3, false},  // rounds to 10: no change
        {10.5, 4, false},                                     // rounds away from zero to 11
    };
    for (const auto& s : steps) {
        field.SetValue(s.set);
        EXPECT_EQ(spy.count(), s.notifications) << s.set;
        EXPECT_EQ(!field.InRange(), s.red) << s.set;
        // Reads the inner line edit's text colour, which must be red exactly while the value is
        // out of range.
        const QColor text = field.findChild<QLineEdit*>()->palette().color(QPalette::Text);
        EXPECT_EQ(text == QColor(Qt::red), s.red) << s.set;
    }
    // 11 comes from the last step: 10.5 rounds up, while 10.4 before it rounded back to the 10
    // already held.
    EXPECT_EQ(field.Value(), 11);
}

// A value shown while the field is disabled (the zoom field during a tool)
// must not keep the disabled grey once the field is enabled again.
TEST_F(NumericFieldTest, ValueShownWhileDisabledIsNotGreyOnceEnabled) {
    auto* edit = field.findChild<QLineEdit*>();
    const QColor normal = edit->palette().color(QPalette::Active, QPalette::Text);
    // Guards the test: if the normal and disabled greys were equal, the final check would pass
    // whatever the field did.
    ASSERT_NE(normal, field.palette().color(QPalette::Disabled, QPalette::Text));
    field.setEnabled(false);
    field.SetValue(40);
    field.SetValue(600);  // and red while out of range, whatever the state
    EXPECT_EQ(edit->palette().color(QPalette::Active, QPalette::Text), QColor(Qt::red));
    field.SetValue(40);
    field.setEnabled(true);
    // After enabling, the active text colour must be the normal one again, and the inactive group
    // must match the field's own palette.
    EXPECT_EQ(edit->palette().color(QPalette::Active, QPalette::Text), normal);
    EXPECT_EQ(edit->palette().color(QPalette::Inactive, QPalette::Text),
              field.palette().color(QPalette::Inactive, QPalette::Text));
}

TEST_F(NumericFieldTest, OutOfRangeValueIsKeptAndShown) {
    field.SetUnit(QStringLiteral("%"));
    // 678 lies outside 10..500 but is kept, and shown with the unit after a space.
    field.SetValue(678);
    EXPECT_EQ(field.Value(), 678);
    EXPECT_EQ(field.findChild<QLineEdit*>()->text(), QStringLiteral("678 %"));
}

TEST_F(NumericFieldTest, DecimalsAndReadBack) {
    field.SetDecimals(2);
    field.SetValue(12.345);
    // With 2 decimals, 12.345 reads back as 12.35 in both the value and the text; after switching
    // to 0 decimals the test expects the value 12.
    EXPECT_DOUBLE_EQ(field.Value(), 12.35);
    EXPECT_EQ(field.Text(), QStringLiteral("12.35"));
    field.SetDecimals(0);
    EXPECT_DOUBLE_EQ(field.Value(), 12);
}

TEST_F(NumericFieldTest, ArrowsStepAndStayInRange) {
    QSignalSpy spy(&field, &TNumericField::Change);
    field.stepBy(1);
    EXPECT_EQ(field.Value(), 101);
    field.SetValue(499);
    // 499 + 5 would be 504 but stops at the maximum 500; the three notifications are stepBy(1),
    // SetValue(499) and this step.
    field.stepBy(5);
    EXPECT_EQ(field.Value(), 500);
    EXPECT_EQ(spy.count(), 3);
}

TEST_F(NumericFieldTest, TypingNotifiesAndCanBeSwitchedOff) {
    QSignalSpy spy(&field, &TNumericField::Change);
    auto* edit = field.findChild<QLineEdit*>();
    edit->selectAll();
    QTest::keyClicks(edit, QStringLiteral("250"));
    EXPECT_EQ(field.Value(), 250);
    // The test requires only at least one notification; it does not pin down how many keystrokes
    // notify.
    EXPECT_GE(spy.count(), 1);
    const int before = spy.count();
    field.SetTypingEnabled(false);
    edit->selectAll();
    // With typing off, the typed "42" changes neither the value nor the count, yet stepBy below
    // still moves 250 to 251.
    QTest::keyClicks(edit, QStringLiteral("42"));
    EXPECT_EQ(field.Value(), 250);
    EXPECT_EQ(spy.count(), before);
    field.stepBy(1);  // the arrows still work
    EXPECT_EQ(field.Value(), 251);
}

// The field asks for room for the text of either end of its range, so that
// no digit of a value is ever cut off.
TEST(NumericField, WideEnoughForEveryValueItCanShow) {
    // The cases cover a negative minimum, a five-digit maximum, decimals and units of various
    // lengths.
    struct Case {
        double min, max;
        int decimals;
        const char* unit;
    } cases[] = {
        {10, 500, 0, "%"},
        {-180, 180, 0, ""},
        {0, 65535, 0, "px"},
        {0, 100, 2, "cm"},
    };
    for (const Case& c : cases) {
        TNumericField field;
        field.SetRange(c.min, c.max);
        field.SetDecimals(c.decimals);
        field.SetUnit(QString::fromLatin1(c.unit));
        field.SetValue(c.min);
        // The field is sized to its hint and shown, and events are processed, so the line edit is
        // laid out before it is measured.
        field.resize(field.sizeHint());
        field.show();
        QCoreApplication::processEvents();
        for (const double v : {c.min, c.max}) {
            field.SetValue(v);
            const QLineEdit* edit = field.findChild<QLineEdit*>();
            ASSERT_NE(edit, nullptr);
            // The room is the edit's contents minus its text margins; the text of both range ends,
            // measured in the edit's font, must fit in it.
            const QRect room = edit->contentsRect().marginsRemoved(edit->textMargins());
            EXPECT_GE(room.width(), edit->fontMetrics().horizontalAdvance(field.Text()))
                << field.Text().toStdString();
        }
        // Together with the next check, this requires minimumSizeHint's width to equal sizeHint's
        // width.
        EXPECT_LE(field.minimumSizeHint().width(), field.sizeHint().width());
        EXPECT_GE(field.minimumSizeHint().width(), field.sizeHint().width());
    }
}

TEST_F(NumericFieldTest, GarbageTextLeavesTheValue) {
    auto* edit = field.findChild<QLineEdit*>();
    edit->selectAll();
    // Non-numeric text leaves the value at 100.
    QTest::keyClicks(edit, QStringLiteral("abc"));
    EXPECT_EQ(field.Value(), 100);
}

TEST(FileDialog, StartsInTheNearestFolderThatExists) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString root = tmp.path();
    // The temp folder gets a real subfolder and a plain file; each case expects StartFolder to
    // climb to the nearest existing folder, even from two missing levels down.
    ASSERT_TRUE(QDir(root).mkpath(QStringLiteral("Photos")));
    QFile file(root + QStringLiteral("/notes.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const struct {
        QString initial;
        QString start;
    } cases[] = {
        {root + QStringLiteral("/Photos"), root + QStringLiteral("/Photos")},
        {root + QStringLiteral("/Pictures"), root},  // missing: its parent
        {root + QStringLiteral("/Pictures/2024/juin"), root},
        {root + QStringLiteral("/notes.txt"), root},  // a file is not a folder
        {QString(), QString()},
    };
    // One dialog serves every case; each SetInitialDir replaces the previous one.
    TFileDialog dialog(TFileDialog::dkOpen, nullptr);
    for (const auto& c : cases) {
        dialog.SetInitialDir(c.initial);
        EXPECT_EQ(dialog.StartFolder(), c.start) << c.initial.toStdString();
    }
}

TEST(FileDialog, FilterToQtKeepsOrderAndTexts) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"Fichiers Scripts|*.tvxScript", "Fichiers Scripts (*.tvxScript)"},
        {"Images JPEG|*.jpg|Images PNG|*.png", "Images JPEG (*.jpg);;Images PNG (*.png)"},
        {"JPEG (*.jpg;*.jpeg)|*.jpg;*.jpeg|Tous|*.jpg;*.jpeg;*.png",
         "JPEG (*.jpg *.jpeg);;Tous (*.jpg *.jpeg *.png)"},
        {"Sans motif|", ""},
        {"", ""},
        {"Seul", ""},
    };
    // Each "text|pattern" pair becomes "text (patterns)", joined by ";;". Semicolons between
    // patterns become spaces, and a bracketed part already in the text is replaced. A pair without
    // a pattern, or a lone text, gives an empty string.
    for (const auto& c : cases)
        EXPECT_EQ(FilterToQt(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

TEST(FileDialog, HookAnswersInsteadOfTheDialog) {
    TFileDialog dialog(TFileDialog::dkOpen, nullptr);
    TFileDialog::SetHook([](TFileDialog&, QStringList& files) {
        files = {QStringLiteral("/a.jpg"), QStringLiteral("/b.png")};
        return true;
    });
    EXPECT_TRUE(dialog.Execute(nullptr));
    EXPECT_EQ(dialog.Files().size(), 2);
    EXPECT_EQ(dialog.FileName(), QStringLiteral("/a.jpg"));
    TFileDialog::SetHook([](TFileDialog&, QStringList&) { return false; });
    EXPECT_FALSE(dialog.Execute(nullptr));
    EXPECT_TRUE(dialog.Files().isEmpty());
    // The hook is static, so it is cleared to keep later tests in the process from getting these
    // answers.
    TFileDialog::SetHook(nullptr);
}

TEST(ImageView, FitsCentresAndMaps) {
    TImageView view;
    view.resize(400, 300);
    view.show();
    TBitmap32 b(800, 400);
    b.Fill(0xFF102030u);
    view.SetBitmap(b);
    view.SetScaleMode(TScaleMode::smOptimal);
    EXPECT_DOUBLE_EQ(view.Layout().scaleX, 0.5);
    // 800 x 400 fitted into 400 x 300 gives scale 0.5 and a 400 x 200 picture, centred at y = (300
    // - 200) / 2 = 50. So control (10, 60) maps to bitmap (10 / 0.5, (60 - 50) / 0.5) = (20, 20).
    EXPECT_EQ(view.BitmapRect(), QRect(0, 50, 400, 200));
    EXPECT_EQ(view.ControlToBitmap(QPointF(10, 60)), QPoint(20, 20));
    EXPECT_EQ(view.BitmapToControl(QPointF(20, 20)), QPointF(10, 60));
    EXPECT_FALSE(view.HorzScrollBarShown());

    view.SetScaleMode(TScaleMode::smScale);
    view.SetScale(1.0);
    // At scale 1 the 800 x 400 picture exceeds 400 x 300, so both bars show. ScrollBy(30, 10)
    // makes the offsets negative, so the control origin maps to bitmap (30, 10).
    EXPECT_TRUE(view.HorzScrollBarShown());
    EXPECT_TRUE(view.VertScrollBarShown());
    view.ScrollBy(30, 10);
    EXPECT_EQ(view.Layout().offsetX, -30);
    EXPECT_EQ(view.Layout().offsetY, -10);
    EXPECT_EQ(view.ControlToBitmap(QPointF(0, 0)), QPoint(30, 10));
}

TEST(ImageView, PaintsNearestNeighbourAndLayers) {
    TImageView view;
    view.resize(40, 40);
    view.show();
    TBitmap32 b(2, 1);
    b.SetPixel(0, 0, 0xFFFF0000u);
    b.SetPixel(1, 0, 0xFF0000FFu);
    view.SetBitmap(b);
    view.SetScale(10);
    // The 2 x 1 picture at scale 10 is 20 x 10, at x 10..29 and y 15..24; columns 19 and 20
    // straddle the two source pixels, so equal pure colours there prove there is no blending.
    const QImage shot = view.viewport()->grab().toImage();
    // 20 x 10 picture centred in 40 x 40: left half red, right half blue, no blend.
    EXPECT_EQ(shot.pixelColor(10, 15), QColor(255, 0, 0));
    EXPECT_EQ(shot.pixelColor(19, 19), QColor(255, 0, 0));
    EXPECT_EQ(shot.pixelColor(20, 19), QColor(0, 0, 255));
    view.AddLayer(std::make_unique<TFrameLayer>(QColor(0, 255, 0), 2));
    const QImage framed = view.viewport()->grab().toImage();
    // The frame, 2 pixels wide, covers columns 0..1 and 38..39, so column 2 must show something
    // else.
    EXPECT_EQ(framed.pixelColor(1, 20), QColor(0, 255, 0));
    EXPECT_EQ(framed.pixelColor(39, 20), QColor(0, 255, 0));
    EXPECT_NE(framed.pixelColor(2, 20), QColor(0, 255, 0));
}

// Transparent and half-transparent parts show a light checkerboard through
// them, never black; an opaque picture shows exactly its pixels.
TEST(ImageView, TransparentPartsShowACheckerboard) {
    struct Case {
        const char* what;
        TColor32 pixel;
        bool checkered;
    } cases[] = {
        {"transparent black", 0x00000000u, true},
        {"transparent with a colour", 0x00FF0000u, true},
        {"half-transparent black", 0x80000000u, true},
        {"opaque black", 0xFF000000u, false},
        {"opaque blue", 0xFF0000FFu, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TImageView view;
        view.resize(40, 40);
        view.show();
        TBitmap32 b(32, 32);
        b.Fill(c.pixel);
        view.SetBitmap(b);
        const QImage shot = view.viewport()->grab().toImage();
        const QRect r = view.BitmapRect();
        // At scale 1 the 32 x 32 picture keeps its size. Samples 8 pixels apart fall in
        // neighbouring squares, the diagonal square repeats the first, and lightness above 40
        // rules out black.
        ASSERT_EQ(r.size(), QSize(32, 32));
        // Two neighbouring squares of the board, 8 pixels apart.
        const QColor a = shot.pixelColor(r.left() + 2, r.top() + 2);
        const QColor z = shot.pixelColor(r.left() + 10, r.top() + 2);
        if (c.checkered) {
            EXPECT_NE(a, z);
            EXPECT_GT(a.lightness(), 40);
            EXPECT_GT(z.lightness(), 40);
            EXPECT_EQ(shot.pixelColor(r.left() + 10, r.top() + 10), a);
        } else {
            // An opaque picture must come out exactly as its pixel, with no board mixed in.
            const QColor pixel = QColor::fromRgb(c.pixel);
            EXPECT_EQ(a, pixel);
            EXPECT_EQ(z, pixel);
        }
    }
}

// A picture in Display P3 is shown converted to sRGB (as shot), in a copy
// made for the screen: Bitmap() keeps its pixels. No profile, sRGB's own or
// one that cannot be used shows the pixels as they are.
TEST(ImageView, ShowsAPictureInItsColours) {
    const TColor32 orange = Color32(230, 120, 40);
    const auto p3 =
        std::make_shared<const std::vector<std::uint8_t>>(ProfileFromNclx({12, 13, 6, true}));
    TBitmap32 converted(1, 1);
    converted.SetPixel(0, 0, orange);
    // The expected colour comes from converting a 1 x 1 copy with the same function, so the test
    // checks that the view converts, not for a fixed number.
    ASSERT_TRUE(ConvertToSrgb(converted, *p3));
    struct Case {
        const char* what;
        TColourProfileBytes profile;
        TColor32 shown;
    } cases[] = {
        {"Display P3", p3, converted.Pixel(0, 0)},
        {"no profile", nullptr, orange},
        {"sRGB's profile", std::make_shared<const std::vector<std::uint8_t>>(SrgbProfile()),
         orange},
        {"a damaged profile", std::make_shared<const std::vector<std::uint8_t>>(300, 9), orange},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TImageView view;
        view.resize(40, 40);
        view.show();
        TBitmap32 b(16, 16);
        b.Fill(orange);
        b.SetColourProfile(c.profile);
        view.SetBitmap(b);
        const QImage shot = view.viewport()->grab().toImage();
        const QRect r = view.BitmapRect();
        EXPECT_EQ(shot.pixelColor(r.left() + 8, r.top() + 8), QColor::fromRgb(c.shown));
        EXPECT_EQ(view.Bitmap().Pixel(8, 8), orange) << "the view's own pixels are kept";
        // Bitmap keeps the original pixels; Shown is the copy made for the screen.
        EXPECT_EQ(view.Shown().Pixel(8, 8), c.shown);
        // Changed in place: the screen follows.
        view.Bitmap().Fill(Color32(10, 200, 30));
        // After filling in place, Changed() must redo the conversion; the expected green is
        // converted only in the P3 case.
        view.Changed();
        const QImage again = view.viewport()->grab().toImage();
        TBitmap32 green(1, 1);
        green.SetPixel(0, 0, Color32(10, 200, 30));
        if (c.profile == p3) ConvertToSrgb(green, *p3);
        EXPECT_EQ(again.pixelColor(r.left() + 8, r.top() + 8), QColor::fromRgb(green.Pixel(0, 0)));
    }
    // A hidden view converts once it is shown.
    TImageView hidden;
    hidden.resize(40, 40);
    TBitmap32 b(16, 16);
    b.Fill(orange);
    b.SetColourProfile(p3);
    // The bitmap is set before the view is shown, and the grab after show must already show the
    // converted colour.
    hidden.SetBitmap(b);
    hidden.show();
    const QImage shot = hidden.viewport()->grab().toImage();
    const QRect r = hidden.BitmapRect();
    EXPECT_EQ(shot.pixelColor(r.left() + 8, r.top() + 8), QColor::fromRgb(converted.Pixel(0, 0)));
}

TEST(ImageView, MouseEventsGoToLayersFirst) {
    struct Grab : TViewLayer {
        int presses = 0;
        void Paint(QPainter&) override {}
        // ++presses > 0 is always true, so this layer takes every press.
        bool MousePress(QMouseEvent*) override { return ++presses > 0; }
    };
    TImageView view;
    view.resize(50, 50);
    view.show();
    int downs = 0;
    QObject::connect(&view, &TImageView::MouseDown, [&downs](QMouseEvent*) { ++downs; });
    auto* layer = static_cast<Grab*>(view.AddLayer(std::make_unique<Grab>()));
    QTest::mousePress(view.viewport(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(layer->presses, 1);
    // The layer took the press, so the view emitted no MouseDown; once the layer is hidden it is
    // skipped, and the press reaches MouseDown.
    EXPECT_EQ(downs, 0);
    layer->SetVisible(false);
    QTest::mousePress(view.viewport(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(layer->presses, 1);
    EXPECT_EQ(downs, 1);
}

}  // namespace
}  // namespace pv
