// The program's pictures, drawn as vector art on a small design grid and
// rendered at whatever size and scale Qt asks for, so they stay sharp on
// high-density screens.
#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <algorithm>
#include <functional>

#include "kivrel/res/CommandIds.h"
#include "kivrel/res/Resources.h"

namespace kivrel {
namespace {

using Painter = std::function<void(QPainter&)>;

// The colours shared by all the pictures, so that they look like one set.
const QColor kInk(0x20, 0x24, 0x2a);
const QColor kPaper(0xfd, 0xfd, 0xfa);
const QColor kBlue(0x25, 0x6c, 0xc4);
const QColor kGlass(0xb8, 0xdc, 0xf0);
const QColor kFolder(0xe8, 0xb8, 0x3a);
const QColor kGrey(0x8a, 0x90, 0x98);

// An icon engine that holds a drawing function and the size of the grid it draws on, in place of
// stored images. Each request runs the function again at the size asked for.
class PaintedIconEngine : public QIconEngine {
public:
    PaintedIconEngine(Painter paint, QSizeF grid) : paint_(std::move(paint)), grid_(grid) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        // The rectangle is in logical units, the image in device pixels: 16 x 15 at a ratio of 2
        // is drawn as 32 x 30 and put into the 16 x 15 rectangle, so no detail is lost to scaling
        // up.
        painter->drawPixmap(rect, pixmap(rect.size() * painter->device()->devicePixelRatio(), mode, state));
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State) override {
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            // The inner block ends this painter before the pixels are changed directly below.
            QPainter p(&image);
            p.setRenderHint(QPainter::Antialiasing);
            // Keep the grid's aspect; centre it in the requested size.
            const qreal scale = std::min(size.width() / grid_.width(), size.height() / grid_.height());
            // Translating before scaling keeps the offset in image pixels. Example: a 24 x 24
            // image for the 16 x 15 grid gets scale 1.5, the smaller of 1.5 and 1.6; the drawing
            // is 22.5 high and starts 0.75 from the top.
            p.translate((size.width() - grid_.width() * scale) / 2, (size.height() - grid_.height() * scale) / 2);
            p.scale(scale, scale);
            paint_(p);
        }
        if (mode == QIcon::Disabled) {
            for (int y = 0; y < image.height(); ++y) {
                auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
                for (int x = 0; x < image.width(); ++x) {
                    // A disabled icon is grey at a third of its opacity. In premultiplied pixels
                    // no colour part may exceed alpha, so both are divided alike: opaque paper
                    // with grey 252 and alpha 255 becomes 84 and 85.
                    const int a = qAlpha(row[x]) / 3;
                    const int g = qGray(row[x]) / 3;
                    row[x] = qRgba(g, g, g, a);
                }
            }
        }
        return QPixmap::fromImage(image);
    }

    // Any size can be served exactly, as the picture is drawn anew for it.
    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }
    QIconEngine* clone() const override { return new PaintedIconEngine(paint_, grid_); }

private:
    Painter paint_;
    QSizeF grid_;
};

// QIcon takes ownership of the engine. The default grid is the one DrawButton's coordinates are
// made for.
QIcon MakeIcon(Painter paint, QSizeF grid = QSizeF(16, 15)) { return QIcon(new PaintedIconEngine(std::move(paint), grid)); }

// The width is in grid units and grows with the painter's scale, so lines keep their proportion at
// every size.
QPen Pen(const QColor& color, qreal width = 1.0) {
    QPen pen(color, width);
    pen.setJoinStyle(Qt::RoundJoin);
    pen.setCapStyle(Qt::RoundCap);
    return pen;
}

