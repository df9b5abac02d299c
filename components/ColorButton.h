// TColorButton: a drop-down colour button. The drop-down offers a palette
// of colours and "Avancé", which opens the desktop's full colour dialog;
// system colours are not offered. The value is an RGB colour with red in the
// lowest byte (0x00BBGGRR); Change is raised whenever the selected colour
// changes, from the user or from code. GUI thread only.
#pragma once

#include <QToolButton>
#include <cstdint>
#include <functional>

class QMenu;

namespace pv {

class TColorButton : public QToolButton {
    Q_OBJECT
public:
    explicit TColorButton(QWidget* parent = nullptr);

    std::uint32_t Color() const { return color_; }
    void SetColor(std::uint32_t rgb);

    // Opens the drop-down's full colour dialog; tests replace it.
    using TDialogHook = std::function<bool(std::uint32_t& rgb)>;
    static void SetDialogHook(TDialogHook hook);
    void Advanced();

    // 0x00BBGGRR to an opaque pixel colour 0xFFRRGGBB.
    static std::uint32_t ToPixelColor(std::uint32_t rgb);
    static QColor ToQColor(std::uint32_t rgb);
    static std::uint32_t FromQColor(const QColor& c);

signals:
    void Change();

private:
    void Repaint();

    std::uint32_t color_ = 0;
    QMenu* menu_ = nullptr;
};

}  // namespace pv
