/*
 * Builds the mirror tool window with two 50 by 50 icon buttons. Each button toggles one bit of
 * FParam.Flags and then posts a preview.
 */
#include "tools/uMirorTool.h"

#include <QToolButton>
#include <QVBoxLayout>

#include "tools/ToolControls.h"

namespace pv {

using namespace tools;

TfrmMirorTool::TfrmMirorTool(QWidget* parent)
    : TfrmRollTool("frmMirorTool", QStringLiteral("Mirroir"), 111, 176, parent) {
    auto* column = new QVBoxLayout(Body());
    column->setContentsMargins(0, 0, 0, 0);
    // Creates one button through the reference parameter, so btnHorz and btnVert are set before
    // the connects below use them.
    const auto button = [this, column](QToolButton*& b, const char* name, TToolPicture picture) {
        b = new QToolButton(Body());
        b->setObjectName(QString::fromLatin1(name));
        b->setFixedSize(50, 50);
        b->setIconSize(QSize(40, 40));
        b->setIcon(ToolPicture(picture, 40));
        column->addWidget(b, 0, Qt::AlignHCenter);
    };
    button(btnHorz, "btnHorz", TToolPicture::MirrorHorizontal);
    button(btnVert, "btnVert", TToolPicture::MirrorVertical);
    column->addStretch(1);
    AddOkCancel(column);
    connect(btnHorz, &QToolButton::clicked, this, &TfrmMirorTool::btnHorzClick);
    connect(btnVert, &QToolButton::clicked, this, &TfrmMirorTool::btnVertClick);
}

void TfrmMirorTool::SendPreview() { PostPreview(); }

void TfrmMirorTool::btnHorzClick() {
    // Flips bit 1, so a second click undoes the first; with both buttons pressed once, Flags holds
    // 3.
    FParam.Flags ^= 1u;
    SendPreview();
}

void TfrmMirorTool::btnVertClick() {
    FParam.Flags ^= 2u;
    SendPreview();
}

}  // namespace pv