// A sheet of paper with a folded corner.
void Page(QPainter& p, const QRectF& r, bool lines = true) {
    // The fold is 30 % of the width: a sheet 20 wide loses a corner of 6 x 6. The pen and brush
    // set here stay on the painter, so callers set their own before drawing on.
    const qreal fold = r.width() * 0.3;
    QPainterPath path;
    path.moveTo(r.left(), r.top());
    path.lineTo(r.right() - fold, r.top());
    path.lineTo(r.right(), r.top() + fold);
    path.lineTo(r.right(), r.bottom());
    path.lineTo(r.left(), r.bottom());
    path.closeSubpath();
    p.setPen(Pen(kInk));
    p.setBrush(kPaper);
    p.drawPath(path);
    p.drawPolyline(QPolygonF({QPointF(r.right() - fold, r.top()), QPointF(r.right() - fold, r.top() + fold),
                              QPointF(r.right(), r.top() + fold)}));
    if (!lines) return;
    p.setPen(Pen(kGrey, 0.8));
    // The text lines begin below the fold and end short of the bottom edge. On the document icon,
    // with its top at 2, fold 6 and bottom 30, they run from y 9.5 to 27.5.
    for (qreal y = r.top() + fold + 1.5; y < r.bottom() - 1; y += 2)
        p.drawLine(QPointF(r.left() + 2, y), QPointF(r.right() - 2, y));
}

