#pragma once

#include "ui_ActivationInfoDialog.h"

#include <QDialog>
#include <QString>

// Tells the card holder through which channel ("sms" or "email") and to whom
// the activation code will be sent; "Send Code" accepts. One dialog per use.
class QActivationInfoDialog : public QDialog {
    Q_OBJECT

public:
    explicit QActivationInfoDialog(QWidget* parent = nullptr);

    void Exec(const QString& channel, const QString& receiver);

private:
    Ui_ActivationInfoDialog ui;
};
