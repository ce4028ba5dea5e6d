/*
 * Draws a busy indicator of eight rounded capsules around the widget's centre, each fainter than
 * the one before it. startAnimation starts a coarse timer. Each tick moves the shared angle on by
 * 30 degrees and asks for a repaint. paintEvent measures the capsule for the current size with
 * Measure and draws it eight times, each copy rotated back a further 30 degrees. Stopping kills
 * the timer and repaints, which hides the spinner unless displayedWhenStopped is set.
 */
#include "manager/widgets/QSpinner.h"

#include <QPainter>
#include <QTimerEvent>

#include <algorithm>

QSpinner::Geometry QSpinner::Measure(int width, int height)
{
    Geometry g;
    g.side = std::min(width, height);
    // Using (side - 1) / 2 keeps the capsules inside the pixel grid: a 20x20 widget gives an
    // outerRadius of 9.5 and an innerRadius of 3.61.
    g.outerRadius = (g.side - 1) * 0.5;
    g.innerRadius = g.outerRadius * 0.38;
    g.capsuleLength = static_cast<int>(g.outerRadius) - static_cast<int>(g.innerRadius);
    // Small spinners get thicker capsules. At 20x20 the length is 9 - 3 = 6, so the width is
    // int(2.1) = 2 and the corner radius is 1. The rect starts at (-1, -9) and is int(4.8) = 4
    // high.
    const double factor = g.side <= 32 ? 0.35 : 0.23;
    g.capsuleWidth = static_cast<int>(g.capsuleLength * factor);
    g.cornerRadius = g.capsuleWidth / 2;
    g.capsule = QRect(static_cast<int>(-g.capsuleWidth * 0.5), -static_cast<int>(g.outerRadius), g.capsuleWidth,
                      static_cast<int>(g.capsuleLength * 0.8));
    return g;
}

QSpinner::QSpinner(QWidget* parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFocusPolicy(Qt::NoFocus);
}

QSize QSpinner::sizeHint() const
{
    return QSize(20, 20);
}

int QSpinner::heightForWidth(int width) const
{
    return width;
}

void QSpinner::startAnimation()
{
    currentAngle = 0;
    // A timer is created only when none runs, so a repeated call resets the angle without stacking
    // a second timer.
    if (timerId == -1)
        timerId = startTimer(delay, Qt::CoarseTimer);
}

void QSpinner::stopAnimation()
{
    if (timerId != -1)
        killTimer(timerId);
    timerId = -1;
    update();
}

void QSpinner::setAnimationDelay(int value)
{
    delay = value;
    // A running timer is replaced so that the new delay takes effect at once.
    if (timerId != -1) {
        killTimer(timerId);
        timerId = startTimer(delay, Qt::CoarseTimer);
    }
}

void QSpinner::setDisplayedWhenStopped(bool state)
{
    displayedWhenStopped = state;
    update();
}

void QSpinner::setColor(const QColor& value)
{
    capsuleColor = value;
    update();
}

void QSpinner::timerEvent(QTimerEvent*)
{
    currentAngle = (currentAngle + 30) % 360;
    update();
}

void QSpinner::paintEvent(QPaintEvent*)
{
    if (!isAnimated() && !displayedWhenStopped)
        return;

    const int w = width();
    const int h = height();
    const Geometry g = Measure(w, h);

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < 8; ++i) {
        QColor color = capsuleColor;
        // Alpha falls by 1/12 per step, so the last capsule (i = 7) still keeps about 0.42.
        color.setAlphaF(static_cast<float>(1.0 - i / 12.0));
        painter.setBrush(QBrush(color, Qt::SolidPattern));
        painter.save();
        painter.translate((w - 1) / 2, (h - 1) / 2);
        painter.rotate(currentAngle - 30.0 * i);
        painter.drawRoundedRect(g.capsule, g.cornerRadius, g.cornerRadius, Qt::AbsoluteSize);
        painter.restore();
    }
}
