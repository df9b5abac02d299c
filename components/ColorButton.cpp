/*
 * Builds a tool button whose instant pop-up menu holds a grid of palette swatches and an "Avancé"
 * push button; a swatch click and a confirmed colour dialog both end in SetColor. SetColor masks
 * the value to 24 bits, repaints the icon swatch and emits Change only when the stored colour
 * really differs. The stored value keeps red in the lowest byte, and the static converters map
 * that layout to QColor and to the 0xFFRRGGBB pixel form. The dialog step can be swapped
 * process-wide through a static hook.
 */
#include "components/ColorButton.h"

#include <QColorDialog>
#include <QGridLayout>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidgetAction>

namespace pv {
namespace {

// A function-local static, created on first use and shared by every button; while it stays empty,
// Advanced opens the real QColorDialog.
TColorButton::TDialogHook& DialogHook() {
    static TColorButton::TDialogHook hook;
    return hook;
}

// The palette, as 0x00BBGGRR values, eight to a row.
constexpr std::uint32_t kPalette[] = {
    0x000000, 0x808080, 0x000080, 0x008080, 0x008000, 0x808000, 0x800000, 0x800080,
    0xFFFFFF, 0xC0C0C0, 0x0000FF, 0x00FFFF, 0x00FF00, 0xFFFF00, 0xFF0000, 0xFF00FF,
    0x404040, 0xE0E0E0, 0x0080FF, 0x80FFFF, 0x80FF80, 0xFF8000, 0xFF8080, 0xC080FF,
};

}  // namespace

// Swaps red and blue and forces alpha: 0x00332211 (r 0x11, g 0x22, b 0x33) becomes 0xFF112233, and
// any bits above the low 24 are dropped.
std::uint32_t TColorButton::ToPixelColor(std::uint32_t rgb) {
    const std::uint32_t r = rgb & 0xFFu;
    const std::uint32_t g = (rgb >> 8) & 0xFFu;
    const std::uint32_t b = (rgb >> 16) & 0xFFu;
    return 0xFF000000u | r << 16 | g << 8 | b;
}

QColor TColorButton::ToQColor(std::uint32_t rgb) {
    return QColor(static_cast<int>(rgb & 0xFFu), static_cast<int>((rgb >> 8) & 0xFFu),
                  static_cast<int>((rgb >> 16) & 0xFFu));
}

// The inverse of ToQColor; the alpha of c is ignored, so the top byte is always zero.
std::uint32_t TColorButton::FromQColor(const QColor& c) {
    return static_cast<std::uint32_t>(c.red()) | static_cast<std::uint32_t>(c.green()) << 8 |
           static_cast<std::uint32_t>(c.blue()) << 16;
}

void TColorButton::SetDialogHook(TDialogHook hook) { DialogHook() = std::move(hook); }

TColorButton::TColorButton(QWidget* parent) : QToolButton(parent) {
    setPopupMode(QToolButton::InstantPopup);
    setToolButtonStyle(Qt::ToolButtonIconOnly);
    setIconSize(QSize(32, 12));
    menu_ = new QMenu(this);
    auto* grid = new QWidget(menu_);
    auto* column = new QVBoxLayout(grid);
    column->setContentsMargins(4, 4, 4, 4);
    auto* cells = new QGridLayout;
    cells->setSpacing(2);
    int i = 0;
    for (const std::uint32_t rgb : kPalette) {
        auto* cell = new QToolButton(grid);
        cell->setFixedSize(16, 16);
        cell->setAutoRaise(false);
        cell->setStyleSheet(QStringLiteral("background-color: %1; border: 1px solid gray;")
                                .arg(ToQColor(rgb).name()));
        // rgb is captured by value, so each cell sets its own palette entry; the menu is closed
        // before the colour changes.
        connect(cell, &QToolButton::clicked, this, [this, rgb] {
            menu_->close();
            SetColor(rgb);
        });
        // Eight cells to a row: the tenth entry (i = 9) lands in row 1, column 1.
        cells->addWidget(cell, i / 8, i % 8);
        ++i;
    }
    column->addLayout(cells);
    auto* more = new QPushButton(QStringLiteral("Avancé"), grid);
    more->setObjectName(QStringLiteral("btnAdvanced"));
    connect(more, &QPushButton::clicked, this, [this] {
        menu_->close();
        Advanced();
    });
    column->addWidget(more);
    auto* action = new QWidgetAction(menu_);
    action->setDefaultWidget(grid);
    menu_->addAction(action);
    setMenu(menu_);
    Repaint();
}

void TColorButton::SetColor(std::uint32_t rgb) {
    // Masking before the comparison makes 0xFF000000 | c count as c, so no Change is emitted for a
    // value that differs only in the top byte.
    rgb &= 0x00FFFFFFu;
    if (rgb == color_) return;
    color_ = rgb;
    Repaint();
    emit Change();
}

void TColorButton::Advanced() {
    std::uint32_t rgb = color_;
    // The hook gets a copy of the current colour to edit and returns false to cancel; a cancelled
    // desktop dialog returns an invalid QColor. Either way the colour stays unchanged.
    if (DialogHook()) {
        if (!DialogHook()(rgb)) return;
    } else {
        const QColor c = QColorDialog::getColor(ToQColor(color_), this);
        if (!c.isValid()) return;
        rgb = FromQColor(c);
    }
    SetColor(rgb);
}

void TColorButton::Repaint() {
    // The swatch is iconSize() (32 x 12 from the constructor). adjusted(0, 0, -1, -1) keeps the
    // grey border's right and bottom edges inside the pixmap.
    QPixmap swatch(iconSize());
    swatch.fill(ToQColor(color_));
    QPainter p(&swatch);
    p.setPen(Qt::gray);
    p.drawRect(swatch.rect().adjusted(0, 0, -1, -1));
    p.end();
    setIcon(QIcon(swatch));
}

}  // namespace pv
