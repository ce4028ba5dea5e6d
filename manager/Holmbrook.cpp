#include "manager/Holmbrook.h"

#include "manager/ViewConversions.h"
#include "manager/dialogs/QInitDialog.h"
#include "manager/dialogs/QPersoDialog.h"
#include "manager/widgets/QBusyIndicator.h"
#include "manager/widgets/QInfoBox.h"
#include "manager/widgets/QSpinner.h"

#include "Terminal/Foundation/Log.h"
#include "Terminal/Foundation/LogManager.h"

#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QIcon>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QTranslator>

using Dov::Ziruvorozo::Terminal::LogLevel;
using Dov::Ziruvorozo::Terminal::LogManager;

Dov::Ziruvorozo::Terminal::Log* Holmbrook::Log = LogManager::Instance().GetLogger("Holmbrook");

Holmbrook::Holmbrook(QWidget* parent) : QMainWindow(parent)
{
    ui.setupUi(this);

    QIcon icon;
    icon.addFile(QStringLiteral(":/Holmbrook/Images/kestrona64.png"), QSize(64, 64), QIcon::Normal, QIcon::Off);
    setWindowIcon(icon);

    busyIndicator = new QBusyIndicator(this);
    ui.statusBar->addWidget(busyIndicator, 0);
    ui.statusBar->setStyleSheet(QStringLiteral("QStatusBar::item { border: none; };"));

    infoBox = new QInfoBox(this);
    ui.gridRoot->addWidget(infoBox, 0, 0, 3, 1);

    persoDialog = new QPersoDialog(this);
    initDialog = new QInitDialog(this);

    connect(this, &Holmbrook::TaskStarting, this, &Holmbrook::OnTaskStarting);
    connect(this, &Holmbrook::TaskFinished, this, &Holmbrook::OnTaskFinished);

    // The card view's profile shows the commands that apply to the card.
    for (QAction* action : ui.menuCard->actions()) {
        if (!action->isSeparator()) {
            action->setEnabled(false);
            action->setVisible(false);
        }
    }

    auto* languages = new QActionGroup(this);
    languages->setExclusive(true);
    languages->addAction(ui.actionEnglish);
    languages->addAction(ui.actionCroatian);
    connect(ui.actionEnglish, &QAction::triggered, this, [this] { SetLanguage(QStringLiteral("en")); });
    connect(ui.actionCroatian, &QAction::triggered, this, [this] { SetLanguage(QStringLiteral("hr")); });
    SetLanguage(QLocale::system().name().section(QLatin1Char('_'), 0, 0));

    ui.menuCertificates->menuAction()->setVisible(false);
    connect(ui.actionExit, &QAction::triggered, this, &QWidget::close);
}

Holmbrook::~Holmbrook() = default;

void Holmbrook::SetLanguage(QString code)
{
    QString file = QStringLiteral("holmbrook_en.qm");
    QAction* action = ui.actionEnglish;
    QString chosen = QStringLiteral("en");
    if (code == QLatin1String("hr")) {
        file = QStringLiteral("holmbrook_hr.qm");
        action = ui.actionCroatian;
        chosen = QStringLiteral("hr");
    }
    language = chosen;
    QLocale::setDefault(QLocale(code));
    if (translator != nullptr) {
        QCoreApplication::removeTranslator(translator);
        delete translator;
    }
    translator = new QTranslator(this);
    if (!translator->load(file, QStringLiteral(":/Holmbrook/")))
        Log->Append(LogLevel::Error, "Translation " + file.toStdString() + " not loaded.");
    QCoreApplication::installTranslator(translator);
    action->setChecked(true);
    ui.retranslateUi(this);
}

void Holmbrook::SetBusy(bool isBusy, QString busyMessage)
{
    setEnabled(!isBusy);
    busyIndicator->setBusyText(busyMessage);
    busyIndicator->setIsBusy(isBusy);
}

void Holmbrook::SetInfo(bool isInfo, QString infoMessage)
{
    infoBox->setVisible(isInfo);
    infoBox->setText(infoMessage);
    ui.frameMain->setVisible(!isInfo);
}

void Holmbrook::ShowError(QString errorMessage)
{
    QMessageBox::critical(this, tr("Error"), errorMessage, QMessageBox::Ok);
}

void Holmbrook::ShowInformation(QString message)
{
    QMessageBox::information(this, tr("Information"), message, QMessageBox::Ok);
}

bool Holmbrook::Confirm(QString title, QString content)
{
    QMessageBox box(QMessageBox::Question, title, content, QMessageBox::Yes | QMessageBox::No, nullptr,
                    Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    box.button(QMessageBox::Yes)->setText(tr("Yes"));
    box.button(QMessageBox::No)->setText(tr("No"));
    return box.exec() == QMessageBox::Yes;
}

void Holmbrook::OnTaskStarting(QString message)
{
    SetBusy(true, message);
    Log->Append(LogLevel::Info, "Task starting: " + message.toUtf8().toStdString());
}

void Holmbrook::OnTaskFinished(bool hasError, QString errorMessage, QString additionalInfo)
{
    if (hasError)
        Log->Append(LogLevel::Error, "Task finished with error: " + errorMessage.toUtf8().toStdString());
    else
        Log->Append(LogLevel::Info, "Task finished. " + additionalInfo.toUtf8().toStdString());
    if (hasError)
        ShowError(errorMessage);
    else if (!additionalInfo.isEmpty())
        ShowInformation(additionalInfo);
    SetBusy(false, QString());
    // The commands that can be used now stand out.
    for (QAction* action : ui.menuCard->actions())
        SetBold(action, action->isEnabled());
}

void Holmbrook::SetBold(QAction* action, bool isBold)
{
    QFont font = action->font();
    font.setWeight(isBold ? QFont::Bold : QFont::Normal);
    action->setFont(font);
}

void Holmbrook::closeEvent(QCloseEvent* event)
{
    // A running task must finish before the window can go.
    if (busyIndicator->spinner()->isAnimated())
        event->ignore();
    else
        event->accept();
}

QPixmap Holmbrook::ToQPixmap(const Dov::Ziruvorozo::Terminal::bytes& data)
{
    return ViewConversions::ToQPixmap(data);
}

QDate Holmbrook::ToQDate(const std::string& data)
{
    return ViewConversions::ToQDate(data);
}

std::string Holmbrook::FromQDate(const QString& value)
{
    return ViewConversions::FromQDate(value);
}
