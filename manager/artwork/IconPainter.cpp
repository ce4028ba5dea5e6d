/*
 * Draws the program's icons in code. Each symbol is a function that paints on a 16 x 16 grid, and
 * Symbols pairs it with a name. Render finds the name, scales a painter to the requested size and
 * runs the function on a transparent image. The product icon is drawn the same way outside the
 * table, while the flag banner works in pixels of its own size. The Draw functions build on the
 * shared palette, the round-capped pen from Line, and helpers such as Disc, Cross and Padlock.
 */
#include "manager/artwork/IconPainter.h"

#include <QPainter>
#include <QPainterPath>
#include <QtMath>

#include <stdexcept>

namespace {

// The palette shared by the symbols; darker and lighter variants of these colours give the
// outlines.
const QColor Green(46, 157, 58);
const QColor Red(200, 49, 43);
const QColor Amber(242, 183, 5);
const QColor Blue(14, 67, 117);
const QColor Sky(72, 136, 199);
const QColor Steel(96, 108, 118);
const QColor Gold(214, 168, 54);
const QColor Paper(250, 250, 250);

// Round caps and joins on every stroke drawn with this pen, at whatever scale Render sets.
QPen Line(const QColor& color, double width)
{
    return QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

void Disc(QPainter& p, const QColor& color)
{
    // The 14-unit disc sits one unit inside each edge of the grid, outlined in the fill colour
    // darkened by factor 130.
    p.setPen(Line(color.darker(130), 0.8));
    p.setBrush(color);
    p.drawEllipse(QRectF(1, 1, 14, 14));
}

void Check(QPainter& p)
{
    p.setPen(Line(Qt::white, 2.0));
    p.setBrush(Qt::NoBrush);
    // Leaves no brush set, so a shape drawn after it in the same symbol must set its own.
    p.drawPolyline(QPolygonF({QPointF(4.5, 8.3), QPointF(7, 10.8), QPointF(11.5, 5.5)}));
}

// Draws both diagonals of box; the brush is left as it was, which lines do not use.
void Cross(QPainter& p, const QRectF& box, const QColor& color, double width)
{
    p.setPen(Line(color, width));
    p.drawLine(box.topLeft(), box.bottomRight());
    p.drawLine(box.topRight(), box.bottomLeft());
}

void QuestionMark(QPainter& p, const QColor& color)
{
    p.setPen(Line(color, 1.8));
    p.setBrush(Qt::NoBrush);
    QPainterPath hook;
    // The hook runs from the left of the top curve down to the stem's end at (8, 9.8); the dot
    // sits 2.4 units below it, at the same x.
    hook.moveTo(5.6, 6.2);
    hook.cubicTo(5.6, 3.6, 10.4, 3.6, 10.4, 6.0);
    hook.cubicTo(10.4, 7.8, 8.0, 7.9, 8.0, 9.8);
    p.drawPath(hook);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(QPointF(8.0, 12.2), 1.1, 1.1);
}

void Padlock(QPainter& p, bool closed)
{
    p.setBrush(Qt::NoBrush);
    p.setPen(Line(Steel, 1.6));
    QPainterPath shackle;
    // The closed arc's box (5, 2, 6, 7) is centred at y 5.5, so the arc starts where the left leg
    // ends, goes over the top and ends at x 11. The open shackle is moved 4 units right and 1 up,
    // and its right leg stops at y 6, above the body.
    if (closed) {
        shackle.moveTo(5, 8);
        shackle.lineTo(5, 5.5);
        shackle.arcTo(QRectF(5, 2, 6, 7), 180, -180);
        shackle.lineTo(11, 8);
    } else {
        shackle.moveTo(9, 8);
        shackle.lineTo(9, 4.5);
        shackle.arcTo(QRectF(9, 1, 6, 7), 180, -180);
        shackle.lineTo(15, 6);
    }
    p.drawPath(shackle);
    p.setPen(Line(Gold.darker(140), 0.8));
    p.setBrush(Gold);
    // When open the body moves from x 3 to 1.5, and the keyhole at x 8 or 6.5 stays five units in,
    // at its centre.
    p.drawRoundedRect(QRectF(closed ? 3 : 1.5, 7.5, 10, 7.5), 1.2, 1.2);
    p.setPen(Line(Gold.darker(180), 1.2));
    const double x = closed ? 8 : 6.5;
    p.drawLine(QPointF(x, 10), QPointF(x, 12.5));
}

void CardShape(QPainter& p, const QRectF& box)
{
    p.setPen(Line(Blue, 0.8));
    p.setBrush(QColor(214, 230, 246));
    p.drawRoundedRect(box, 1.3, 1.3);
    p.setPen(Line(Gold.darker(150), 0.5));
    p.setBrush(Gold);
    p.drawRoundedRect(QRectF(box.left() + 2, box.top() + 2.6, 3.6, 3), 0.6, 0.6);
    p.setPen(Line(Blue.lighter(150), 0.8));
    p.drawLine(QPointF(box.left() + 2, box.bottom() - 2.2), QPointF(box.right() - 2, box.bottom() - 2.2));
}

void KeyShape(QPainter& p, const QPointF& at, double angle, const QColor& color)
{
    // save and restore keep the translation and rotation to this key, so angle turns it about the
    // centre of its bow.
    p.save();
    p.translate(at);
    p.rotate(angle);
    p.setPen(Line(color.darker(150), 0.8));
    p.setBrush(color);
    // Bow of radius 3.5; the shaft starts at 3.2, just inside the bow, and runs to 10, with teeth
    // hanging at 8 and 10.
    p.drawEllipse(QRectF(-3.5, -3.5, 7, 7));
    p.setBrush(Paper);
    p.drawEllipse(QRectF(-1.6, -1.6, 2.4, 2.4));
    p.setPen(Line(color.darker(150), 1.8));
    p.drawLine(QPointF(3.2, 0), QPointF(10, 0));
    p.drawLine(QPointF(8, 0), QPointF(8, 2.4));
    p.drawLine(QPointF(10, 0), QPointF(10, 2.0));
    p.restore();
}

void Shield(QPainter& p, const QColor& color, bool high)
{
    QPainterPath shield;
    shield.moveTo(8, 1);
    shield.lineTo(14, 3);
    shield.cubicTo(14, 9, 11.5, 12.5, 8, 15);
    shield.cubicTo(4.5, 12.5, 2, 9, 2, 3);
    shield.closeSubpath();
    p.setPen(Line(color.darker(140), 0.9));
    p.setBrush(color);
    p.drawPath(shield);
    // The high shield shows the white check; the low one shows an exclamation mark made of a
    // stroke and a dot.
    if (high) {
        Check(p);
    } else {
        p.setPen(Line(Qt::white, 1.8));
        p.drawLine(QPointF(8, 4.5), QPointF(8, 9));
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(8, 11.6), 1.0, 1.0);
    }
}

void DrawOk(QPainter& p)
{
    Disc(p, Green);
    Check(p);
}

void DrawNok(QPainter& p)
{
    Disc(p, Red);
    Cross(p, QRectF(5.2, 5.2, 5.6, 5.6), Qt::white, 1.9);
}

void DrawWarning(QPainter& p)
{
    p.setPen(Line(Amber.darker(160), 0.9));
    p.setBrush(Amber);
    p.drawPolygon(QPolygonF({QPointF(8, 1.2), QPointF(15.2, 14.4), QPointF(0.8, 14.4)}));
    p.setPen(Line(QColor(40, 40, 40), 1.8));
    p.drawLine(QPointF(8, 5.5), QPointF(8, 9.6));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(40, 40, 40));
    p.drawEllipse(QPointF(8, 12.1), 1.0, 1.0);
}

