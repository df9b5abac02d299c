// The scan options dialog is built from whatever the device offers: each
// kind of option gets the field that can hold exactly its values.
#include "scan/ScanOptionsDialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QSpinBox>

#include "gui/MessageDlg.h"
#include "testsupport/QtTestApp.h"

namespace pv {
namespace {

using T = TSaneOption::TType;
using C = TSaneOption::TConstraint;

// Builds an option whose title is its name; range, step, unit and lists keep TSaneOption's
// starting values unless a caller sets them.
TSaneOption Option(const char* name, T type, C constraint, const QString& value) {
    TSaneOption o;
    o.Name = name;
    o.Title = QString::fromLatin1(name);
    o.Type = type;
    o.Constraint = constraint;
    o.Value = value;
    return o;
}

// The tests rely on this order: a string-list mode, a word-list resolution, a fixed left edge with
// a 0.1 step, a fixed right edge with no step, integer top and bottom edges, a boolean and a free
// string.
QList<TSaneOption> Offer() {
    TSaneOption mode = Option("mode", T::String, C::StringList, "Gray");
    mode.Strings = {"Lineart", "Gray", "Color", "Halftone"};
    TSaneOption res = Option("resolution", T::Int, C::WordList, "150");
    res.Unit = 4;
    res.Words = {75, 150, 300, 600};
    TSaneOption left = Option("tl-x", T::Fixed, C::Range, "0");
    left.Unit = 3;
    left.Max = 215.9;
    left.Quant = 0.1;
    TSaneOption right = Option("br-x", T::Fixed, C::Range, "215.9");
    right.Unit = 3;
    right.Max = 215.9;
    TSaneOption top = Option("tl-y", T::Int, C::Range, "0");
    top.Unit = 3;
    top.Max = 297;
    top.Quant = 1;
    TSaneOption bottom = Option("br-y", T::Int, C::Range, "297");
    bottom.Unit = 3;
    bottom.Max = 297;
    TSaneOption preview = Option("preview", T::Bool, C::None, "0");
    TSaneOption label = Option("label", T::String, C::None, "page");
    return {mode, res, left, top, right, bottom, preview, label};
}

struct TFieldCase {
    const char* name;
    const char* kind;      // the widget's class
    const char* accepted;  // a value the field takes
    const char* refused;   // one it cannot hold; null when any text goes
};

class ScanOptionsFields : public ::testing::TestWithParam<TFieldCase> {};

TEST_P(ScanOptionsFields, HoldExactlyTheDevicesValues) {
    const TFieldCase c = GetParam();
    TfrmScanOptions dialog(Offer());
    QWidget* field = dialog.Field(c.name);
    ASSERT_NE(field, nullptr);
    EXPECT_TRUE(field->inherits(c.kind)) << field->metaObject()->className();
    // Each case puts in an accepted value and then a refused one; the refused value must leave the
    // accepted one in place, which the Chosen loop below checks.
    EXPECT_TRUE(dialog.SetValue(c.name, QString::fromLatin1(c.accepted)));
    if (c.refused) {
        EXPECT_FALSE(dialog.SetValue(c.name, QString::fromLatin1(c.refused)));
    }
    bool found = false;
    for (const TSaneOption& o : dialog.Chosen()) {
        if (o.Name != c.name) continue;
        found = true;
        // Compared as numbers so "12.5" matches however the field prints it; for a string option
        // both sides give 0, so the exact text is checked next.
        EXPECT_EQ(o.Value.toDouble(), QString::fromLatin1(c.accepted).toDouble()) << c.name;
        if (o.Type == T::String) {
            EXPECT_EQ(o.Value, QString::fromLatin1(c.accepted));
        }
    }
    EXPECT_TRUE(found);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ScanOptionsFields,
                         ::testing::Values(TFieldCase{"mode", "QComboBox", "Color", "Colour"},
                                           TFieldCase{"resolution", "QComboBox", "300", "200"},
                                           TFieldCase{"tl-x", "QDoubleSpinBox", "12.5", "216"},
                                           TFieldCase{"tl-y", "QSpinBox", "40", "-1"},
                                           TFieldCase{"preview", "QCheckBox", "1", nullptr},
                                           TFieldCase{"label", "QLineEdit", "other", nullptr}),
                         [](const auto& info) {
                             // Test names may not contain '-', so "tl-x" becomes "tl_x".
                             std::string name = info.param.name;
                             for (char& ch : name)
                                 if (ch == '-') ch = '_';
                             return name;
                         });

TEST(ScanOptionsDialog, StartsAtTheDevicesCurrentValues) {
    TfrmScanOptions dialog(Offer());
    QStringList values;
    for (const TSaneOption& o : dialog.Chosen()) values.append(o.Value);
    // One value per option in Offer's order: the fixed left edge prints 0 as "0", and the right
    // edge keeps 215.9.
    EXPECT_EQ(values, QStringList({"Gray", "150", "0", "0", "215.9", "297", "0", "page"}));
    auto* mode = qobject_cast<QComboBox*>(dialog.Field("mode"));
    ASSERT_NE(mode, nullptr);
    EXPECT_EQ(mode->count(), 4);
    // The device's "Gray" appears under the program's caption, while "Halftone", which the program
    // does not name, keeps the device's text.
    EXPECT_EQ(mode->currentText(), QStringLiteral("Niveaux de gris"));
    EXPECT_EQ(mode->itemText(3), QStringLiteral("Halftone"));
}

struct TStartCase {
    const char* name;
    T type;
    double min, max, quant;
    const char* current;
    const char* shown;  // the field's text
};

class ScanOptionsStart : public ::testing::TestWithParam<TStartCase> {};

TEST_P(ScanOptionsStart, NumberFieldsStartInsideTheDevicesRange) {
    const TStartCase c = GetParam();
    QLocale::setDefault(QLocale::c());  // the decimal point of the texts below
    TSaneOption o = Option(c.name, c.type, C::Range, QString::fromLatin1(c.current));
    o.Min = c.min;
    o.Max = c.max;
    o.Quant = c.quant;
    o.Unit = qstrcmp(c.name, "resolution") == 0 ? 4 : 3;
    TfrmScanOptions dialog({o});
    auto* spin = qobject_cast<QAbstractSpinBox*>(dialog.Field(c.name));
    ASSERT_NE(spin, nullptr);
    EXPECT_EQ(spin->text(), QString::fromUtf8(c.shown));
}

// Traced through StartValue: 0.000763 lies below 1, so resolution starts at 150; 0 lies below 300,
// so it starts at 300, the nearest to 150 that the range allows; 2400 with a range of 50 to 100
// clamps 150 to 100; 600 is in range and kept; a right edge of 300 drops to 215.9; and with no
// step the field gets one decimal, so 12.25 shows as 12.3.
INSTANTIATE_TEST_SUITE_P(
    Values, ScanOptionsStart,
    ::testing::Values(TStartCase{"resolution", T::Fixed, 1, 1200, 1, "0.000763", "150 ppp"},
                      TStartCase{"resolution", T::Fixed, 300, 1200, 1, "0", "300 ppp"},
                      TStartCase{"resolution", T::Int, 50, 100, 1, "2400", "100 ppp"},
                      TStartCase{"resolution", T::Fixed, 1, 1200, 1, "600", "600 ppp"},
                      TStartCase{"br-x", T::Fixed, 0, 215.9, 0.1, "300", "215.9 mm"},
                      TStartCase{"br-x", T::Fixed, 0, 200, 0, "12.25", "12.3 mm"}));

TEST(ScanOptionsDialog, OffersOnlyWhatTheDeviceHas) {
    // Only mode and resolution are offered: no edge fields, so Problem has no pair to check.
    QList<TSaneOption> offer = Offer().mid(0, 2);
    TfrmScanOptions dialog(offer);
    EXPECT_NE(dialog.Field("mode"), nullptr);
    EXPECT_EQ(dialog.Field("tl-x"), nullptr);
    EXPECT_FALSE(dialog.SetValue("tl-x", "3"));
    EXPECT_EQ(dialog.Chosen().size(), 2);
    EXPECT_TRUE(dialog.Problem().isEmpty());
}

struct TAreaCase {
    const char* left;
    const char* top;
    const char* right;
    const char* bottom;
    bool ok;
};

class ScanOptionsArea : public ::testing::TestWithParam<TAreaCase> {};

TEST_P(ScanOptionsArea, AnEmptyAreaIsNotConfirmed) {
    const TAreaCase c = GetParam();
    QStringList boxes;
    // Records the error messages Choose would show, instead of opening boxes.
    SetMessageDlgHook([&](const QString& text, TMsgDlgType, int) {
        boxes.append(text);
        return int(mrOk);
    });
    QList<TSaneOption> offer = Offer();
    // Fills the edges as a user would and always confirms, so only Problem decides the outcome.
    TfrmScanOptions::SetHook([&](TfrmScanOptions& d) {
        EXPECT_TRUE(d.SetValue("tl-x", c.left));
        EXPECT_TRUE(d.SetValue("tl-y", c.top));
        EXPECT_TRUE(d.SetValue("br-x", c.right));
        EXPECT_TRUE(d.SetValue("br-y", c.bottom));
        return true;
    });
    EXPECT_EQ(TfrmScanOptions::Choose(offer, nullptr), c.ok);
    TfrmScanOptions::SetHook({});
    SetMessageDlgHook({});
    EXPECT_EQ(boxes.size(), c.ok ? 0 : 1);
    // The values come back only when confirmed.
    for (const TSaneOption& o : offer)
        if (o.Name == "tl-x") {
            EXPECT_EQ(o.Value, c.ok ? QString::fromLatin1(c.left) : "0");
        }
}

// The first area is valid; the others have the right edge equal to the left, the right edge left
// of the left one, and the bottom above the top.
INSTANTIATE_TEST_SUITE_P(Areas, ScanOptionsArea,
                         ::testing::Values(TAreaCase{"10", "10", "100.5", "200", true},
                                           TAreaCase{"100", "10", "100", "200", false},
                                           TAreaCase{"100", "10", "50", "200", false},
                                           TAreaCase{"0", "200", "100", "20", false}));

// A device names its own options: a title holding markup is shown as it is,
// never drawn bold, linked or fetched as a picture.
struct TTitleCase {
    const char* name;
    const char* title;
};

class ScanOptionTitle : public ::testing::TestWithParam<TTitleCase> {};

TEST_P(ScanOptionTitle, IsShownAsPlainText) {
    // The program has no caption of its own for brightness, so the label shows the device's title.
    TSaneOption o = Option("brightness", T::Int, C::Range, "0");
    o.Title = QString::fromUtf8(GetParam().title);
    o.Min = -100;
    o.Max = 100;
    TfrmScanOptions dialog({o});
    QWidget* field = dialog.Field("brightness");
    ASSERT_NE(field, nullptr);
    const QLabel* caption = nullptr;
    // The caption is found as the label whose buddy is the field.
    for (const QLabel* l : dialog.findChildren<QLabel*>())
        if (l->buddy() == field) caption = l;
    ASSERT_NE(caption, nullptr);
    EXPECT_EQ(caption->textFormat(), Qt::PlainText);
    EXPECT_EQ(caption->text(), o.Title);
}

INSTANTIATE_TEST_SUITE_P(
    Markup, ScanOptionTitle,
    ::testing::Values(TTitleCase{"Bold", "<b>Brightness</b>"},
                      TTitleCase{"Link", "<a href=\"https://example.com/\">Brightness</a>"},
                      TTitleCase{"Picture", "<img src=\"/etc/passwd\">Brightness"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pv