// A circular arrow around `centre` from `startDeg` sweeping `sweepDeg` (Qt's
// angles: counter-clockwise positive), with a head at its end.
void ArcArrow(QPainter& p, QPointF centre, qreal radius, qreal startDeg, qreal sweepDeg) {
    const QRectF box(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
    QPainterPath arc;
    arc.arcMoveTo(box, startDeg);
    arc.arcTo(box, startDeg, sweepDeg);
    p.setPen(Pen(kBlue, 1.6));
    // drawPath would otherwise fill the open arc with the brush that Page left behind.
    p.setBrush(Qt::NoBrush);
    p.drawPath(arc);
    const QPointF tip = arc.currentPosition();
    const qreal angle = arc.angleAtPercent(1.0);  // direction of travel, degrees
    QPainterPath head;
    // The head is drawn pointing right with the arc's end as origin, then moved and turned into
    // place.
    head.moveTo(3.2, 0);
    head.lineTo(-1.2, -2.4);
    head.lineTo(-1.2, 2.4);
    head.closeSubpath();
    p.save();
    p.translate(tip);
    // Path angles count counter-clockwise but rotate turns clockwise, hence the minus sign.
    p.rotate(-angle);
    p.setPen(Qt::NoPen);
    p.setBrush(kBlue);
    p.drawPath(head);
    p.restore();
}

void Magnifier(QPainter& p, bool plus) {
    // The handle comes first: it starts inside the lens, whose glass then covers that end.
    p.setPen(Pen(kInk, 2.2));
    p.drawLine(QPointF(10, 9.5), QPointF(14.5, 14));
    p.setPen(Pen(kInk, 1.2));
    p.setBrush(kGlass);
    p.drawEllipse(QPointF(6.5, 6.5), 5, 5);
    p.setPen(Pen(kBlue, 1.5));
    p.drawLine(QPointF(4, 6.5), QPointF(9, 6.5));
    if (plus) p.drawLine(QPointF(6.5, 4), QPointF(6.5, 9));
}

// Draws one toolbar picture on the 16 x 15 grid. Later shapes cover earlier ones, so the order
// within a case decides what lies in front.
void DrawButton(QPainter& p, unsigned command) {
    using namespace cmd;
    switch (command) {
        case ID_SCAN: {  // a flatbed scanner with its light bar and a page coming out
            // The page reaches down to 7.5 and the body drawn next begins at 6.5, so the page
            // seems to stick in it.
            Page(p, QRectF(4.5, 0.5, 7, 7), false);
            p.setPen(Pen(kInk));
            p.setBrush(QColor(0xd8, 0xdc, 0xe2));
            p.drawRoundedRect(QRectF(0.5, 6.5, 15, 7.5), 1.2, 1.2);
            p.setPen(Pen(kBlue, 1.4));
            p.drawLine(QPointF(2.5, 9.5), QPointF(13.5, 9.5));
            p.setPen(Pen(kInk, 0.8));
            p.drawLine(QPointF(2.5, 12), QPointF(5, 12));
            break;
        }
        case ID_FILE_OPEN: {  // an open folder
            p.setPen(Pen(kInk));
            p.setBrush(kFolder.darker(115));
            p.drawPolygon(QPolygonF({QPointF(0.5, 2.5), QPointF(5, 2.5), QPointF(6.5, 4), QPointF(13.5, 4),
                                     QPointF(13.5, 13.5), QPointF(0.5, 13.5)}));
            p.setBrush(kFolder);
            p.drawPolygon(QPolygonF({QPointF(2.5, 7), QPointF(15.5, 7), QPointF(13.5, 13.5), QPointF(0.5, 13.5)}));
            break;
        }
        case ID_FILE_SAVE: {  // a diskette
            p.setPen(Pen(kInk));
            p.setBrush(kBlue);
            p.drawPolygon(QPolygonF({QPointF(1.5, 0.5), QPointF(12.5, 0.5), QPointF(14.5, 2.5), QPointF(14.5, 14.5),
                                     QPointF(1.5, 14.5)}));
            p.setBrush(kPaper);
            p.drawRect(QRectF(3.5, 0.5, 8, 5));
            p.setBrush(QColor(0xd8, 0xdc, 0xe2));
            p.drawRect(QRectF(4, 9, 8, 5.5));
            p.setPen(Pen(kInk, 1.2));
            p.drawLine(QPointF(9.5, 1.8), QPointF(9.5, 4.2));
            break;
        }
        case ID_FILE_PRINT: {  // a printer with a page
            Page(p, QRectF(4, 0.5, 8, 6), false);
            p.setPen(Pen(kInk));
            p.setBrush(QColor(0xd8, 0xdc, 0xe2));
            p.drawRoundedRect(QRectF(0.5, 5.5, 15, 6.5), 1.2, 1.2);
            p.setBrush(kPaper);
            // Drawn after the body, so that the printed sheet hangs out over its lower edge.
            p.drawRect(QRectF(3.5, 10, 9, 4.5));
            p.setPen(Pen(kBlue, 1.2));
            // The round cap of the pen turns this point into a dot 1.2 wide.
            p.drawPoint(QPointF(13, 7.5));
            break;
        }
        case ID_ROTATE_90:
            Page(p, QRectF(5, 4, 6.5, 8.5));
            // A negative sweep runs clockwise: from 150 degrees at the upper left over the top to
            // 50 at the upper right. The opposite rotation below sweeps from 30 to 130.
            ArcArrow(p, QPointF(8, 7.5), 6.4, 150, -100);
            break;
        case ID_ROTATE_180:
            Page(p, QRectF(5, 4, 6.5, 8.5));
            ArcArrow(p, QPointF(8, 7.5), 6.4, 170, -180);
            break;
        case ID_ROTATE_MINUS_90:
            Page(p, QRectF(5, 4, 6.5, 8.5));
            ArcArrow(p, QPointF(8, 7.5), 6.4, 30, 100);
            break;
        case ID_ZOOM_IN: Magnifier(p, true); break;
        case ID_ZOOM_OUT: Magnifier(p, false); break;
        case ID_ZOOM_FIT: {  // a page inside the four corners of a window
            Page(p, QRectF(4.5, 3, 7, 9));
            p.setPen(Pen(kBlue, 1.4));
            p.setBrush(Qt::NoBrush);
            // The four edges of the window and the arm length k of its corner marks; the first
            // mark runs from (1, 4) through (1, 0.8) to (4.2, 0.8).
            const qreal l = 1, t = 0.8, r = 15, b = 14.2, k = 3.2;
            p.drawPolyline(QPolygonF({QPointF(l, t + k), QPointF(l, t), QPointF(l + k, t)}));
            p.drawPolyline(QPolygonF({QPointF(r - k, t), QPointF(r, t), QPointF(r, t + k)}));
            p.drawPolyline(QPolygonF({QPointF(l, b - k), QPointF(l, b), QPointF(l + k, b)}));
            p.drawPolyline(QPolygonF({QPointF(r - k, b), QPointF(r, b), QPointF(r, b - k)}));
            break;
        }
        case ID_SEND_IMAGE: {  // a page going to the right
            Page(p, QRectF(0.5, 1, 8, 11));
            p.setPen(Qt::NoPen);
            p.setBrush(kBlue);
            p.drawPolygon(QPolygonF({QPointF(7, 8), QPointF(11, 8), QPointF(11, 5), QPointF(15.5, 10),
                                     QPointF(11, 15), QPointF(11, 12), QPointF(7, 12)}));
            break;
        }
        // An unknown command draws nothing, so its icon is fully transparent.
        default: break;
    }
}

void DrawProgramIcon(QPainter& p) {  // 32 x 32: a scanner lid lifted over a page
    p.setPen(Pen(kInk, 1.5));
    p.setBrush(QColor(0x3a, 0x46, 0x58));
    p.drawRoundedRect(QRectF(2, 16, 28, 13), 3, 3);
    p.setBrush(kGlass);
    p.drawRect(QRectF(5, 18.5, 22, 4));
    p.setPen(Pen(kBlue.lighter(150), 2));
    p.drawLine(QPointF(6, 25.5), QPointF(12, 25.5));
    // Drawn last: the page ends at 19 and covers the body's upper edge at 16 and a strip of the
    // glass.
    Page(p, QRectF(9, 2, 14, 17), true);
}

void DrawDocumentIcon(QPainter& p) {  // 32 x 32: a scanned page
    Page(p, QRectF(6, 2, 20, 28), true);
    p.setPen(Pen(kBlue, 2));
    // Lies over part of the grey text line at 25.5, which shows again to its right.
    p.drawLine(QPointF(9, 26), QPointF(19, 26));
}

}  // namespace

