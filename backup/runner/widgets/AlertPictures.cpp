/*
 * Paints the alert pictures at run time with QPainter instead of loading image files. AlertPicture
 * clears a pixmap and hands an antialiased painter to the draw function for the kind asked for.
 * The shapes use fixed coordinates on a 32 x 32 square, so changing kAlertPictureSize alone would
 * not scale them. Each draw function sets the pens and brushes it needs before painting.
 */
#include "backup/runner/widgets/AlertPictures.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

namespace {

const QColor kOutline(60, 60, 60);

// Leaves its own pen and brush on the painter, so callers set theirs before drawing the symbol on
// top. The box runs from 2.5 to 29.5, which centres the disc on 16.
void drawDisc(QPainter& p, const QColor& fill)
{
    p.setPen(QPen(fill.darker(140), 1.5));
    p.setBrush(fill);
    p.drawEllipse(QRectF(2.5, 2.5, 27, 27));
}

void drawStart(QPainter& p)
{
    drawDisc(p, QColor(46, 160, 67));
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    // The corners average to (16, 16), the disc's centre: (12 + 24 + 12) / 3 across.
    p.drawPolygon(QPolygonF({QPointF(12, 9), QPointF(24, 16), QPointF(12, 23)}));
}

void drawFinish(QPainter& p)
{
    drawDisc(p, QColor(40, 110, 200));
    p.setPen(QPen(Qt::white, 3.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPolyline(QPolygonF({QPointF(9, 16.5), QPointF(14, 21.5), QPointF(23, 11)}));
}

void drawError(QPainter& p)
{
    drawDisc(p, QColor(210, 45, 45));
    p.setPen(QPen(Qt::white, 3.5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(11, 11), QPointF(21, 21));
    p.drawLine(QPointF(21, 11), QPointF(11, 21));
}

void drawWarning(QPainter& p)
{
    p.setPen(QPen(QColor(150, 110, 0), 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(QColor(250, 200, 40));
    p.drawPolygon(QPolygonF({QPointF(16, 3), QPointF(30, 28.5), QPointF(2, 28.5)}));
    p.setPen(QPen(Qt::black, 3, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(16, 11), QPointF(16, 19.5));
    // The round cap makes this single point a dot 3 wide.
    p.drawPoint(QPointF(16, 24.5));
}

void drawPage(QPainter& p)
{
    QPainterPath page;
    page.moveTo(7.5, 2.5);
    page.lineTo(19.5, 2.5);
    page.lineTo(25.5, 8.5);
    page.lineTo(25.5, 29.5);
    page.lineTo(7.5, 29.5);
    page.closeSubpath();
    p.setPen(QPen(kOutline, 1));
    p.setBrush(Qt::white);
    p.drawPath(page);
    p.setBrush(QColor(220, 220, 220));
    // The folded corner fills the triangle that the page outline cuts off.
    p.drawPolygon(QPolygonF({QPointF(19.5, 2.5), QPointF(19.5, 8.5), QPointF(25.5, 8.5)}));
    p.setPen(QPen(QColor(120, 140, 170), 1));
    // Five lines, at y = 13.5, 16.5, 19.5, 22.5 and 25.5.
    for (int y = 13; y <= 25; y += 3) p.drawLine(QPointF(10.5, y + 0.5), QPointF(22.5, y + 0.5));
}

void drawFolder(QPainter& p)
{
    p.setPen(QPen(QColor(150, 110, 20), 1));
    p.setBrush(QColor(230, 180, 60));
    QPainterPath back;
    back.moveTo(2.5, 7.5);
    back.lineTo(12.5, 7.5);
    back.lineTo(15.5, 10.5);
    back.lineTo(29.5, 10.5);
    back.lineTo(29.5, 26.5);
    back.lineTo(2.5, 26.5);
    back.closeSubpath();
    p.drawPath(back);
    p.setBrush(QColor(250, 210, 90));
    // The front covers the back from 13.5 down, so only the tab and a strip above stay visible.
    p.drawRect(QRectF(2.5, 13.5, 27, 13));
}

void drawDiskSpan(QPainter& p)
{
    // A disk with a full red gauge.
    p.setPen(QPen(kOutline, 1));
    p.setBrush(QColor(70, 80, 100));
    p.drawRoundedRect(QRectF(3.5, 3.5, 25, 25), 2, 2);
    p.setBrush(QColor(200, 205, 215));
    p.drawRect(QRectF(9.5, 3.5, 13, 8));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(7.5, 15.5, 17, 11));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(210, 45, 45));
    p.drawRect(QRectF(9, 20, 14, 5));
}

}  // namespace

QPixmap AlertPicture(TAlertKind kind)
{
    if (kind > kLastAlertKind) return {};
    QPixmap picture(kAlertPictureSize, kAlertPictureSize);
    // A new pixmap's contents are undefined until filled.
    picture.fill(Qt::transparent);
    // Declared after the pixmap, so it is destroyed before the device it paints on.
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    switch (kind) {
    case akStart: drawStart(p); break;
    case akFile: drawPage(p); break;
    case akFolder: drawFolder(p); break;
    case akDiskSpan: drawDiskSpan(p); break;
    case akFinish: drawFinish(p); break;
    case akError: drawError(p); break;
    case akWarning: drawWarning(p); break;
    }
    return picture;
}
