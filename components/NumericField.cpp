/*
 * Implements the numeric spin field around value_, which always holds a rounded number. Show
 * writes value_'s text and range colour into the line edit. TextEdited parses typed text back into
 * value_, and stepBy goes through SetValue. SetValue and TextEdited emit Change only when the
 * rounded value differs and lies in range. showing_ marks Show's own writes so TextEdited ignores
 * text arriving meanwhile.
 */
#include "components/NumericField.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QPalette>
#include <QStyle>
#include <QStyleOption>
#include <algorithm>
#include <cmath>

namespace pv {

TNumericField::TNumericField(QWidget* parent) : QAbstractSpinBox(parent) {
    setAccelerated(true);
    setKeyboardTracking(true);
    // Typed text reaches value_ only through this connection; the base class only validates.
    connect(lineEdit(), &QLineEdit::textEdited, this, &TNumericField::TextEdited);
    // Puts the initial value's text and colour into the line edit.
    Show();
}

double TNumericField::Rounded(double v) const {
    // Non-finite input keeps the current value, so SetValue with NaN changes nothing and emits
    // nothing.
    if (!std::isfinite(v)) return value_;
    const double f = std::pow(10.0, decimals_);
    // With 0 decimals, 2.5 becomes 3 and -2.5 becomes -3.
    return std::round(v * f) / f;  // halves away from zero
}

int TNumericField::AsInteger() const { return static_cast<int>(std::lround(value_)); }

void TNumericField::SetValue(double value) {
    const double v = Rounded(value);
    // Compared after rounding: at 0 decimals, setting 3.4 while holding 3 is no change.
    const bool changed = v != value_;
    value_ = v;
    Show();
    // Show runs first, so a Change handler already sees the new text. An out-of-range value is
    // still stored and shown.
    if (changed && InRange()) emit Change();
}

void TNumericField::SetRange(double minValue, double maxValue) {
    min_ = minValue;
    // A reversed range collapses to [minValue, minValue]. The value is not clamped, only
    // recoloured by Show.
    max_ = std::max(minValue, maxValue);
    Show();
}

void TNumericField::SetDecimals(int decimals) {
    decimals_ = std::clamp(decimals, 0, 6);
    // Re-rounds the held value to the new decimals without emitting Change.
    value_ = Rounded(value_);
    Show();
}

void TNumericField::SetUnit(const QString& unit) {
    unit_ = unit;
    Show();
}

void TNumericField::SetTypingEnabled(bool enabled) {
    typing_ = enabled;
    // Read-only still lets stepBy work, since stepping never goes through the text.
    lineEdit()->setReadOnly(!enabled);
}

QString TNumericField::Text() const { return TextOf(value_); }

QString TNumericField::TextOf(double value) const {
    // Always writes '.' as the separator; ParseText also accepts ',', so either reads back.
    QString s = QString::number(value, 'f', decimals_);
    if (!unit_.isEmpty()) s += QLatin1Char(' ') + unit_;
    return s;
}

QSize TNumericField::sizeHint() const {
    ensurePolished();
    const QFontMetrics fm(fontMetrics());
    int w = 0;
    // Measures the texts of both range ends and the current value, so an out-of-range value also
    // fits.
    for (const double v : {min_, max_, value_}) w = std::max(w, fm.horizontalAdvance(TextOf(v)));
    w += 2;  // room for the cursor
    QStyleOptionSpinBox option;
    initStyleOption(&option);
    return style()->sizeFromContents(QStyle::CT_SpinBox, &option,
                                     QSize(w, lineEdit()->sizeHint().height()), this);
}

// Equal to the preferred size, so layouts never squeeze the field below its widest text.
QSize TNumericField::minimumSizeHint() const { return sizeHint(); }

// An out-of-range value shows in red; otherwise the text keeps the field's
// own colour in every state. Set per state: a value shown while the field is
// disabled must not leave the disabled grey behind once it is enabled again.
void TNumericField::ShowRangeColour() {
    QPalette p = lineEdit()->palette();
    for (const QPalette::ColorGroup group :
         {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const QColor own = palette().color(group, QPalette::Text);
        // The Disabled group never turns red, so a disabled out-of-range field shows its normal
        // disabled text.
        p.setColor(group, QPalette::Text,
                   InRange() || group == QPalette::Disabled ? own : QColor(Qt::red));
    }
    lineEdit()->setPalette(p);
}

void TNumericField::Show() {
    ShowRangeColour();
    const QString t = Text();
    // Rewriting only on a difference leaves the cursor and selection alone when the text is
    // already canonical.
    if (lineEdit()->text() != t) {
        showing_ = true;
        lineEdit()->setText(t);
        showing_ = false;
    }
    update();
}

bool TNumericField::ParseText(const QString& text, double& value) const {
    QString t = text.trimmed();
    // Strips a trailing unit and spaces: "12 px", "12px" and "1,5" parse as 12, 12 and 1.5.
    if (!unit_.isEmpty() && t.endsWith(unit_)) t.chop(unit_.size());
    t = t.trimmed();
    t.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double v = t.toDouble(&ok);
    if (!ok || !std::isfinite(v)) return false;
    value = v;
    return true;
}

void TNumericField::TextEdited(const QString& text) {
    if (showing_ || !typing_) return;
    double v;
    // Unparsable text leaves value_ untouched until Show rewrites it on focus out or Enter.
    if (!ParseText(text, v)) return;
    const double r = Rounded(v);
    const bool changed = r != value_;
    value_ = r;
    // Only the colour updates, not the text, so the user's typing is not rewritten mid-edit.
    ShowRangeColour();
    if (changed && InRange()) emit Change();
}

void TNumericField::stepBy(int steps) {
    // Clamps to the range: from 150 with a maximum of 100, a step down gives 100, which SetValue
    // then notifies because 100 is in range.
    const double v = std::clamp(value_ + steps * increment_, min_, max_);
    SetValue(v);
    lineEdit()->selectAll();
}

QAbstractSpinBox::StepEnabled TNumericField::stepEnabled() const {
    StepEnabled e = StepNone;
    if (value_ < max_) e |= StepUpEnabled;
    if (value_ > min_) e |= StepDownEnabled;
    return e;
}

QValidator::State TNumericField::validate(QString& input, int&) const {
    double v;
    // Intermediate rather than Invalid, so any keystroke is allowed; fixup then replaces text that
    // did not parse.
    if (ParseText(input, v)) return QValidator::Acceptable;
    return QValidator::Intermediate;
}

void TNumericField::fixup(QString& input) const { input = Text(); }

void TNumericField::focusOutEvent(QFocusEvent* event) {
    QAbstractSpinBox::focusOutEvent(event);
    // Rewrites the text in canonical form after the base class handles focus loss.
    Show();
}

void TNumericField::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        Show();
        // Ignored after Show, so the key also reaches the parent widget, for example a dialog's
        // default button.
        event->ignore();
        return;
    }
    QAbstractSpinBox::keyPressEvent(event);
}

}  // namespace pv
