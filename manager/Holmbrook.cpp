// The main window: construction, language, machine id, busy state, hints,
// message boxes, the task signals, the tool bar of card commands and the
// identity fields.
#include "manager/Holmbrook.h"

#include "manager/ViewConversions.h"
#include "manager/dialogs/QInitDialog.h"
#include "manager/dialogs/QPersoDialog.h"
#include "manager/widgets/QBusyIndicator.h"
#include "manager/widgets/QInfoBox.h"
#include "manager/widgets/QSpinner.h"

#include "Terminal/Card/Card.h"
#include "Terminal/Card/FileIdentity.h"
#include "Terminal/Card/ReadBehaviour.h"
#include "Terminal/Foundation/Log.h"
#include "Terminal/Foundation/LogManager.h"

#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QIcon>
#include <QLocale>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QPushButton>
#include <QSettings>
#include <QToolButton>
#include <QTranslator>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

using Dov::Ziruvorozo::Terminal::FileIdentity;
using Dov::Ziruvorozo::Terminal::LogLevel;
using Dov::Ziruvorozo::Terminal::LogManager;

Dov::Ziruvorozo::Terminal::Log* Holmbrook::Log = LogManager::Instance().GetLogger("Holmbrook");

namespace {

const char* const SettingsMachineId = "mid";

// Takes the font by value and returns the changed copy, which the caller sets back on the action.
QFont WithWeight(QFont font, bool isBold)
{
    font.setWeight(isBold ? QFont::Bold : QFont::Normal);
    return font;
}

} // namespace

