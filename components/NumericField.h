// TNumericField: a spin field holding a number with a range, an increment,
// a number of decimals and an optional unit text shown after the number.
//
// The field notifies a change (signal Change) only when its value differs
// from the previous one and lies within [MinValue, MaxValue], whether the
// value came from the user or from code. A value outside the range is kept
// and shown in red, and not notified. With 0 decimals a value is rounded to a
// whole number (halves away from zero) and read back as shown. Typing can be
// switched off; the arrow buttons and keys still work.
//
// Whoever sets a field from code inside another field's handler blocks its
// signals meanwhile (QSignalBlocker) so that no second notification follows.
// GUI thread only.
#pragma once

#include <QAbstractSpinBox>
#include <QString>

namespace pv {

class TNumericField : public QAbstractSpinBox {
    Q_OBJECT
public:
    explicit TNumericField(QWidget* parent = nullptr);

    double Value() const { return value_; }
    // Rounds to the decimals, stores, shows, and notifies as described above.
    void SetValue(double value);
    int AsInteger() const;

    double MinValue() const { return min_; }
    double MaxValue() const { return max_; }
    void SetRange(double minValue, double maxValue);
    double Increment() const { return increment_; }
    void SetIncrement(double increment) { increment_ = increment; }
    int Decimals() const { return decimals_; }
    void SetDecimals(int decimals);
    QString Unit() const { return unit_; }
    void SetUnit(const QString& unit);
    bool TypingEnabled() const { return typing_; }
    void SetTypingEnabled(bool enabled);

    bool InRange() const { return value_ >= min_ && value_ <= max_; }
    // Shown text: the number with its decimals, a space and the unit when there is one.
    QString Text() const;

    void stepBy(int steps) override;
    // Wide enough for the text of either end of the range.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void Change();

protected:
    StepEnabled stepEnabled() const override;
    QValidator::State validate(QString& input, int& pos) const override;
    void fixup(QString& input) const override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    double Rounded(double v) const;
    QString TextOf(double value) const;
    bool ParseText(const QString& text, double& value) const;
    void Show();
    void ShowRangeColour();
    void TextEdited(const QString& text);

    double value_ = 0.0;
    double min_ = 0.0;
    double max_ = 100.0;
    double increment_ = 1.0;
    int decimals_ = 0;
    QString unit_;
    bool typing_ = true;
    bool showing_ = false;
};

}  // namespace pv