void DrawPassword(QPainter& p)
{
    p.setPen(Line(Steel, 0.9));
    p.setBrush(Paper);
    p.drawRoundedRect(QRectF(0.8, 4, 14.4, 8), 1.6, 1.6);
    p.setPen(Qt::NoPen);
    p.setBrush(Blue);
    // Four dots 2.9 units apart, from x 3.6 to 12.3, nearly centred in the box from 0.8 to 15.2.
    for (int i = 0; i < 4; ++i)
        p.drawEllipse(QPointF(3.6 + i * 2.9, 8), 1.1, 1.1);
}

void DrawSave(QPainter& p)
{
    p.setPen(Line(Blue.darker(130), 0.9));
    p.setBrush(Sky);
    QPainterPath body;
    body.moveTo(1.5, 1.5);
    body.lineTo(12.5, 1.5);
    body.lineTo(14.5, 3.5);
    body.lineTo(14.5, 14.5);
    body.lineTo(1.5, 14.5);
    body.closeSubpath();
    p.drawPath(body);
    p.setBrush(Paper);
    p.drawRect(QRectF(4, 1.5, 7.5, 4.5));
    p.setBrush(QColor(230, 236, 242));
    p.drawRect(QRectF(3.5, 9, 9, 5.5));
    p.setPen(Line(Steel, 0.8));
    p.drawLine(QPointF(5, 11), QPointF(11, 11));
    p.drawLine(QPointF(5, 12.8), QPointF(11, 12.8));
}

