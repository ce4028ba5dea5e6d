#pragma once

#include "ui_InitDialog.h"

#include <QDialog>
#include <QString>

// Asks the operator for the folder of the applet packages before a blank chip
// is initialised. Lives as long as the main window, so a folder chosen once
// is offered again. Touches neither card nor file.
class QInitDialog : public QDialog {
    Q_OBJECT

public:
    explicit QInitDialog(QWidget* parent = nullptr);

    QString GetAppletDirectory() const;

private:
    void Browse();

    Ui_InitDialog ui;
};
