// TfrmBorderTool: a band of one colour around the image (the border) and
// nested lines drawn at a distance inside its edge (the frame).
#pragma once

#include "tools/urollWindow.h"

class QCheckBox;
class QGroupBox;
class QLabel;

namespace pv {

class TColorButton;
class TNumericField;

class TfrmBorderTool : public TfrmRollTool {
    Q_OBJECT
public:
    explicit TfrmBorderTool(QWidget* parent = nullptr);

    int ActionKind() const override { return akBorder; }
    TParam* Param() override { return &FParam; }
    void SendPreview() override;

    QGroupBox* GroupBox1 = nullptr;
    QCheckBox* cbBorder = nullptr;
    QLabel* cpBorder = nullptr;
    TColorButton* cpBorderColor = nullptr;
    QLabel* Label3 = nullptr;
    TNumericField* bmBorderWidth = nullptr;
    QGroupBox* GroupBox2 = nullptr;
    QCheckBox* cbCadre = nullptr;
    QCheckBox* cbRound = nullptr;
    QLabel* Label1 = nullptr;
    TColorButton* cpCadre = nullptr;
    QLabel* lblUnit = nullptr;
    TNumericField* bmCadreWidth = nullptr;
    QLabel* Label2 = nullptr;
    TNumericField* bmOffset = nullptr;

private:
    TBorderParam FParam;
};

}  // namespace pv
