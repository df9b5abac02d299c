// TfrmRotateTool: a quarter, half or three-quarter turn either way, or any
// whole angle from -180 to 180 degrees, and the colour of the uncovered
// corners.
#pragma once

#include "tools/urollWindow.h"

class QGroupBox;
class QLabel;

namespace pv {

class TColorButton;
class TNumericField;
class TRadioGroup;

class TfrmRotateTool : public TfrmRollTool {
    Q_OBJECT
public:
    explicit TfrmRotateTool(QWidget* parent = nullptr);

    int ActionKind() const override { return akRotate; }
    TParam* Param() override { return &FParam; }
    void SendPreview() override;
    TRotateParam& FillParam();

    // The angle of each radio item, right group then left group.
    static int RightAngle(int item);
    static int LeftAngle(int item);

    TRadioGroup* RightGroup = nullptr;
    TRadioGroup* LeftGroup = nullptr;
    QGroupBox* GroupBox3 = nullptr;
    QLabel* lblUnit = nullptr;
    TNumericField* bmAngle = nullptr;
    QLabel* Label1 = nullptr;
    TColorButton* cpBtn = nullptr;

protected:
    void OkBtnClick() override;

private:
    void RightGroupClick();
    void LeftGroupClick();
    void bmAngleChange();

    float FLastAngle = 0.0f;
    TRotateParam FParam;
};

}  // namespace pv
