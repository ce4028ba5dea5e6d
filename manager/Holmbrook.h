#pragma once

#include "ui_Holmbrook.h"

#include "Terminal/Foundation/Conversions.h"

#include <QDate>
#include <QMainWindow>
#include <QPixmap>
#include <QString>

#include <string>

namespace Dov::Ziruvorozo::Terminal {
class Log;
}

class QBusyIndicator;
class QInfoBox;
class QInitDialog;
class QPersoDialog;
class QTranslator;

// The card manager's main window. This is the shell that the reader and
// card view are built into: the form with its busy indicator and
// information box, the long-lived dialogs, the language switch, the task
// signals with their busy state and message boxes, and the view conversions.
class Holmbrook : public QMainWindow {
    Q_OBJECT

public:
    // The program's logger "Holmbrook"; the first logger request of the
    // process, so the card library's logging is set up before main.
    static Dov::Ziruvorozo::Terminal::Log* Log;

    explicit Holmbrook(QWidget* parent = nullptr);
    ~Holmbrook() override;

    const QString& Language() const { return language; }

signals:
    void TaskStarting(QString message);
    void TaskFinished(bool hasError, QString errorMessage, QString additionalInfo);

private slots:
    void SetBusy(bool isBusy, QString busyMessage = QString());
    void SetInfo(bool isInfo, QString infoMessage = QString());
    void ShowError(QString errorMessage);
    void OnTaskStarting(QString message);
    void OnTaskFinished(bool hasError, QString errorMessage, QString additionalInfo);
    void SetBold(QAction* action, bool isBold);
    void SetLanguage(QString language);
    void ShowInformation(QString message);
    bool Confirm(QString title, QString content);
    QPixmap ToQPixmap(const Dov::Ziruvorozo::Terminal::bytes& data);
    QDate ToQDate(const std::string& data);
    std::string FromQDate(const QString& value);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    Ui_HolmbrookClass ui;
    QBusyIndicator* busyIndicator = nullptr;
    QInfoBox* infoBox = nullptr;
    QPersoDialog* persoDialog = nullptr;
    QInitDialog* initDialog = nullptr;
    QTranslator* translator = nullptr;
    QString language = QStringLiteral("en");
};
