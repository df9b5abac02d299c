/*
 * Builds the crop tool window with width and height fields from 0 to 5000 px. Typed sizes post a
 * preview, SetCropSize updates the fields silently, and OK posts a commit. Before either post,
 * FillParam copies the rounded field values into FParam.
 */
#include "tools/uCropForm.h"

#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <cmath>

#include "tools/ToolControls.h"

namespace pv {

using namespace tools;

TfrmCropTool::TfrmCropTool(QWidget* parent)
    : TfrmRollTool("frmCropTool", QStringLiteral("Recadrage"), 286, 95, parent) {
    auto* column = new QVBoxLayout(Body());
    column->setContentsMargins(0, 0, 0, 0);
    auto* row = new QHBoxLayout;
    lblWidth = NewLabel(Body(), "lblWidth", QStringLiteral("Largeur :"));
    bmWidth = NewField(Body(), "bmWidth", 0, 5000, 0, QStringLiteral("px"));
    lblHeight = NewLabel(Body(), "lblHeight", QStringLiteral("Hauteur :"));
    bmHeight = NewField(Body(), "bmHeight", 0, 5000, 0, QStringLiteral("px"));
    row->addWidget(lblWidth);
    row->addWidget(bmWidth, 1);
    row->addWidget(lblHeight);
    row->addWidget(bmHeight, 1);
    column->addLayout(row);
    column->addStretch(1);
    AddOkCancel(column);
    connect(bmWidth, &TNumericField::Change, this, [this] { bmSizeChange(bmWidth); });
    connect(bmHeight, &TNumericField::Change, this, [this] { bmSizeChange(bmHeight); });
}

void TfrmCropTool::SetCropSize(int width, int height) {
    // Signals are blocked so that setting the fields does not reach bmSizeChange and post a
    // preview.
    const QSignalBlocker bw(bmWidth);
    const QSignalBlocker bh(bmHeight);
    bmWidth->SetValue(width);
    bmHeight->SetValue(height);
}

TCropParam& TfrmCropTool::FillParam() {
    // lround rounds half away from zero, so 99.5 becomes 100.
    FParam.Width = static_cast<std::int32_t>(std::lround(bmWidth->Value()));
    FParam.Height = static_cast<std::int32_t>(std::lround(bmHeight->Value()));
    return FParam;
}

void TfrmCropTool::SendPreview() {
    FillParam();
    PostPreview();
}

void TfrmCropTool::bmSizeChange(TNumericField* field) {
    // A size that rounds to 0, such as 0.4, posts nothing.
    if (std::lround(field->Value()) == 0) return;
    SendPreview();
}

void TfrmCropTool::OkBtnClick() {
    FillParam();
    PostCommit();
}

}  // namespace pv
