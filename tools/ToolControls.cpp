/*
 * Draws the mirror, align, stretch and centre button pictures as vector shapes on a square
 * transparent pixmap of the asked size. Every coordinate is a fraction of the side multiplied by
 * size, so one description serves any icon size. All pictures share one dark outline colour and
 * one light fill. The outline is a solid pen, and a dashed one-pixel pen is switched in only for
 * the axis lines.
 */
#include "tools/ToolControls.h"

#include <QPainter>
#include <QPixmap>

namespace pv::tools {

QIcon ToolPicture(TToolPicture picture, int size) {
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing, true);
    const double s = size;
    const QColor ink(0x20, 0x40, 0x80);
    const QColor fill(0xA6, 0xCA, 0xF0);
    // The pen is a twenty-fourth of the side but never under one pixel: size 24 gives 1, size 48
    // gives 2.
    p.setPen(QPen(ink, std::max(1.0, s / 24)));
    // box sets the fill brush itself, because a new QPainter starts with no brush.
    const auto box = [&](double x, double y, double w, double h) {
        p.setBrush(fill);
        p.drawRect(QRectF(x * s, y * s, w * s, h * s));
    };
    const auto line = [&](double x1, double y1, double x2, double y2) {
        p.drawLine(QPointF(x1 * s, y1 * s), QPointF(x2 * s, y2 * s));
    };
    switch (picture) {
        // A filled triangle left of the middle and its outlined mirror image on the right. The
        // dashed pen is set after both triangles, so only the vertical axis at 0.5 is dashed.
        case TToolPicture::MirrorHorizontal: {
            p.setBrush(fill);
            p.drawPolygon(
                QPolygonF({{0.1 * s, 0.3 * s}, {0.42 * s, 0.3 * s}, {0.42 * s, 0.7 * s}}));
            p.setBrush(Qt::NoBrush);
            p.drawPolygon(
                QPolygonF({{0.9 * s, 0.3 * s}, {0.58 * s, 0.3 * s}, {0.58 * s, 0.7 * s}}));
            p.setPen(QPen(ink, 1, Qt::DashLine));
            line(0.5, 0.1, 0.5, 0.9);
            break;
        }
        case TToolPicture::MirrorVertical: {
            p.setBrush(fill);
            p.drawPolygon(
                QPolygonF({{0.3 * s, 0.1 * s}, {0.3 * s, 0.42 * s}, {0.7 * s, 0.42 * s}}));
            p.setBrush(Qt::NoBrush);
            p.drawPolygon(
                QPolygonF({{0.3 * s, 0.9 * s}, {0.3 * s, 0.58 * s}, {0.7 * s, 0.58 * s}}));
            p.setPen(QPen(ink, 1, Qt::DashLine));
            line(0.1, 0.5, 0.9, 0.5);
            break;
        }
        // A line on the edge and a box that touches it. For AlignRight the box starts at 0.38 and
        // is 0.5 wide, ending at 0.88, right on the line.
        case TToolPicture::AlignLeft:
            line(0.12, 0.1, 0.12, 0.9);
            box(0.12, 0.35, 0.5, 0.3);
            break;
        case TToolPicture::AlignRight:
            line(0.88, 0.1, 0.88, 0.9);
            box(0.38, 0.35, 0.5, 0.3);
            break;
        case TToolPicture::AlignBottom:
            line(0.1, 0.88, 0.9, 0.88);
            box(0.35, 0.38, 0.3, 0.5);
            break;
        case TToolPicture::AlignTop:
            line(0.1, 0.12, 0.9, 0.12);
            box(0.35, 0.12, 0.3, 0.5);
            break;
        // The box spans exactly between the two lines: 0.08 + 0.84 = 0.92.
        case TToolPicture::StretchHorizontal:
            line(0.08, 0.1, 0.08, 0.9);
            line(0.92, 0.1, 0.92, 0.9);
            box(0.08, 0.38, 0.84, 0.24);
            break;
        case TToolPicture::StretchVertical:
            line(0.1, 0.08, 0.9, 0.08);
            line(0.1, 0.92, 0.9, 0.92);
            box(0.38, 0.08, 0.24, 0.84);
            break;
        // The box is drawn with the solid pen first, then the dashed axis through its middle on
        // top of it.
        case TToolPicture::CentreHorizontal:
            box(0.25, 0.35, 0.5, 0.3);
            p.setPen(QPen(ink, 1, Qt::DashLine));
            line(0.5, 0.08, 0.5, 0.92);
            break;
        case TToolPicture::CentreVertical:
            box(0.35, 0.25, 0.3, 0.5);
            p.setPen(QPen(ink, 1, Qt::DashLine));
            line(0.08, 0.5, 0.92, 0.5);
            break;
    }
    // Ends the painting before the pixmap is handed to QIcon.
    p.end();
    return QIcon(pm);
}

}  // namespace pv::tools