void DrawImport(QPainter& p)
{
    p.setPen(Line(Steel, 1.4));
    p.setBrush(Qt::NoBrush);
    p.drawPolyline(QPolygonF({QPointF(1.5, 9.5), QPointF(1.5, 14.5), QPointF(14.5, 14.5), QPointF(14.5, 9.5)}));
    p.setPen(Line(Green.darker(110), 1.9));
    p.drawLine(QPointF(8, 1.5), QPointF(8, 10.5));
    p.drawPolyline(QPolygonF({QPointF(4.6, 7.3), QPointF(8, 10.8), QPointF(11.4, 7.3)}));
}

void DrawDelete(QPainter& p)
{
    p.setPen(Line(Red.darker(130), 0.9));
    p.setBrush(QColor(236, 112, 99));
    p.drawRoundedRect(QRectF(3.5, 4.5, 9, 10.5), 1, 1);
    p.setBrush(Red);
    p.drawRoundedRect(QRectF(2, 2.5, 12, 2.2), 0.8, 0.8);
    p.drawRect(QRectF(6.2, 1, 3.6, 1.5));
    p.setPen(Line(Qt::white, 0.9));
    for (double x : {6.0, 8.0, 10.0})
        p.drawLine(QPointF(x, 6.5), QPointF(x, 13));
}

void DrawZoom(QPainter& p)
{
    p.setPen(Line(Steel, 1.6));
    p.setBrush(QColor(220, 236, 250));
    p.drawEllipse(QRectF(1.5, 1.5, 9, 9));
    p.setPen(Line(QColor(60, 60, 60), 2.6));
    p.drawLine(QPointF(9.4, 9.4), QPointF(14.2, 14.2));
}

void DrawCard(QPainter& p)
{
    CardShape(p, QRectF(0.8, 3, 14.4, 10));
}

void DrawCardNok(QPainter& p)
{
    // A smaller card leaves the bottom-right corner to the red badge, which spans 8.6 to 15.6 on
    // both axes.
    CardShape(p, QRectF(0.8, 2, 13.4, 9.5));
    p.setPen(Line(Red.darker(130), 0.6));
    p.setBrush(Red);
    p.drawEllipse(QRectF(8.6, 8.6, 7, 7));
    Cross(p, QRectF(10.6, 10.6, 3, 3), Qt::white, 1.2);
}

void DrawKey(QPainter& p)
{
    KeyShape(p, QPointF(4.2, 8), 0, Gold);
}

void DrawKeys(QPainter& p)
{
    KeyShape(p, QPointF(4.0, 5.0), 20, Gold);
    // Two keys turned opposite ways, the lower one in grey.
    KeyShape(p, QPointF(4.0, 11.0), -15, QColor(170, 178, 186));
}

void DrawHelp(QPainter& p)
{
    Disc(p, Sky);
    QuestionMark(p, Qt::white);
}

