// TfrmCropTool: the size in image pixels of the crop selection drawn on the
// main window's preview; typing a size resizes the selection.
#pragma once

#include "tools/urollWindow.h"

class QLabel;

namespace pv {

class TNumericField;

class TfrmCropTool : public TfrmRollTool {
    Q_OBJECT
public:
    explicit TfrmCropTool(QWidget* parent = nullptr);

    int ActionKind() const override { return akCrop; }
    TParam* Param() override { return &FParam; }
    void SendPreview() override;
    TCropParam& FillParam();

    // Shows the selection's size; posts nothing.
    void SetCropSize(int width, int height);

    QLabel* lblWidth = nullptr;
    TNumericField* bmWidth = nullptr;
    QLabel* lblHeight = nullptr;
    TNumericField* bmHeight = nullptr;

protected:
    void OkBtnClick() override;

private:
    void bmSizeChange(TNumericField* field);

    TCropParam FParam;
};

}  // namespace pv
