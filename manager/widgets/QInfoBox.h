#pragma once

#include <QString>
#include <QWidget>

class QLabel;

// A help icon with a text beside it, laid over the card view for hints.
// Starts hidden; showing it is the owner's business.
class QInfoBox : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText)

public:
    explicit QInfoBox(QWidget* parent = nullptr);

    QString text() const;

public slots:
    void setText(const QString& text);

private:
    QLabel* icon;
    QLabel* label;
};
