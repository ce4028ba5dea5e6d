#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QSpinner;

// A spinner with a text beside it, visible exactly while it is busy.
class QBusyIndicator : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool isBusy READ isBusy WRITE setIsBusy)
    Q_PROPERTY(QString busyText READ busyText WRITE setBusyText)

public:
    explicit QBusyIndicator(QWidget* parent = nullptr);

    bool isBusy() const;
    QString busyText() const;
    QSpinner* spinner() const { return spin; }

public slots:
    // Nothing happens when the state does not change.
    void setIsBusy(bool isBusy);
    void setBusyText(const QString& busyText);

private:
    QSpinner* spin;
    QLabel* label;
};
