/*
 * Builds the colour tool window with two check boxes (grey, negative) and, below them, a grid of
 * three numeric fields (sepia, contrast, intensity). Every control's change handler copies its
 * value into FParam and immediately calls SendPreview, which just posts a preview.
 */
#include "tools/uColorForm.h"

#include <QGridLayout>
#include <QVBoxLayout>

#include "tools/ToolControls.h"

namespace pv {

using namespace tools;

TfrmColorTool::TfrmColorTool(QWidget* parent)
    : TfrmRollTool("frmColorTool", QStringLiteral("Colorisation"), 177, 248, parent) {
    auto* column = new QVBoxLayout(Body());
    column->setContentsMargins(0, 0, 0, 0);
    cbGray = NewCheck(Body(), "cbGray", QStringLiteral("Niveau de gris"), false);
    cbNegative = NewCheck(Body(), "cbNegative", QStringLiteral("Négatif"), false);
    auto* grid = new QGridLayout;
    lblSepia = NewLabel(Body(), "lblSepia", QStringLiteral("Sepia :"));
    bmSepia = NewField(Body(), "bmSepia", 0, 100, 0);
    lblContrast = NewLabel(Body(), "lblContrast", QStringLiteral("Contraste :"));
    // Contrast and intensity run from -255 to 255 and start at 0, while sepia runs from 0 to 100.
    bmContrast = NewField(Body(), "bmContrast", -255, 255, 0);
    lblIntensity = NewLabel(Body(), "lblIntensity", QStringLiteral("Intensité :"));
    bmIntensity = NewField(Body(), "bmIntensity", -255, 255, 0);
    grid->addWidget(lblSepia, 0, 0);
    grid->addWidget(bmSepia, 0, 1);
    grid->addWidget(lblContrast, 1, 0);
    grid->addWidget(bmContrast, 1, 1);
    grid->addWidget(lblIntensity, 2, 0);
    grid->addWidget(bmIntensity, 2, 1);
    column->addWidget(cbGray, 0, Qt::AlignLeft);
    column->addWidget(cbNegative, 0, Qt::AlignLeft);
    column->addLayout(grid);
    column->addStretch(1);
    AddOkCancel(column);

    // clicked fires only on user clicks, so checking the box from code leaves FParam.Gray
    // untouched.
    connect(cbGray, &QCheckBox::clicked, this, [this] {
        FParam.Gray = cbGray->isChecked();
        SendPreview();
    });
    connect(cbNegative, &QCheckBox::clicked, this, [this] {
        FParam.Negative = cbNegative->isChecked();
        SendPreview();
    });
    // Each field handler stores the new value before SendPreview, so the posted preview sees it.
    connect(bmSepia, &TNumericField::Change, this, [this] {
        FParam.Sepia = bmSepia->AsInteger();
        SendPreview();
    });
    connect(bmContrast, &TNumericField::Change, this, [this] {
        FParam.Contrast = bmContrast->AsInteger();
        SendPreview();
    });
    connect(bmIntensity, &TNumericField::Change, this, [this] {
        FParam.Intensity = bmIntensity->AsInteger();
        SendPreview();
    });
}

void TfrmColorTool::SendPreview() { PostPreview(); }

}  // namespace pv
