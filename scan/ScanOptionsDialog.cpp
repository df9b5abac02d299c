/*
 * Builds the pre-scan dialog from a list of device options. MakeField turns each option into a
 * check box, drop-down, line edit or spin box according to its type and constraint. The
 * constructor pairs each widget with a plain-text caption and puts the four edge options into a
 * group of their own. fields_ keeps each option beside its widget in the order given, and Chosen,
 * Field, SetValue and Problem all work by walking it, with FieldText as the one way a widget's
 * state becomes option text again. Choose either runs the dialog modally or hands it to the
 * installed hook, and writes the values back only on a confirmation that Problem accepts.
 */
#include "scan/ScanOptionsDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "gui/Language.h"
#include "gui/MessageDlg.h"

namespace pv {

namespace {

// A function-local static, so the hook exists on first use and is shared by every SetHook and
// Choose call; while it holds no function, Choose shows the dialog with exec.
TfrmScanOptions::THook& Hook() {
    static TfrmScanOptions::THook hook;
    return hook;
}

// The four edge names: their fields go into the area group, and Problem reads the same names back.
bool IsArea(const QByteArray& name) {
    return name == "tl-x" || name == "tl-y" || name == "br-x" || name == "br-y";
}

// The program's own caption for the options it knows; the device's title
// for any other.
QString Caption(const TSaneOption& o) {
    if (o.Name == "mode") return TranslateText(QStringLiteral("Mode"), "rScanMode");
    if (o.Name == "resolution")
        return TranslateText(QStringLiteral("Résolution"), "rScanResolution");
    if (o.Name == "tl-x") return TranslateText(QStringLiteral("Gauche"), "rScanLeft");
    if (o.Name == "tl-y") return TranslateText(QStringLiteral("Haut"), "rScanTop");
    if (o.Name == "br-x") return TranslateText(QStringLiteral("Droite"), "rScanRight");
    if (o.Name == "br-y") return TranslateText(QStringLiteral("Bas"), "rScanBottom");
    return o.Title;
}

// The common scan modes under the program's own names; others as the
// device names them.
QString ModeCaption(const QString& mode) {
    if (mode.compare(QLatin1String("Color"), Qt::CaseInsensitive) == 0)
        return TranslateText(QStringLiteral("Couleur"), "rScanColor");
    if (mode.compare(QLatin1String("Gray"), Qt::CaseInsensitive) == 0)
        return TranslateText(QStringLiteral("Niveaux de gris"), "rScanGray");
    if (mode.compare(QLatin1String("Lineart"), Qt::CaseInsensitive) == 0)
        return TranslateText(QStringLiteral("Noir et blanc"), "rScanLineart");
    return mode;
}

// The text after a number field's value and after each word-list entry; unit codes other than 3, 4
// and 5 get none.
QString UnitSuffix(int unit) {
    switch (unit) {
        case 3:
            return QStringLiteral(" mm");
        case 4:
            return QStringLiteral(" ") + TranslateText(QStringLiteral("ppp"), "rScanDpi");
        case 5:
            return QStringLiteral(" %");
        default:
            return {};
    }
}

// Up to ten significant digits without trailing zeros, so 215.9 prints as "215.9" and 150 as
// "150"; word-list items use this text as their data, which findData then matches against the
// device's value text.
QString NumberText(double v) { return QString::number(v, 'g', 10); }

// Decimals enough for the option's step (fixed-point steps such as 0.1 mm);
// one when the device gives no step.
int Decimals(const TSaneOption& o) {
    if (o.Type != TSaneOption::TType::Fixed) return 0;
    if (o.Quant <= 0) return 1;
    // Tries 0, 1, 2 decimals until the step times 10^d is whole, stopping at 3: a step of 0.1
    // gives 1, 0.25 gives 2 (2.5 is not whole, 25 is), and a step of 1/3 stops at 3.
    int d = 0;
    while (d < 3 &&
           std::fabs(o.Quant * std::pow(10.0, d) - std::round(o.Quant * std::pow(10.0, d))) > 1e-6)
        ++d;
    return d;
}

// The value a number field starts at. Some devices report a current value
// outside their own range; the field then starts inside it, a resolution at
// 150 dpi (or as near as the range allows) rather than at its smallest.
double StartValue(const TSaneOption& o, bool ranged) {
    const double v = o.Value.toDouble();
    // Inside the range, or with no usable range, the device's value is kept as it is; text that
    // does not parse as a number gives 0.
    if (!ranged || (v >= o.Min && v <= o.Max)) return v;
    // Example: with a range of 300 to 1200 and a current value of 0 this gives 300; with a range
    // of 1 to 1200 it gives 150.
    if (o.Name == "resolution") return std::clamp(150.0, o.Min, o.Max);
    // Any other option moves to the nearer bound: a right edge of 300 with a maximum of 215.9
    // starts at 215.9.
    return std::clamp(v, o.Min, o.Max);
}

}  // namespace

void TfrmScanOptions::SetHook(THook hook) { Hook() = std::move(hook); }

TfrmScanOptions::TfrmScanOptions(const QList<TSaneOption>& options, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("frmScanOptions"));
    setWindowTitle(TranslateText(QStringLiteral("Options de numérisation"), "rScanOptions"));
    // Rows for the options outside the scan area; this layout goes into the main layout at the
    // end, above the buttons.
    auto* rows = new QFormLayout;
    auto* area = new QGroupBox(
        TranslateText(QStringLiteral("Zone de numérisation (mm)"), "rScanArea"), this);
    area->setObjectName(QStringLiteral("GroupArea"));
    auto* areaRows = new QFormLayout(area);
    for (const TSaneOption& o : options) {
        // MakeField creates the widget without a parent; it is parented below, to the group or to
        // the dialog, so the dialog owns it either way.
        QWidget* w = MakeField(o);
        if (!w) continue;
        w->setObjectName(QString::fromLatin1(o.Name));
        // A device's own titles are shown as text, never read as markup.
        auto* caption = new QLabel(Caption(o));
        caption->setTextFormat(Qt::PlainText);
        caption->setBuddy(w);
        if (IsArea(o.Name)) {
            w->setParent(area);
            areaRows->addRow(caption, w);
        } else {
            w->setParent(this);
            rows->addRow(caption, w);
        }
        // Kept in the order of options, which is the order Chosen returns them in.
        fields_.push_back({o, w});
    }
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(TranslateText(QStringLiteral("Numériser"), "rScanStart"),
                                         QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("btnOk"));
    // Enter presses Numériser, which also goes through the overridden accept and its area check.
    ok->setDefault(true);
    QPushButton* cancel = buttons->addButton(TranslateText(QStringLiteral("Annuler"), "rCancel"),
                                             QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("btnCancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &TfrmScanOptions::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &TfrmScanOptions::reject);
    auto* main = new QVBoxLayout(this);
    main->addLayout(rows);
    // With no edge options offered, the group is hidden rather than shown as an empty frame; it
    // stays a child of the dialog either way.
    if (areaRows->rowCount() > 0)
        main->addWidget(area);
    else
        area->hide();
    main->addWidget(buttons);
}

QWidget* TfrmScanOptions::MakeField(const TSaneOption& o) {
    using T = TSaneOption::TType;
    using C = TSaneOption::TConstraint;
    const QString suffix = UnitSuffix(o.Unit);
    // Order matters: a boolean always becomes a check box, and a list constraint then wins over
    // the type, so a string option with a string list becomes a drop-down rather than a line edit.
    if (o.Type == T::Bool) {
        auto* box = new QCheckBox;
        box->setChecked(o.Value == QLatin1String("1"));
        return box;
    }
    if (o.Constraint == C::StringList || o.Constraint == C::WordList) {
        auto* combo = new QComboBox;
        if (o.Constraint == C::StringList) {
            for (const QString& s : o.Strings)
                combo->addItem(o.Name == "mode" ? ModeCaption(s) : s, s);
        } else {
            for (double v : o.Words) combo->addItem(NumberText(v) + suffix, NumberText(v));
        }
        // When the current value matches no item, the combo stays on the first item added.
        const int at = combo->findData(o.Value);
        if (at >= 0) combo->setCurrentIndex(at);
        return combo;
    }
    if (o.Type == T::String) {
        auto* edit = new QLineEdit(o.Value);
        return edit;
    }
    // A range whose maximum is below its minimum counts as no range, and the field then takes
    // -1000000 to 1000000.
    const bool ranged = o.Constraint == C::Range && o.Max >= o.Min;
    if (o.Type == T::Int) {
        auto* spin = new QSpinBox;
        // Bounds are rounded inwards, so a range of 0.5 to 10.5 gives 1 to 10; a step under 1
        // leaves the spin box's default step.
        spin->setRange(ranged ? static_cast<int>(std::ceil(o.Min)) : -1000000,
                       ranged ? static_cast<int>(std::floor(o.Max)) : 1000000);
        if (ranged && o.Quant >= 1) spin->setSingleStep(static_cast<int>(o.Quant));
        spin->setSuffix(suffix);
        spin->setValue(static_cast<int>(std::lround(StartValue(o, ranged))));
        return spin;
    }
    auto* spin = new QDoubleSpinBox;
    // Set before the range and the value, because the spin box rounds both to its decimals: with a
    // step-less fixed option, 12.25 shows as 12.3.
    spin->setDecimals(Decimals(o));
    spin->setRange(ranged ? o.Min : -1000000.0, ranged ? o.Max : 1000000.0);
    if (ranged && o.Quant > 0) spin->setSingleStep(o.Quant);
    spin->setSuffix(suffix);
    spin->setValue(StartValue(o, ranged));
    return spin;
}

// Gives "1" or "0" for a check box, the item's data rather than its caption for a drop-down, and
// NumberText for a fixed field; any other widget keeps the option's original value.
QString TfrmScanOptions::FieldText(const TField& f) const {
    if (auto* box = qobject_cast<QCheckBox*>(f.widget))
        return box->isChecked() ? QStringLiteral("1") : QStringLiteral("0");
    if (auto* combo = qobject_cast<QComboBox*>(f.widget)) return combo->currentData().toString();
    if (auto* edit = qobject_cast<QLineEdit*>(f.widget)) return edit->text();
    if (auto* spin = qobject_cast<QSpinBox*>(f.widget)) return QString::number(spin->value());
    if (auto* spin = qobject_cast<QDoubleSpinBox*>(f.widget)) return NumberText(spin->value());
    return f.option.Value;
}

QList<TSaneOption> TfrmScanOptions::Chosen() const {
    QList<TSaneOption> out;
    for (const TField& f : fields_) {
        TSaneOption o = f.option;
        o.Value = FieldText(f);
        out.append(o);
    }
    return out;
}

// A linear search by option name; if a name repeats, the first field wins.
QWidget* TfrmScanOptions::Field(const QByteArray& name) const {
    for (const TField& f : fields_)
        if (f.option.Name == name) return f.widget;
    return nullptr;
}

bool TfrmScanOptions::SetValue(const QByteArray& name, const QString& value) {
    QWidget* w = Field(name);
    if (!w) return false;
    if (auto* box = qobject_cast<QCheckBox*>(w)) {
        box->setChecked(value == QLatin1String("1"));
        return true;
    }
    if (auto* combo = qobject_cast<QComboBox*>(w)) {
        // Matched on item data, so the device's "Color" is accepted while a caption or a value the
        // device does not offer is refused.
        const int at = combo->findData(value);
        if (at < 0) return false;
        combo->setCurrentIndex(at);
        return true;
    }
    if (auto* edit = qobject_cast<QLineEdit*>(w)) {
        edit->setText(value);
        return true;
    }
    // Number fields refuse text that does not parse and any value outside their bounds instead of
    // clamping it; an integer field rounds only after the check, so 296.6 is accepted into a 0 to
    // 297 field as 297.
    bool ok = false;
    const double v = value.toDouble(&ok);
    if (!ok) return false;
    if (auto* spin = qobject_cast<QSpinBox*>(w)) {
        if (v < spin->minimum() || v > spin->maximum()) return false;
        spin->setValue(static_cast<int>(std::lround(v)));
        return true;
    }
    if (auto* spin = qobject_cast<QDoubleSpinBox*>(w)) {
        if (v < spin->minimum() || v > spin->maximum()) return false;
        spin->setValue(v);
        return true;
    }
    return false;
}

QString TfrmScanOptions::Problem() const {
    // Reads an edge from its field's current text; it answers false when the device lacks that
    // option, so an edge pair is checked only when both of its sides exist.
    const auto number = [this](const char* name, double* v) {
        for (const TField& f : fields_)
            if (f.option.Name == name) {
                *v = FieldText(f).toDouble();
                return true;
            }
        return false;
    };
    double l = 0, t = 0, r = 0, b = 0;
    const bool width = number("tl-x", &l) && number("br-x", &r);
    const bool height = number("tl-y", &t) && number("br-y", &b);
    // Equal edges count as empty too: left 100 with right 100 fails, as does top 200 with bottom
    // 20.
    if ((width && r <= l) || (height && b <= t))
        return TranslateText(QStringLiteral("La zone de numérisation est vide : le bord droit doit "
                                            "dépasser le gauche, et le bas le haut."),
                             "rScanAreaEmpty");
    return {};
}

void TfrmScanOptions::accept() {
    const QString problem = Problem();
    if (!problem.isEmpty()) {
        // Returning without QDialog::accept keeps the dialog open after the message, so the user
        // can correct the edges.
        MessageDlg(problem, TMsgDlgType::mtError, mbOK, this);
        return;
    }
    QDialog::accept();
}

bool TfrmScanOptions::Choose(QList<TSaneOption>& options, QWidget* parent) {
    // The dialog works on its own copy of the options, so a declined or failing choice leaves the
    // caller's list as it was.
    TfrmScanOptions dialog(options, parent);
    bool confirmed = false;
    if (Hook()) {
        // The hook answers like a user; a confirmation still has to pass.
        confirmed = Hook()(dialog);
        if (confirmed && !dialog.Problem().isEmpty()) {
            // The hook skips exec and accept, so the area check runs here instead, and the message
            // goes over parent because the dialog was never shown.
            MessageDlg(dialog.Problem(), TMsgDlgType::mtError, mbOK, parent);
            confirmed = false;
        }
    } else {
        confirmed = dialog.exec() == QDialog::Accepted;
    }
    if (confirmed) options = dialog.Chosen();
    return confirmed;
}

}  // namespace pv
