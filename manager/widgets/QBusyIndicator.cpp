/*
 * Shows a spinner and a label side by side. The spinner's animation is the one busy flag, and the
 * widget's visibility follows it.
 */
#include "manager/widgets/QBusyIndicator.h"

#include "manager/widgets/QSpinner.h"

#include <QGridLayout>
#include <QLabel>

QBusyIndicator::QBusyIndicator(QWidget* parent) : QWidget(parent)
{
    setFocusPolicy(Qt::NoFocus);
    hide();
    spin = new QSpinner(this);
    label = new QLabel(this);
    auto* layout = new QGridLayout(this);
    layout->setAlignment(Qt::AlignVCenter);
    layout->setHorizontalSpacing(5);
    layout->addWidget(spin, 0, 0);
    layout->addWidget(label, 0, 1);
}

bool QBusyIndicator::isBusy() const
{
    return spin->isAnimated();
}

QString QBusyIndicator::busyText() const
{
    return label->text();
}

void QBusyIndicator::setIsBusy(bool busy)
{
    // Comparing with the animation state makes a repeated call with the same value do nothing, so
    // the spinner is not restarted and visibility not set again.
    if (busy == spin->isAnimated())
        return;
    if (busy)
        spin->startAnimation();
    else
        spin->stopAnimation();
    setVisible(busy);
}

void QBusyIndicator::setBusyText(const QString& text)
{
    if (label->text() != text)
        label->setText(text);
}
