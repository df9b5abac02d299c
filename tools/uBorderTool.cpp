/*
 * Builds the border-and-frame tool window: one group for a border (on/off, colour, width) and one
 * for a frame (on/off, colour, width, offset), plus a hidden rounding box. The constructor gives
 * FParam starting values that match the controls' own starting states. It then wires every control
 * so that a change first writes its value into FParam and then calls SendPreview. Param() hands
 * out FParam, so anything that reads it after a preview sees the latest edit.
 */
#include "tools/uBorderTool.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QVBoxLayout>

#include "components/ColorButton.h"
#include "tools/ToolControls.h"

namespace pv {

using namespace tools;

TfrmBorderTool::TfrmBorderTool(QWidget* parent)
    : TfrmRollTool("frmBorderTool", QStringLiteral("Cadre - Bordure"), 187, 339, parent) {
    auto* column = new QVBoxLayout(Body());
    column->setContentsMargins(0, 0, 0, 0);

    GroupBox1 = new QGroupBox(QStringLiteral("Bordure"), Body());
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    auto* g1 = new QGridLayout(GroupBox1);
    cbBorder = NewCheck(GroupBox1, "cbBorder", QStringLiteral("Bordure"), false);
    cpBorder = NewLabel(GroupBox1, "cpBorder", QStringLiteral("Couleur"));
    cpBorderColor = new TColorButton(GroupBox1);
    cpBorderColor->setObjectName(QStringLiteral("cpBorderColor"));
    cpBorderColor->SetColor(0x000000);
    Label3 = NewLabel(GroupBox1, "Label3", QStringLiteral("Epaisseur"));
    // Range 0 to 300 with a start of 10, the same width FParam.BorderWidth gets below, so the
    // first preview agrees with what the field shows.
    bmBorderWidth = NewField(GroupBox1, "bmBorderWidth", 0, 300, 10);
    g1->addWidget(cbBorder, 0, 0, 1, 2, Qt::AlignLeft);
    g1->addWidget(cpBorder, 1, 0);
    g1->addWidget(cpBorderColor, 1, 1, Qt::AlignLeft);
    g1->addWidget(Label3, 2, 0);
    g1->addWidget(bmBorderWidth, 2, 1);

    GroupBox2 = new QGroupBox(QStringLiteral("Cadre"), Body());
    GroupBox2->setObjectName(QStringLiteral("GroupBox2"));
    auto* g2 = new QGridLayout(GroupBox2);
    cbCadre = NewCheck(GroupBox2, "cbCadre", QStringLiteral("Cadre"), false);
    cbRound = NewCheck(GroupBox2, "cbRound", QStringLiteral("Arrondi"), false);
    // Hidden, so users cannot click it and FParam.Rounded keeps its starting false.
    cbRound->hide();
    Label1 = NewLabel(GroupBox2, "Label1", QStringLiteral("Couleur"));
    cpCadre = new TColorButton(GroupBox2);
    cpCadre->setObjectName(QStringLiteral("cpCadre"));
    cpCadre->SetColor(0xFFFFFF);
    lblUnit = NewLabel(GroupBox2, "lblUnit", QStringLiteral("Epaisseur"));
    bmCadreWidth = NewField(GroupBox2, "bmCadreWidth", 0, 300, 5);
    Label2 = NewLabel(GroupBox2, "Label2", QStringLiteral("Décalage"));
    bmOffset = NewField(GroupBox2, "bmOffset", 0, 300, 5);
    g2->addWidget(cbCadre, 0, 0, 1, 2, Qt::AlignLeft);
    g2->addWidget(Label1, 1, 0);
    g2->addWidget(cpCadre, 1, 1, Qt::AlignLeft);
    g2->addWidget(lblUnit, 2, 0);
    g2->addWidget(bmCadreWidth, 2, 1);
    g2->addWidget(Label2, 3, 0);
    g2->addWidget(bmOffset, 3, 1);

    column->addWidget(GroupBox1);
    column->addWidget(GroupBox2);
    column->addStretch(1);
    AddOkCancel(column);

    // FormCreate: the object holds what the window shows.
    FParam.Border = false;
    FParam.BorderColor = 0xFF000000u;
    FParam.BorderWidth = 10;
    FParam.Frame = false;
    FParam.Rounded = false;
    FParam.FrameColor = 0xFFFFFFFFu;
    // Frame width and offset start at 5, matching the start values of bmCadreWidth and bmOffset.
    FParam.FrameWidth = 5;
    FParam.FrameOffset = 5;

    // Wraps a store step into a slot that runs it and then SendPreview. Storing comes first
    // because the preview reads FParam; reversing the two would preview the previous value.
    const auto report = [this](auto store) {
        return [this, store] {
            store();
            SendPreview();
        };
    };
    connect(cbBorder, &QCheckBox::clicked, this,
            report([this] { FParam.Border = cbBorder->isChecked(); }));
    // The button's colour goes through TColorButton::ToPixelColor before it is stored, so FParam
    // keeps the converted form rather than the button's own value.
    connect(cpBorderColor, &TColorButton::Change, this, report([this] {
                FParam.BorderColor = TColorButton::ToPixelColor(cpBorderColor->Color());
            }));
    connect(bmBorderWidth, &TNumericField::Change, this,
            report([this] { FParam.BorderWidth = bmBorderWidth->AsInteger(); }));
    connect(cbCadre, &QCheckBox::clicked, this,
            report([this] { FParam.Frame = cbCadre->isChecked(); }));
    connect(cbRound, &QCheckBox::clicked, this,
            report([this] { FParam.Rounded = cbRound->isChecked(); }));
    connect(cpCadre, &TColorButton::Change, this,
            report([this] { FParam.FrameColor = TColorButton::ToPixelColor(cpCadre->Color()); }));
    connect(bmCadreWidth, &TNumericField::Change, this,
            report([this] { FParam.FrameWidth = bmCadreWidth->AsInteger(); }));
    connect(bmOffset, &TNumericField::Change, this,
            report([this] { FParam.FrameOffset = bmOffset->AsInteger(); }));
}

void TfrmBorderTool::SendPreview() { PostPreview(); }

}  // namespace pv
