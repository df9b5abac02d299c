/*
 * Builds the align window's eight buttons from a table and turns each click into a preview
 * request. A click stores that button's code in FParam.Alignment and calls SendPreview.
 * SendPreview posts a fresh shared copy of FParam to the application's main window as
 * WM_ACTION_PREVIEW, with ActionKind() as its kind. No Valider or Annuler row is added here, so
 * OkBtn stays null and this window posts neither commit nor cancel.
 */
#include "tools/ufrmAlign.h"

#include <QGridLayout>
#include <QToolButton>

#include "gui/uMessages.h"
#include "tools/ToolControls.h"

namespace pv {

using namespace tools;

TfrmAlignTool::TfrmAlignTool(QWidget* parent)
    : TfrmRollTool("frmAlignTool", QStringLiteral("Alignement"), 144, 96, parent) {
    auto* grid = new QGridLayout(Body());
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(2);
    struct TButtonDef {
        QToolButton** button;
        const char* name;
        const char* hint;
        TToolPicture picture;
        int code;
    };
    // Codes follow the table rows, not the grid positions: btnBottom sends 3 and btnUp sends 2,
    // although btnBottom comes first.
    const TButtonDef defs[] = {
        {&btnLeft, "btnLeft", "Aligner à gauche", TToolPicture::AlignLeft, 0},
        {&btnRight, "btnRight", "Aligner à droite", TToolPicture::AlignRight, 1},
        {&btnBottom, "btnBottom", "Aligner en bas", TToolPicture::AlignBottom, 3},
        {&btnUp, "btnUp", "Aligner en haut", TToolPicture::AlignTop, 2},
        {&btnH, "btnH", "Etirer horizontalement", TToolPicture::StretchHorizontal, 4},
        {&btnV, "btnV", "Etirer verticalement", TToolPicture::StretchVertical, 5},
        {&btnCenterH, "btnCenterH", "Centrer horizontalement", TToolPicture::CentreHorizontal, 6},
        {&btnCenterV, "btnCenterV", "Centrer verticalement", TToolPicture::CentreVertical, 7},
    };
    int i = 0;
    for (const TButtonDef& d : defs) {
        auto* b = new QToolButton(Body());
        b->setObjectName(QString::fromLatin1(d.name));
        b->setToolTip(QString::fromUtf8(d.hint));
        b->setFixedSize(30, 30);
        b->setIconSize(QSize(24, 24));
        b->setIcon(ToolPicture(d.picture, 24));
        b->setAutoRaise(true);
        // The code is copied into a plain int so the lambda captures a value rather than the table
        // entry, which lives only during the constructor.
        const int code = d.code;
        connect(b, &QToolButton::clicked, this, [this, code] { Align(code); });
        // With i from 0 to 7, i / 4 and i % 4 give two rows of four. For example, the fifth entry,
        // btnH with i = 4, lands at row 1, column 0.
        grid->addWidget(b, i / 4, i % 4);
        *d.button = b;
        ++i;
    }
}

void TfrmAlignTool::Align(int code) {
    FParam.Alignment = static_cast<std::uint8_t>(code);
    SendPreview();
}

void TfrmAlignTool::SendPreview() {
    // Each request carries its own code, so that two buttons pressed before
    // the main window answers are both carried out, in order.
    const std::shared_ptr<TParam> copy = std::make_shared<TAlignParam>(FParam);
    PostValueMessage(ApplicationMainWindow(), WM_ACTION_PREVIEW, ActionKind(),
                     std::static_pointer_cast<void>(copy));
}

}  // namespace pv
