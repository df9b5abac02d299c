// TfrmColorTool: grey levels, negative, sepia, contrast and intensity.
#pragma once

#include "tools/urollWindow.h"

class QCheckBox;
class QLabel;

namespace pv {

class TNumericField;

// Colour tool window whose control handlers write into FParam and post a preview on each change.
class TfrmColorTool : public TfrmRollTool {
    Q_OBJECT
public:
    explicit TfrmColorTool(QWidget* parent = nullptr);

    int ActionKind() const override { return akColor; }
    // Hands out FParam itself, not a copy, so the caller sees the values written by the handlers.
    TParam* Param() override { return &FParam; }
    void SendPreview() override;

    QCheckBox* cbGray = nullptr;
    QCheckBox* cbNegative = nullptr;
    QLabel* lblSepia = nullptr;
    TNumericField* bmSepia = nullptr;
    QLabel* lblContrast = nullptr;
    TNumericField* bmContrast = nullptr;
    QLabel* lblIntensity = nullptr;
    TNumericField* bmIntensity = nullptr;

private:
    TColorParam FParam;
};

}  // namespace pv