Holmbrook::Holmbrook(QWidget* parent)
    : QMainWindow(parent), cardContext(true, true), issuer(IssuerService::FromConfiguration())
{
    // Registered so a CardPtr can be carried by queued calls between pool threads and the GUI
    // thread.
    qRegisterMetaType<CardPtr>();
    ui.setupUi(this);

    QIcon icon;
    icon.addFile(QStringLiteral(":/Holmbrook/Images/kestrona64.png"), QSize(64, 64), QIcon::Normal, QIcon::Off);
    setWindowIcon(icon);

    // A new id is stored only when none is found, so later runs find and report the same one.
    HandleMachineId();

    busyIndicator = new QBusyIndicator(this);
    ui.statusBar->addWidget(busyIndicator, 0);
    ui.statusBar->setStyleSheet(QStringLiteral("QStatusBar::item { border: none; };"));

    infoBox = new QInfoBox(this);
    ui.gridRoot->addWidget(infoBox, 0, 0, 3, 1);

    persoDialog = new QPersoDialog(this);
    initDialog = new QInitDialog(this);

    // String-based connections to the window itself: when the signal is emitted on the GUI thread
    // the slot runs at once, and when it is emitted from a pool thread the slot is queued to the
    // GUI thread.
    connect(this, SIGNAL(TaskStarting(QString)), this, SLOT(OnTaskStarting(QString)));
    connect(this, SIGNAL(TaskFinished(bool, QString, QString)), this, SLOT(OnTaskFinished(bool, QString, QString)));

    // The card view's profile shows the commands that apply to the card; the
    // commands that can be used stand out, whoever enables them.
    for (QAction* action : CardActions()) {
        // Any enable or disable, by whatever code, reaches SetBold through this connection, which
        // keeps the font weight in step with the state.
        connect(action, &QAction::enabledChanged, this, [this, action](bool enabled) { SetBold(action, enabled); });
        action->setEnabled(false);
        action->setVisible(false);
        SetBold(action, false);
    }

    auto* languages = new QActionGroup(this);
    languages->setExclusive(true);
    languages->addAction(ui.actionEnglish);
    languages->addAction(ui.actionCroatian);
    connect(ui.actionEnglish, &QAction::triggered, this, [this] { SetLanguage(QStringLiteral("en")); });
    connect(ui.actionCroatian, &QAction::triggered, this, [this] { SetLanguage(QStringLiteral("hr")); });
    // Only the language part of the system locale is passed, e.g. "hr_HR" gives "hr"; SetLanguage
    // treats any code but "hr" as English.
    SetLanguage(QLocale::system().name().section(QLatin1Char('_'), 0, 0));

    ui.menuCertificates->menuAction()->setVisible(false);
    SendCheckVersionRequest();

    // The command table.
    connect(ui.actionInitializeCard, &QAction::triggered, this, [this] { InitializeCard(); });
    connect(ui.actionImportData, &QAction::triggered, this, [this] { ImportData(); });
    connect(ui.actionPersonalizeCard, &QAction::triggered, this, [this] { PersonalizeCard(); });
    connect(ui.actionActivateCard, &QAction::triggered, this, [this] { StartActivationProcess(); });
    connect(ui.actionChangePin, &QAction::triggered, this, [this] { ChangePin(QStringLiteral("02")); });
    connect(ui.actionChangeSignPin, &QAction::triggered, this, [this] { ChangePin(QStringLiteral("01")); });
    connect(ui.actionUnlockSignPin, &QAction::triggered, this,
            [this] { UnlockPin(QStringLiteral("01"), QStringLiteral("05")); });
    connect(ui.actionChangeIdentPin, &QAction::triggered, this, [this] { ChangePin(QStringLiteral("02")); });
    connect(ui.actionUnlockIdentPin, &QAction::triggered, this,
            [this] { UnlockPin(QStringLiteral("02"), QStringLiteral("05")); });
    connect(ui.actionChangeAdminPin, &QAction::triggered, this, [this] { ChangePin(QStringLiteral("03")); });
    connect(ui.actionChangePuk, &QAction::triggered, this, [this] { ChangePin(QStringLiteral("05")); });
    connect(ui.actionLockCard, &QAction::triggered, this, [this] { LockCard(); });
    connect(ui.actionUnlockCard, &QAction::triggered, this, [this] { UnlockCard(); });
    connect(ui.actionExit, &QAction::triggered, this, &QWidget::close);
    connect(ui.actionImportCertificates, &QAction::triggered, this, [] {});
    connect(ui.actionAppInfo, &QAction::triggered, this, [this] { GetAppInfo(); });

    // Each certificate slot ties its three buttons to a file id and an untranslated title.
    // QT_TR_NOOP only marks the title for the translation tools, and tr() on each click translates
    // it into whatever language is chosen by then.
    const struct {
        QPushButton* preview;
        QPushButton* browse;
        QPushButton* remove;
        const char* id;
        const char* descriptor;
    } certificates[] = {
        {ui.bAuthCertPreview, ui.bAuthCertBrowse, ui.bAuthCertDelete, "C000C001",
         QT_TR_NOOP("Authentication Certificate")},
        {ui.bSignCertPreview, ui.bSignCertBrowse, ui.bSignCertDelete, "C000C002", QT_TR_NOOP("Signature Certificate")},
        {ui.bAddCertPreview, ui.bAddCertBrowse, ui.bAddCertDelete, "C000C003", QT_TR_NOOP("Additional Certificate")},
    };
    for (const auto& certificate : certificates) {
        // Copied into the lambdas, since the table is gone once the constructor returns; the title
        // pointer stays valid because it points to a string literal.
        const QString id = QString::fromLatin1(certificate.id);
        const char* descriptor = certificate.descriptor;
        connect(certificate.preview, &QPushButton::clicked, this,
                [this, id, descriptor] { PreviewCertificate(id, tr(descriptor)); });
        connect(certificate.browse, &QPushButton::clicked, this,
                [this, id, descriptor] { ImportCertificate(id, tr(descriptor)); });
        connect(certificate.remove, &QPushButton::clicked, this,
                [this, id, descriptor] { DeleteCertificate(id, tr(descriptor)); });
    }
    ConnectIdentityFields();

    // Exclusive, so checking one reader entry unchecks the others and at most one is checked at a
    // time.
    readerGroup = new QActionGroup(this);
    readerGroup->setExclusive(true);
}

