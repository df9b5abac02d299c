// TfrmAlignTool: eight buttons that move or stretch the selection rectangle
// on the main window's preview; it records nothing.
#pragma once

#include <array>

#include "gui/uMessages.h"
#include "tools/urollWindow.h"

namespace pv {

class TfrmAlignTool : public TfrmRollTool {
    Q_OBJECT
public:
    explicit TfrmAlignTool(QWidget* parent = nullptr);

    int ActionKind() const override { return kAlignKind; }
    TParam* Param() override { return &FParam; }
    void SendPreview() override;

    QToolButton* btnLeft = nullptr;
    QToolButton* btnRight = nullptr;
    QToolButton* btnBottom = nullptr;
    QToolButton* btnUp = nullptr;
    QToolButton* btnH = nullptr;
    QToolButton* btnV = nullptr;
    QToolButton* btnCenterH = nullptr;
    QToolButton* btnCenterV = nullptr;

private:
    void Align(int code);

    TAlignParam FParam;
};

}  // namespace pv
