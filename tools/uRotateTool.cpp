/*
 * Builds the rotation tool window: two radio groups of fixed turns, a free angle field from -180
 * to 180, and a background colour. Picking a radio item writes its angle into the field with the
 * field's signal blocked, clears the other group and previews, while typing an angle clears both
 * groups. Every preview and the commit first copy the field and the colour into FParam through
 * FillParam.
 */
#include "tools/uRotateTool.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "components/ColorButton.h"
#include "components/RadioGroup.h"
#include "tools/ToolControls.h"

namespace pv {

using namespace tools;

// Maps a right-group item to degrees: item 2 (270° right) gives -90, the same turn within the
// field's range. Any other index, such as -1 when no item is checked, gives 0.
int TfrmRotateTool::RightAngle(int item) {
    static constexpr int kAngles[] = {90, 180, -90};
    return item >= 0 && item < 3 ? kAngles[item] : 0;
}

// Mirror of RightAngle: item 1 gives -180, the field's lower bound, and item 2 (270° left) gives
// 90.
int TfrmRotateTool::LeftAngle(int item) {
    static constexpr int kAngles[] = {-90, -180, 90};
    return item >= 0 && item < 3 ? kAngles[item] : 0;
}

TfrmRotateTool::TfrmRotateTool(QWidget* parent)
    : TfrmRollTool("frmRotateTool", QStringLiteral("Rotation"), 174, 335, parent) {
    auto* column = new QVBoxLayout(Body());
    column->setContentsMargins(0, 0, 0, 0);
    RightGroup = new TRadioGroup(Body());
    RightGroup->setObjectName(QStringLiteral("RightGroup"));
    RightGroup->setTitle(QStringLiteral("Droite"));
    RightGroup->SetItems({QStringLiteral("90 ° vers la droite"),
                          QStringLiteral("180 ° vers la droite"),
                          QStringLiteral("270 ° vers la droite")});
    LeftGroup = new TRadioGroup(Body());
    LeftGroup->setObjectName(QStringLiteral("LeftGroup"));
    LeftGroup->setTitle(QStringLiteral("Gauche"));
    LeftGroup->SetItems({QStringLiteral("90 ° vers la gauche"),
                         QStringLiteral("180 ° vers la gauche"),
                         QStringLiteral("270 ° vers la gauche")});
    GroupBox3 = new QGroupBox(QStringLiteral("Libre"), Body());
    GroupBox3->setObjectName(QStringLiteral("GroupBox3"));
    auto* free = new QHBoxLayout(GroupBox3);
    lblUnit = NewLabel(GroupBox3, "lblUnit", QStringLiteral("Angle :"));
    bmAngle = NewField(GroupBox3, "bmAngle", -180, 180, 0);
    free->addWidget(lblUnit);
    free->addWidget(bmAngle, 1);
    auto* colour = new QHBoxLayout;
    Label1 = NewLabel(Body(), "Label1", QStringLiteral("Couleur :"));
    cpBtn = new TColorButton(Body());
    cpBtn->setObjectName(QStringLiteral("cpBtn"));
    colour->addWidget(Label1);
    colour->addWidget(cpBtn);
    colour->addStretch(1);
    column->addWidget(RightGroup);
    column->addWidget(LeftGroup);
    column->addWidget(GroupBox3);
    column->addLayout(colour);
    column->addStretch(1);
    AddOkCancel(column);
    // FParam holds the button's initial colour even before any preview is sent.
    FParam.Background = cpBtn->Color();

    connect(RightGroup, &TRadioGroup::Click, this, &TfrmRotateTool::RightGroupClick);
    connect(LeftGroup, &TRadioGroup::Click, this, &TfrmRotateTool::LeftGroupClick);
    connect(bmAngle, &TNumericField::Change, this, &TfrmRotateTool::bmAngleChange);
    connect(cpBtn, &TColorButton::Change, this, &TfrmRotateTool::SendPreview);
}

TRotateParam& TfrmRotateTool::FillParam() {
    FParam.Angle = static_cast<float>(bmAngle->Value());
    FParam.Background = cpBtn->Color();
    return FParam;
}

void TfrmRotateTool::SendPreview() {
    FillParam();
    PostPreview();
}

void TfrmRotateTool::RightGroupClick() {
    // Without the blocker, SetValue would run bmAngleChange, which would clear the item just
    // chosen in this group.
    const QSignalBlocker block(bmAngle);
    LeftGroup->SetItemIndex(-1);
    bmAngle->SetValue(RightAngle(RightGroup->ItemIndex()));
    SendPreview();
}

void TfrmRotateTool::LeftGroupClick() {
    const QSignalBlocker block(bmAngle);
    RightGroup->SetItemIndex(-1);
    bmAngle->SetValue(LeftAngle(LeftGroup->ItemIndex()));
    SendPreview();
}

void TfrmRotateTool::bmAngleChange() {
    // A typed angle stands for no radio item, so both groups lose their check.
    RightGroup->SetItemIndex(-1);
    LeftGroup->SetItemIndex(-1);
    const auto angle = static_cast<float>(bmAngle->Value());
    // Only a real change of the typed angle posts a preview; FLastAngle is updated here alone.
    if (angle == FLastAngle) return;
    FLastAngle = angle;
    SendPreview();
}

void TfrmRotateTool::OkBtnClick() {
    FillParam();
    PostCommit();
}

}  // namespace pv