// Teardown keeps replies and pool tasks away from a window being destroyed: the network managers
// go first, then every task is waited for, then whatever they posted is dropped.
Holmbrook::~Holmbrook()
{
    // A request still under way must not reach a window that is going.
    for (auto* manager : findChildren<QNetworkAccessManager*>(Qt::FindDirectChildrenOnly)) {
        manager->disconnect();
        delete manager;
    }
    // Blocks the GUI thread until each task has returned, however long its card commands take.
    for (auto& task : tasks)
        task.waitForFinished();
    // What the tasks posted to the window and never ran (a load's end among
    // them) goes while the window is whole.
    QCoreApplication::removePostedEvents(this);
}

// Finished futures are pruned before the new one is added, so the list keeps only tasks that may
// still be running instead of growing with every task; the destructor waits on this list.
void Holmbrook::StartTask(std::function<void()> task)
{
    tasks.erase(std::remove_if(tasks.begin(), tasks.end(), [](const QFuture<void>& done) { return done.isFinished(); }),
                tasks.end());
    tasks.append(QtConcurrent::run(QThreadPool::globalInstance(), std::move(task)));
}

// Each new card shown raises the view number, so tickets issued for an earlier view no longer
// match in ShowHandedOver.
void Holmbrook::NewView(CardPtr card)
{
    cardState.currentCard = std::move(card);
    ++cardState.view;
}

// While the asked card is still shown, the answer targets that card in whatever view is current;
// otherwise it keeps no card and only the asked view number. Example: a request for card A in view
// 4, with A now shown in view 6, gives A, view 6; with another card shown, it gives no card, view
// 4, which matches only while view 4 is current.
Holmbrook::ViewTicket Holmbrook::Answered(const ViewTicket& asked) const
{
    if (Shows(asked.card))
        return {asked.card, cardState.view, true};
    return {nullptr, asked.view, true};
}

// Callable from any thread: the closure is only stored here, under the mutex, and runs later on
// the GUI thread. A ticket for any view of its card keeps the card; otherwise only the view number
// is matched.
void Holmbrook::ShowFor(const ViewTicket& ticket, std::function<void()> show)
{
    {
        const std::lock_guard<std::mutex> lock(handOverMutex);
        handedOver.push_back({ticket.view, ticket.anyViewOfCard ? ticket.card : nullptr, std::move(show)});
    }
    // Queued by name and without data, so it stays behind what the caller
    // posted before (a load's values come before its end); dropped with the
    // window.
    QMetaObject::invokeMethod(this, "ShowHandedOver", Qt::QueuedConnection);
}

void Holmbrook::ShowHandedOver()
{
    // The list is swapped out under the lock and run unlocked, so a closure that hands over again
    // neither deadlocks nor runs in this pass; its own queued call picks it up. A call that finds
    // the list empty, because an earlier call emptied it, does nothing.
    std::vector<HandOver> values;
    {
        const std::lock_guard<std::mutex> lock(handOverMutex);
        values.swap(handedOver);
    }
    // Run or dropped here, on the GUI thread, where the view number changes.
    for (HandOver& value : values)
        if (value.card ? Shows(value.card) : value.view == cardState.view)
            value.show();
}

// What to reload is decided when the hand-over runs: the card that is current then, named by its
// GetName, or nothing if no card is shown by then.
void Holmbrook::ReloadFor(const ViewTicket& ticket)
{
    ShowFor(ticket, [this] {
        if (cardState.currentCard)
            LoadData(QString::fromStdString(cardState.currentCard->GetName()));
    });
}

// The card menu's entries without separators, in menu order; the constructor and the tool bar both
// walk this list.
QList<QAction*> Holmbrook::CardActions() const
{
    QList<QAction*> actions;
    for (QAction* action : ui.menuCard->actions())
        if (!action->isSeparator())
            actions.append(action);
    return actions;
}

