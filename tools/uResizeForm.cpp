/*
 * Builds the resize tool window: a unit choice of pixels or percentage, width and height fields, a
 * percentage field and a keep-aspect box. SetImageWidth and SetImageHeight record the image size,
 * and UpdateLimits derives the aspect ratio and the percentage limit from it. An edit to width,
 * height or percentage updates the other fields with their signals blocked, so the handlers do not
 * call each other, and then posts a preview; OK posts a commit. FillParam copies the controls into
 * FParam before each post.
 */
#include "tools/uResizeForm.h"

#include <QComboBox>
#include <QGridLayout>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <cmath>

#include "tools/ToolControls.h"
#include "tools/ToolMath.h"

namespace pv {

using namespace tools;

TfrmResizeTool::TfrmResizeTool(QWidget* parent)
    : TfrmRollTool("frmResizeTool", QStringLiteral("Paramètres de redimensionnement"), 291, 187,
                   parent) {
    auto* column = new QVBoxLayout(Body());
    column->setContentsMargins(4, 0, 4, 0);
    auto* grid = new QGridLayout;
    lblUnit = NewLabel(Body(), "lblUnit", QStringLiteral("Unité :"));
    ComboBox1 = new QComboBox(Body());
    ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
    ComboBox1->addItems({QStringLiteral("pixels"), QStringLiteral("pourcentage")});
    // No unit is chosen at first; showEvent picks pixels on the first show.
    ComboBox1->setCurrentIndex(-1);
    lblWidth = NewLabel(Body(), "lblWidth", QStringLiteral("Largeur :"));
    bmWidth = NewField(Body(), "bmWidth", 0, 5000, 0);
    lblHeight = NewLabel(Body(), "lblHeight", QStringLiteral("Hauteur :"));
    bmHeight = NewField(Body(), "bmHeight", 0, 5000, 0);
    lblPercent = NewLabel(Body(), "lblPercent", QStringLiteral("Pourcentage :"));
    bmPercent = NewField(Body(), "bmPercent", 1, 500, 100);
    cbKeepAspect = NewCheck(Body(), "cbKeepAspect", QStringLiteral("Conserver l'aspect"), true);
    grid->addWidget(lblUnit, 0, 0);
    grid->addWidget(ComboBox1, 0, 1);
    grid->addWidget(lblWidth, 1, 0);
    grid->addWidget(bmWidth, 1, 1);
    grid->addWidget(lblHeight, 2, 0);
    grid->addWidget(bmHeight, 2, 1);
    grid->addWidget(lblPercent, 3, 0);
    grid->addWidget(bmPercent, 3, 1);
    grid->addWidget(cbKeepAspect, 4, 0, 1, 2, Qt::AlignLeft);
    column->addLayout(grid);
    column->addStretch(1);
    AddOkCancel(column);

    connect(ComboBox1, &QComboBox::activated, this, &TfrmResizeTool::ComboBox1Change);
    connect(bmWidth, &TNumericField::Change, this, &TfrmResizeTool::bmWidthChange);
    connect(bmHeight, &TNumericField::Change, this, &TfrmResizeTool::bmHeightChange);
    connect(bmPercent, &TNumericField::Change, this, &TfrmResizeTool::bmPercentChange);
    connect(cbKeepAspect, &QCheckBox::clicked, this, &TfrmResizeTool::cbKeepAspectClick);
}

void TfrmResizeTool::showEvent(QShowEvent* event) {
    TfrmRollTool::showEvent(event);
    if (ComboBox1->currentIndex() < 0) {
        ComboBox1->setCurrentIndex(0);
        // setCurrentIndex does not emit activated, so the enable states are set by calling the
        // handler directly.
        ComboBox1Change();
    }
    if (bmPercent->Value() == 0) bmPercent->SetValue(100);
}

void TfrmResizeTool::ComboBox1Change() {
    // Index 1 is percentage: it enables the percentage field and disables width, height and
    // keep-aspect; index 0 does the reverse.
    const bool percent = ComboBox1->currentIndex() == 1;
    lblPercent->setEnabled(percent);
    bmPercent->setEnabled(percent);
    for (QWidget* w : {static_cast<QWidget*>(cbKeepAspect), static_cast<QWidget*>(bmWidth),
                       static_cast<QWidget*>(bmHeight), static_cast<QWidget*>(lblWidth),
                       static_cast<QWidget*>(lblHeight)})
        w->setEnabled(!percent);
    const QSignalBlocker bw(bmWidth);
    const QSignalBlocker bh(bmHeight);
    bmWidth->SetDecimals(0);
    bmHeight->SetDecimals(0);
    bmWidth->SetUnit(QStringLiteral("px"));
    bmHeight->SetUnit(QStringLiteral("px"));
}

void TfrmResizeTool::UpdateLimits() {
    // Width over height, or 1.0 for a zero height; an 800 by 600 image gives about 1.333.
    FAspectRatio = FImageHeight == 0 ? 1.0 : static_cast<double>(FImageWidth) / FImageHeight;
    const int max = PercentMaximum(FImageWidth, FImageHeight);
    // A picture of no size leaves the percentage as it is rather than unusable.
    if (max > 0) bmPercent->SetRange(bmPercent->MinValue(), max);
}

void TfrmResizeTool::SetImageWidth(int width) {
    FImageWidth = width;
    // FLastWidth takes the new width so that bmWidthChange treats this value as already handled.
    FLastWidth = width;
    bmWidth->SetValue(width);
    UpdateLimits();
}

void TfrmResizeTool::SetImageHeight(int height) {
    FImageHeight = height;
    FLastHeight = height;
    bmHeight->SetValue(height);
    UpdateLimits();
}

TResizeParam& TfrmResizeTool::FillParam() {
    // An index of -1 (no unit chosen) is stored as 0.
    FParam.SizeMode = static_cast<std::uint8_t>(std::max(ComboBox1->currentIndex(), 0));
    FParam.Width = bmWidth->Value();
    FParam.Height = bmHeight->Value();
    FParam.Reserved = 0;
    FParam.KeepAspect = cbKeepAspect->isChecked();
    // The percentage is truncated, so 150.7 is sent as 150.
    FParam.Percent = static_cast<std::int32_t>(std::trunc(bmPercent->Value()));
    return FParam;
}

void TfrmResizeTool::SendPreview() {
    FillParam();
    PostPreview();
}

void TfrmResizeTool::OkBtnClick() {
    FillParam();
    PostCommit();
}

void TfrmResizeTool::bmWidthChange() {
    const double w = bmWidth->Value();
    if (std::lround(w) == 0) return;
    // Skips values already handled, including the one SetImageWidth stored.
    if (w == FLastWidth) return;
    if (FKeepAspect && FAspectRatio != 0) {
        // Height is set with its signals blocked so bmHeightChange does not run and push the width
        // back; at a ratio of 1.333, a width of 400 gives a height of 300.
        const QSignalBlocker block(bmHeight);
        bmHeight->SetValue(w / FAspectRatio);
    }
    FLastWidth = static_cast<int>(std::trunc(w));
    SendPreview();
}

void TfrmResizeTool::bmHeightChange() {
    const double h = bmHeight->Value();
    if (std::lround(h) == 0) return;
    if (h == FLastHeight) return;
    if (FKeepAspect && FAspectRatio != 0) {
        const QSignalBlocker block(bmWidth);
        bmWidth->SetValue(h * FAspectRatio);
    }
    FLastHeight = static_cast<int>(std::trunc(h));
    SendPreview();
}

void TfrmResizeTool::bmPercentChange() {
    const double p = bmPercent->Value();
    if (std::lround(p) == 0) return;
    if (p == FLastPercent) return;
    FLastPercent = static_cast<int>(std::trunc(p));
    {
        const QSignalBlocker bw(bmWidth);
        const QSignalBlocker bh(bmHeight);
        // Both sides scale from the image size, so 50 on an 800 by 600 image gives 400 by 300.
        bmWidth->SetValue(p * FImageWidth / 100.0);
        bmHeight->SetValue(p * FImageHeight / 100.0);
    }
    SendPreview();
}

void TfrmResizeTool::cbKeepAspectClick() {
    FKeepAspect = cbKeepAspect->isChecked();
    // Reruns the width handler with the new setting; it reapplies the ratio only when the width
    // differs from FLastWidth.
    bmWidthChange();
}

}  // namespace pv
