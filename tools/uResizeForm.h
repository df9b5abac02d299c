// TfrmResizeTool: the new size of the current image, in pixels (width and
// height, optionally keeping the proportions) or as a percentage.
#pragma once

#include "tools/urollWindow.h"

class QCheckBox;
class QComboBox;
class QLabel;

namespace pv {

class TNumericField;

class TfrmResizeTool : public TfrmRollTool {
    Q_OBJECT
public:
    explicit TfrmResizeTool(QWidget* parent = nullptr);

    int ActionKind() const override { return akResize; }
    TParam* Param() override { return &FParam; }
    void SendPreview() override;

    // The current image's size, from the main window.
    void SetImageWidth(int width);
    void SetImageHeight(int height);
    // The working copy's size is the one "Valider" compares with.
    void PictureChanged(int workWidth, int workHeight) override {
        SetImageWidth(workWidth);
        SetImageHeight(workHeight);
    }

    // Copies the controls into the parameter object.
    TResizeParam& FillParam();

    QLabel* lblUnit = nullptr;
    QComboBox* ComboBox1 = nullptr;
    QLabel* lblWidth = nullptr;
    TNumericField* bmWidth = nullptr;
    QLabel* lblHeight = nullptr;
    TNumericField* bmHeight = nullptr;
    QLabel* lblPercent = nullptr;
    TNumericField* bmPercent = nullptr;
    QCheckBox* cbKeepAspect = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void OkBtnClick() override;

private:
    void ComboBox1Change();
    void bmWidthChange();
    void bmHeightChange();
    void bmPercentChange();
    void cbKeepAspectClick();
    void UpdateLimits();

    int FImageWidth = 0;
    int FImageHeight = 0;
    double FAspectRatio = 1.0;
    bool FKeepAspect = true;
    int FLastPercent = 100;
    int FLastWidth = 0;
    int FLastHeight = 0;
    TResizeParam FParam;
};

}  // namespace pv
