// TfrmMirorTool: toggles a left-to-right and a top-to-bottom mirror.
#pragma once

#include "tools/urollWindow.h"

namespace pv {

// Mirror tool window whose two buttons each toggle one bit of FParam and post a preview.
class TfrmMirorTool : public TfrmRollTool {
    Q_OBJECT
public:
    explicit TfrmMirorTool(QWidget* parent = nullptr);

    int ActionKind() const override { return akMiror; }
    TParam* Param() override { return &FParam; }
    void SendPreview() override;

    QToolButton* btnHorz = nullptr;
    QToolButton* btnVert = nullptr;

private:
    void btnHorzClick();
    void btnVertClick();

    // Flags holds independent bits, 1 from btnHorz and 2 from btnVert.
    TMirorParam FParam;
};

}  // namespace pv
