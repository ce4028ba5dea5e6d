#pragma once

#include "ui_ActivationCodeDialog.h"

#include <QDateTime>
#include <QDialog>
#include <QString>

class QLineEdit;

// Shows where the activation code went and when it expires, and takes the
// six-digit code; "Continue" is enabled only while the field holds one.
class QActivationCodeDialog : public QDialog {
    Q_OBJECT

public:
    explicit QActivationCodeDialog(QWidget* parent = nullptr);

    void Exec(const QString& receiver, const QDateTime& expiry);
    // Exactly six ASCII digits enable "Continue" and become `code`; anything
    // else disables it and empties `code`.
    void Validate(QLineEdit* edit);

    // The last valid code; read after the dialog was accepted.
    QString code;

private:
    Ui_ActivationCodeDialog ui;
};