// The organisation and application names pick the settings store; the value is read back from the
// store whether it was found or just written.
void Holmbrook::HandleMachineId()
{
    QSettings settings(QCoreApplication::organizationName(), QCoreApplication::applicationName());
    if (!settings.contains(QLatin1String(SettingsMachineId)))
        settings.setValue(QLatin1String(SettingsMachineId), QUuid::createUuid().toString(QUuid::WithBraces));
    machineId = settings.value(QLatin1String(SettingsMachineId)).toString();
}

// Each edit is tied to its FileIdentity setter through a member-function pointer, so one lambda
// body serves all eleven fields.
void Holmbrook::ConnectIdentityFields()
{
    using Setter = void (FileIdentity::*)(const std::string&);
    const struct {
        QLineEdit* edit;
        Setter setter;
    } fields[] = {
        {ui.leFirstName, &FileIdentity::SetFirstName},
        {ui.leLastName, &FileIdentity::SetLastName},
        {ui.leBirthDate, &FileIdentity::SetBirthDate},
        {ui.leGender, &FileIdentity::SetGender},
        {ui.leBirthPlace, &FileIdentity::SetBirthPlace},
        {ui.leOib, &FileIdentity::SetOib},
        {ui.leEmployer, &FileIdentity::SetEmployer},
        {ui.leDepartment, &FileIdentity::SetDepartment},
        {ui.leFunction, &FileIdentity::SetFunction},
        {ui.leReferenceNumber, &FileIdentity::SetReferenceNumber},
        {ui.leAdditional, &FileIdentity::SetAdditional},
    };
    for (const auto& field : fields) {
        // Only the birth date is converted, by FromQDate; every other field is passed on as its
        // UTF-8 text.
        const bool isDate = field.edit == ui.leBirthDate;
        const Setter setter = field.setter;
        connect(field.edit, &QLineEdit::textChanged, this, [this, isDate, setter](const QString& text) {
            // The view filling the fields is no edit; without a card there is
            // no record to change. The record is the one the load cached: the
            // GUI thread reads no card, and a record not read yet has no view
            // to edit.
            if (fillingView > 0 || !cardState.currentCard)
                return;
            try {
                const auto identity = cardState.currentCard->Get<FileIdentity>(
                    "", Dov::Ziruvorozo::Terminal::ReadBehaviour::ReadFromCache);
                // If the record is not in the cache, the typed text is not recorded.
                if (!identity)
                    return;
                const QByteArray value = isDate ? QByteArray::fromStdString(FromQDate(text)) : text.toUtf8();
                (identity.get()->*setter)(value.toStdString());
            } catch (const std::exception& e) {
                // Failures are only logged, so typing is never interrupted by a message box.
                Log->Append(LogLevel::Error, std::string("Identity field not changed. ") + e.what());
            }
        });
    }
}

// The translation file and the checked menu entry fall back to English for any code but "hr",
// while the default locale takes the code as given.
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
    // The old translator is removed and deleted before the new one is installed, so only one
    // translation is active.
    if (translator != nullptr) {
        QCoreApplication::removeTranslator(translator);
        delete translator;
    }
    translator = new QTranslator(this);
    // A failed load is only logged; the texts then show untranslated.
    if (!translator->load(file, QStringLiteral(":/Holmbrook/")))
        Log->Append(LogLevel::Error, "Translation " + file.toStdString() + " not loaded.");
    QCoreApplication::installTranslator(translator);
    action->setChecked(true);

    {
        const FillingScope filling(*this);
        ui.retranslateUi(this);
    }
    // This also runs from the constructor, so the first load of a card, or the first reader
    // selection, starts from here.
    if (cardState.currentCard)
        LoadData(QString::fromStdString(cardState.currentCard->GetName()));
    else
        SelectReader();
}

// Disabling the whole window stops every menu, button and field from taking input while a task
// runs.
void Holmbrook::SetBusy(bool isBusy, QString busyMessage)
{
    setEnabled(!isBusy);
    busyIndicator->setBusyText(busyMessage);
    busyIndicator->setIsBusy(isBusy);
}

