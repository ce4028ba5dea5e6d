#pragma once

#include <QColor>
#include <QWidget>

// An animated busy spinner: eight capsules 30 degrees apart, the leading one
// opaque and the others fading, turning by one step per timer tick.
class QSpinner : public QWidget {
    Q_OBJECT
    Q_PROPERTY(int delay READ animationDelay WRITE setAnimationDelay)
    Q_PROPERTY(bool displayedWhenStopped READ isDisplayedWhenStopped WRITE setDisplayedWhenStopped)
    Q_PROPERTY(QColor color READ color WRITE setColor)

public:
    // The capsule shape for a widget of a given size, in the painter's
    // coordinates after it is moved to the centre and rotated.
    struct Geometry {
        int side = 0;
        double outerRadius = 0;
        double innerRadius = 0;
        int capsuleLength = 0;
        int capsuleWidth = 0;
        int cornerRadius = 0;
        QRect capsule;
    };
    static Geometry Measure(int width, int height);

    explicit QSpinner(QWidget* parent = nullptr);

    int animationDelay() const { return delay; }
    bool isAnimated() const { return timerId != -1; }
    bool isDisplayedWhenStopped() const { return displayedWhenStopped; }
    const QColor& color() const { return capsuleColor; }
    // Rotation of the leading capsule in degrees (0 to 330).
    int angle() const { return currentAngle; }

    QSize sizeHint() const override;
    int heightForWidth(int width) const override;

public slots:
    void startAnimation();
    void stopAnimation();
    void setAnimationDelay(int delay);
    void setDisplayedWhenStopped(bool state);
    void setColor(const QColor& color);

protected:
    void timerEvent(QTimerEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    int currentAngle = 0;
    int timerId = -1;
    int delay = 75;
    bool displayedWhenStopped = false;
    QColor capsuleColor = Qt::black;
};