void DrawEdit(QPainter& p)
{
    p.save();
    p.translate(8, 8);
    // The pencil is drawn along the x axis around the grid centre, then turned 45 degrees
    // counter-clockwise on screen, so its tip points to the lower left.
    p.rotate(-45);
    p.setPen(Line(QColor(120, 80, 20), 0.8));
    p.setBrush(Amber);
    p.drawRect(QRectF(-5.5, -1.8, 9, 3.6));
    p.setBrush(QColor(236, 112, 99));
    p.drawRect(QRectF(3.5, -1.8, 2.2, 3.6));
    p.setBrush(QColor(240, 214, 170));
    p.drawPolygon(QPolygonF({QPointF(-5.5, -1.8), QPointF(-8.2, 0), QPointF(-5.5, 1.8)}));
    p.restore();
}

void DrawRefresh(QPainter& p)
{
    p.setPen(Line(Green.darker(110), 1.8));
    p.setBrush(Qt::NoBrush);
    // drawArc counts in sixteenths of a degree: the arc starts at 60 degrees and sweeps 270,
    // leaving the gap on the right and upper right where the arrowhead sits.
    p.drawArc(QRectF(2.5, 2.5, 11, 11), 60 * 16, 270 * 16);
    p.setPen(Qt::NoPen);
    p.setBrush(Green.darker(110));
    p.drawPolygon(QPolygonF({QPointF(9.2, 0.6), QPointF(13.6, 3.4), QPointF(9.0, 5.8)}));
}

void DrawConfiguration(QPainter& p)
{
    QPainterPath gear;
    const QPointF c(8, 8);
    // Sixteen points every 22.5 degrees, alternating radius 7.2 and 5.4, make eight teeth.
    for (int i = 0; i < 16; ++i) {
        const double a = qDegreesToRadians(i * 22.5);
        const double r = (i % 2 == 0) ? 7.2 : 5.4;
        const QPointF point(c.x() + r * qCos(a), c.y() + r * qSin(a));
        if (i == 0)
            gear.moveTo(point);
        else
            gear.lineTo(point);
    }
    gear.closeSubpath();
    gear.addEllipse(c, 2.2, 2.2);
    // Odd-even filling turns the circle added to the same path into a hole.
    gear.setFillRule(Qt::OddEvenFill);
    p.setPen(Line(Steel.darker(130), 0.7));
    p.setBrush(QColor(150, 160, 170));
    p.drawPath(gear);
}

void DrawEmptyPicture(QPainter& p)
{
    p.setPen(Line(QColor(150, 150, 150), 0.6));
    p.setBrush(QColor(238, 238, 238));
    p.drawRect(QRectF(1.5, 0.8, 13, 14.4));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(178, 178, 178));
    p.drawEllipse(QRectF(5.6, 3, 4.8, 5));
    QPainterPath shoulders;
    shoulders.moveTo(3, 15.2);
    shoulders.cubicTo(3, 10, 13, 10, 13, 15.2);
    shoulders.closeSubpath();
    p.drawPath(shoulders);
    // The cross's alpha of 170 lets the silhouette show through it.
    Cross(p, QRectF(3, 2.2, 10, 11.6), QColor(200, 49, 43, 170), 0.9);
}

} // namespace

const std::vector<IconPainter::Symbol>& IconPainter::Symbols()
{
    // Built on the first call and kept for later calls. The lambdas fix the arguments of Padlock
    // and Shield for their entries.
    static const std::vector<Symbol> symbols = {
        {QStringLiteral("Ok"), DrawOk},
        {QStringLiteral("Nok"), DrawNok},
        {QStringLiteral("Warning"), DrawWarning},
        {QStringLiteral("Lock"), [](QPainter& p) { Padlock(p, true); }},
        {QStringLiteral("Unlock"), [](QPainter& p) { Padlock(p, false); }},
        {QStringLiteral("Password"), DrawPassword},
        {QStringLiteral("Save"), DrawSave},
        {QStringLiteral("Import"), DrawImport},
        {QStringLiteral("Delete"), DrawDelete},
        {QStringLiteral("Zoom"), DrawZoom},
        {QStringLiteral("Card"), DrawCard},
        {QStringLiteral("CardNok"), DrawCardNok},
        {QStringLiteral("Key"), DrawKey},
        {QStringLiteral("Keys"), DrawKeys},
        {QStringLiteral("Help"), DrawHelp},
        {QStringLiteral("Edit"), DrawEdit},
        {QStringLiteral("Refresh"), DrawRefresh},
        {QStringLiteral("Configuration"), DrawConfiguration},
        {QStringLiteral("SecurityHigh"), [](QPainter& p) { Shield(p, Green, true); }},
        {QStringLiteral("SecurityLow"), [](QPainter& p) { Shield(p, QColor(226, 120, 36), false); }},
        {QStringLiteral("EmptyPicture"), DrawEmptyPicture},
    };
    return symbols;
}