// The info box and the main frame are shown alternately, never both.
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
    // The button texts go through tr, so they follow the language chosen here rather than Qt's own
    // button texts.
    box.button(QMessageBox::Yes)->setText(tr("Yes"));
    box.button(QMessageBox::No)->setText(tr("No"));
    // Any answer but Yes, closing the box included, gives false.
    return box.exec() == QMessageBox::Yes;
}

void Holmbrook::OnTaskStarting(QString message)
{
    // The count lets overlapping tasks keep the window busy until the last one reports its end.
    ++runningTasks;
    SetBusy(true, message);
    Log->Append(LogLevel::Info, "Task starting: " + message.toUtf8().toStdString());
}

void Holmbrook::OnTaskFinished(bool hasError, QString errorMessage, QString additionalInfo)
{
    if (hasError)
        Log->Append(LogLevel::Error, "Task finished with error: " + errorMessage.toUtf8().toStdString());
    else
        Log->Append(LogLevel::Info, "Task finished. " + additionalInfo.toUtf8().toStdString());
    // A reload that a task queued (after a certificate change, after an
    // initialisation) is a task of its own with its own loading scope: the
    // end of the task that queued it ends neither.
    if (runningTasks > 0)
        --runningTasks;
    // The message boxes are modal and run their own event loop, so queued events, a queued reload
    // among them, can run before the busy state is cleared below.
    if (hasError)
        ShowError(errorMessage);
    else if (!additionalInfo.isEmpty())
        ShowInformation(additionalInfo);
    // Tasks may overlap (a reload queued by a task starts before that task
    // reports its end): the window takes commands again once none runs.
    if (runningTasks == 0)
        SetBusy(false, QString());
}

void Holmbrook::SetBold(QAction* action, bool isBold)
{
    if (action != nullptr)
        action->setFont(WithWeight(action->font(), isBold));
}

// Rebuilds the bar from scratch: one auto-raised button for each visible card action, in menu
// order, each taking its action's text, icon and enabled state through setDefaultAction.
void Holmbrook::PopulateToolbar()
{
    QLayout* layout = ui.frameCardToolbar->layout();
    while (QLayoutItem* item = layout->takeAt(0)) {
        // Later, not at once: a button may be on the call stack of its own
        // click (a dialog's event loop runs the reader events).
        if (QWidget* widget = item->widget()) {
            // Hidden now so it leaves the bar at once, even though deletion waits for the event
            // loop.
            widget->hide();
            widget->deleteLater();
        }
        // The layout item belongs to the caller after takeAt; deleting it leaves the widget alone.
        delete item;
    }
    for (QAction* action : CardActions()) {
        if (!action->isVisible())
            continue;
        // The weight is set before the button takes the action, so the bar matches the menu.
        SetBold(action, action->isEnabled());
        auto* button = new QToolButton(this);
        button->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        button->setAutoRaise(true);
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setDefaultAction(action);
        layout->addWidget(button);
    }
}

void Holmbrook::CloseDialogs()
{
    // Searches every depth below the window, not only direct children.
    for (QDialog* dialog : findChildren<QDialog*>())
        dialog->close();
}

// The exit action also reaches this, since it is connected to close(), so it too is refused while
// busy.
void Holmbrook::closeEvent(QCloseEvent* event)
{
    // A running task must finish before the window can go.
    if (busyIndicator->spinner()->isAnimated())
        event->ignore();
    else
        event->accept();
}

void Holmbrook::GetAppInfo()
{
    // Translated in the "QObject" context rather than the window's, so the texts are looked up
    // under that context.
    const QString text = QCoreApplication::translate("QObject", "Kestrona Ziruvorozo tool for smart card management. \n"
                                                                "Version ")
        + QString::fromStdString(version) + QCoreApplication::translate("QObject", "\nCopyright")
        + QStringLiteral(" (C) %1 Kestrona").arg(QDate::currentDate().year());
    QMessageBox::about(this, ui.actionAppInfo->text(), text);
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
