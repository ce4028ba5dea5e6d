/*
 * Builds a hidden box with a help icon at least 32 pixels square and a label whose font is two
 * points larger than the default; the text property reads and writes that label.
 */
#include "manager/widgets/QInfoBox.h"

#include <QGridLayout>
#include <QLabel>
#include <QPixmap>

QInfoBox::QInfoBox(QWidget* parent) : QWidget(parent)
{
    setFocusPolicy(Qt::NoFocus);
    hide();
    icon = new QLabel(this);
    icon->setMinimumSize(32, 32);
    icon->setFrameShape(QFrame::NoFrame);
    icon->setPixmap(QPixmap(QStringLiteral(":/Holmbrook/Images/Help_32.png")));
    // The pixmap is scaled to the icon label's size rather than shown at its own.
    icon->setScaledContents(true);
    label = new QLabel(this);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() + 2.0);
    label->setFont(font);
    auto* layout = new QGridLayout(this);
    layout->setAlignment(Qt::AlignCenter);
    layout->setVerticalSpacing(5);
    layout->setHorizontalSpacing(10);
    layout->addWidget(icon, 0, 0);
    layout->addWidget(label, 0, 1);
}

QString QInfoBox::text() const
{
    return label->text();
}

void QInfoBox::setText(const QString& text)
{
    label->setText(text);
}