QImage IconPainter::Render(const QString& name, int width, int height)
{
    // Linear search by exact, case-sensitive name; an unknown name throws std::invalid_argument.
    for (const Symbol& symbol : Symbols()) {
        if (symbol.name != name)
            continue;
        QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        // One grid unit becomes width / 16 pixels across and height / 16 down: 16 gives 1, 32
        // gives 2, and unequal sizes stretch the symbol.
        painter.scale(width / 16.0, height / 16.0);
        symbol.draw(painter);
        // Ending the painter before returning finishes all painting on the image.
        painter.end();
        return image;
    }
    throw std::invalid_argument("no symbol " + name.toStdString());
}

QImage IconPainter::ProductIcon(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // At 63 x 63, as ArtworkMain asks for, each grid unit is 3.9375 pixels.
    p.scale(width / 16.0, height / 16.0);
    // The gradient runs top to bottom in grid units, from a lighter blue down to Blue.
    QLinearGradient tile(0, 0, 0, 16);
    tile.setColorAt(0, Blue.lighter(135));
    tile.setColorAt(1, Blue);
    p.setPen(Qt::NoPen);
    p.setBrush(tile);
    p.drawRoundedRect(QRectF(0.3, 0.3, 15.4, 15.4), 3.2, 3.2);
    p.setPen(Line(Qt::white, 0.7));
    p.setBrush(QColor(255, 255, 255, 40));
    p.drawRoundedRect(QRectF(2.4, 4.2, 11.2, 7.6), 1.2, 1.2);
    p.setPen(Line(Gold.darker(140), 0.35));
    p.setBrush(Gold);
    p.drawRoundedRect(QRectF(4, 6, 3.2, 2.6), 0.5, 0.5);
    p.setPen(Line(Qt::white, 0.6));
    p.drawLine(QPointF(8.6, 6.6), QPointF(12, 6.6));
    p.drawLine(QPointF(8.6, 8.2), QPointF(11, 8.2));
    p.drawLine(QPointF(4, 10.2), QPointF(12, 10.2));
    p.end();
    return image;
}

QImage IconPainter::FlagBanner(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(0, 51, 153));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Geometry comes from the height alone. For 427 x 111 the star ring is centred at (83.25,
    // 55.5) with radius 37, and each star's outer points lie about 6.17 from its centre, its inner
    // ones 0.4 of that.
    const QPointF centre(height * 0.75, height / 2.0);
    const double ring = height / 3.0;
    const double outer = height / 18.0;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 204, 0));
    // Twelve stars 30 degrees apart, the first at the top because the angles start at -90.
    for (int star = 0; star < 12; ++star) {
        const double a = qDegreesToRadians(star * 30.0 - 90.0);
        const QPointF at(centre.x() + ring * qCos(a), centre.y() + ring * qSin(a));
        QPolygonF points;
        // Ten points 36 degrees apart alternate between the outer and inner radius, making a
        // five-pointed star with one point upward.
        for (int k = 0; k < 10; ++k) {
            const double r = (k % 2 == 0) ? outer : outer * 0.4;
            const double b = qDegreesToRadians(k * 36.0 - 90.0);
            points << QPointF(at.x() + r * qCos(b), at.y() + r * qSin(b));
        }
        p.drawPolygon(points);
    }
    // The fade starts 1.6 heights from the left, 177.6 pixels for a height of 111 and past the
    // star ring's right edge near 126, and lightens toward the right.
    QLinearGradient fade(height * 1.6, 0, width, 0);
    fade.setColorAt(0, QColor(0, 51, 153, 0));
    fade.setColorAt(1, QColor(255, 255, 255, 70));
    p.setBrush(fade);
    p.drawRect(QRectF(height * 1.6, 0, width, height));
    p.end();
    return image;
}