QIcon Icon(unsigned id) {
    if (id == res::IDR_MAINFRAME) return MakeIcon(DrawProgramIcon, QSizeF(32, 32));
    if (id == res::IDR_KESTRATYPE) return MakeIcon(DrawDocumentIcon, QSizeF(32, 32));
    // Other identifiers give a null icon.
    return QIcon();
}

QIcon ButtonIcon(unsigned command) {
    // The command is captured by value because the drawing runs later, whenever Qt asks for the
    // picture.
    return MakeIcon([command](QPainter& p) { DrawButton(p, command); });
}

QCursor Cursor(unsigned id, qreal ratio) {
    if (id != res::IDC_HAND) return QCursor();
    // An open hand on a 32 x 32 grid, about as large as the arrow, held by its
    // centre. The window system takes a cursor's pixels and hot spot as they
    // are, so both are in device pixels: drawn at the screen's ratio, not
    // scaled by it.
    ratio = std::max<qreal>(ratio, 1);
    // At a ratio of 1.5 the pixmap is 48 pixels wide and the hot spot lies at (24, 24). Ratios
    // below 1 were raised to 1 above.
    const int side = qRound(32 * ratio);
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(ratio, ratio);
    p.translate(1.4, 1);  // the hand's outline centred on (16, 16)
    QPainterPath hand;
    // The fingers and thumb overlap the palm: filled as one, without holes there.
    hand.setFillRule(Qt::WindingFill);
    hand.addRoundedRect(QRectF(9, 13, 14, 13), 5, 5);
    const qreal fingers[4][2] = {{9.5, 7}, {13, 4}, {16.5, 4.5}, {20, 7}};
    // The fingers are 3.2 wide at steps of 3.5, which leaves a narrow gap between them. Each is 14
    // long and ends between 18 and 21, well inside the palm that begins at 13.
    for (const auto& f : fingers) hand.addRoundedRect(QRectF(f[0], f[1], 3.2, 14), 1.6, 1.6);
    QPainterPath thumb;
    thumb.addRoundedRect(QRectF(0, 0, 3.4, 10), 1.7, 1.7);
    QTransform t;
    t.translate(6, 14);
    // Turns the thumb about its upper left corner, so that it leans outwards and its lower end
    // runs into the palm.
    t.rotate(-35);
    hand.addPath(t.map(thumb));
    // Merges the overlapping shapes into one outline; otherwise the pen would also draw the finger
    // and thumb edges inside the palm.
    hand = hand.simplified();
    p.setPen(QPen(Qt::black, 1.2));
    p.setBrush(Qt::white);
    p.drawPath(hand);
    // The painter has to finish before the pixmap is handed to the cursor.
    p.end();
    return QCursor(pixmap, side / 2, side / 2);
}

}  // namespace kivrel
