// Reader and card events: the card library raises them on its refresh
// thread; the window only re-posts them as queued calls, so the Reader menu,
// the card recognition and the card view are handled on the GUI thread.
#include "manager/Holmbrook.h"

#include "Terminal/Card/Card.h"
#include "Terminal/Foundation/Log.h"
#include "Terminal/Foundation/TerminalException.h"

#include <QActionGroup>
#include <QIcon>
#include <QKeySequence>

#include <chrono>
#include <thread>

using Dov::Ziruvorozo::Terminal::CardFamily;
using Dov::Ziruvorozo::Terminal::ErrorCode;
using Dov::Ziruvorozo::Terminal::LogLevel;
using Dov::Ziruvorozo::Terminal::TerminalException;

namespace {

// One icon for every reader entry, made on first use and kept for the rest
// of the process.
const QIcon& CardIcon()
{
    static const QIcon* const icon = new QIcon(QStringLiteral(":/Holmbrook/Images/Card_16.png"));
    return *icon;
}

// A receiver on the refresh thread: posts the named slot with the reader
// name and does nothing else, so no window code runs on that thread.
auto Repost(QObject* window, const char* slot)
{
    return [window, slot](std::string readerName) {
        QMetaObject::invokeMethod(window, slot, Qt::QueuedConnection,
                                  Q_ARG(QString, QString::fromUtf8(readerName.data(), int(readerName.size()))));
    };
}

} // namespace

void Holmbrook::showEvent(QShowEvent* /*event*/)
{
    // The refresh thread started by the constructor lists the readers meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Subscribing before listing misses no reader; one both listed and
    // announced finds its entry made.
    cardContext.ReaderInserted(Repost(this, "OnReaderInserted"));
    cardContext.ReaderRemoved(Repost(this, "OnReaderRemoved"));
    try {
        for (const auto& name : cardContext.GetReaderNames())
            OnReaderInserted(QString::fromUtf8(name.data(), int(name.size())));
    } catch (const std::exception& e) {
        Log->Append(LogLevel::Error, std::string("Readers not listed. ") + e.what());
    }
    SelectReader();
}

void Holmbrook::OnReaderInserted(QString readerName)
{
    for (QAction* entry : ui.menuReader->actions())
        if (entry->objectName() == readerName)
            return;

    auto* entry = new QAction(readerName, this);
    entry->setObjectName(readerName);
    entry->setCheckable(true);
    // Selectable only once the reader reports a recognised card.
    entry->setEnabled(false);
    entry->setIcon(CardIcon());
    entry->setIconVisibleInMenu(false);
    entry->setShortcut(QKeySequence(Qt::Key_F1 + int(readerActions.size())));
    entry->setActionGroup(readerGroup);
    connect(entry, SIGNAL(toggled(bool)), this, SLOT(OnReaderSelected(bool)));
    ui.menuReader->addAction(entry);
    readerActions.insert(readerName, entry);

    try {
        const auto reader = cardContext.GetReader(readerName.toStdString());
        if (!reader)
            return;
        reader->CardInserted.connect(Repost(this, "OnCardInserted"));
        reader->CardRemoved.connect(Repost(this, "OnCardRemoved"));
        if (reader->GetIsCardPresent())
            OnCardInserted(readerName);
        else
            OnCardRemoved(readerName);
    } catch (const std::exception& e) {
        Log->Append(LogLevel::Error, std::string("Reader not watched. ") + e.what());
    }
}

void Holmbrook::OnCardInserted(QString readerName)
{
    // Events of a reader that is gone may still be queued.
    QAction* entry = readerActions.value(readerName);
    if (entry == nullptr)
        return;
    try {
        entry->setIconVisibleInMenu(true);
        const auto reader = cardContext.GetReader(readerName.toStdString());
        if (!reader)
            throw TerminalException(ErrorCode::CardRemoved, "Card is not present.");
        // The first request connects to the card and builds its profile.
        const auto card = reader->GetCard();
        const bool recognised = card && card->GetFamily().family != CardFamily::None;
        entry->setEnabled(recognised);
        entry->setStatusTip(tr("Reader") + QStringLiteral(" ") + readerName + QStringLiteral(" - ")
                            + (recognised ? tr("DOV eID Card") : tr("Card not known")));
        entry->setIcon(CardIcon());
        entry->setIconVisibleInMenu(true);
    } catch (...) {
        // The card went again before it could be asked; its removal follows.
    }
    SelectReader();
}

void Holmbrook::OnCardRemoved(QString readerName)
{
    QAction* entry = readerActions.value(readerName);
    if (entry == nullptr)
        return;
    try {
        entry->setIconVisibleInMenu(false);
        entry->setEnabled(false);
        entry->setStatusTip(tr("Reader") + QStringLiteral(" ") + readerName + QStringLiteral(" - ")
                            + tr("Card not present"));
        // Another reader's card changes nothing of what is shown.
        if (entry->isChecked()) {
            NewView(nullptr);
            for (QAction* action : CardActions())
                action->setVisible(false);
            PopulateToolbar();
            // Delivers OnReaderSelected with false at once.
            entry->setChecked(false);
        }
    } catch (const std::exception& e) {
        Log->Append(LogLevel::Error, std::string("Card removal not shown. ") + e.what());
    }
    SelectReader();
}

void Holmbrook::OnReaderRemoved(QString readerName)
{
    QAction* entry = readerActions.value(readerName);
    // Only the shown card's reader ends the view; another reader going
    // changes nothing of what is shown.
    const bool shown = (entry != nullptr && entry->isChecked())
        || (cardState.currentCard && cardState.currentCard->GetName() == readerName.toStdString());
    if (entry != nullptr) {
        ui.menuReader->removeAction(entry);
        readerGroup->removeAction(entry);
        entry->deleteLater();
    }
    readerActions.remove(readerName);
    if (shown) {
        for (QAction* action : CardActions())
            action->setVisible(false);
        PopulateToolbar();
        NewView(nullptr);
    }
    SelectReader();
}

void Holmbrook::OnReaderSelected(bool isSelected)
{
    auto* entry = qobject_cast<QAction*>(sender());
    if (entry == nullptr)
        return;
    try {
        if (!isSelected) {
            SetBold(entry, false);
            SelectReader();
            return;
        }
        SetBold(entry, true);
        SetInfo(false, QString());
        const auto reader = cardContext.GetReader(entry->objectName().toStdString());
        if (!reader)
            throw TerminalException(ErrorCode::CardRemoved, "Card is not present.");
        const auto card = reader->GetCard();
        if (!card)
            throw TerminalException(ErrorCode::CardRemoved, "Card is not present.");
        NewView(card);
        // Every changed card object (an edited identity field) enables
        // "Personalize Card"; the call is posted when the change happens
        // on another thread.
        QAction* personalize = ui.actionPersonalizeCard;
        card->ObjectChanged.connect([personalize](std::string, std::string) {
            QMetaObject::invokeMethod(personalize, "setEnabled", Qt::AutoConnection, Q_ARG(bool, true));
        });
        LoadData(entry->text());
    } catch (...) {
        // No card of another reader stays current for this entry.
        if (cardState.currentCard)
            NewView(nullptr);
        SetBold(entry, false);
        SelectReader();
    }
}

void Holmbrook::SelectReader()
{
    ui.actionImportCertificates->setEnabled(false);
    if (readerActions.isEmpty()) {
        SetInfo(true, tr("Please connect smart card reader to the workstation"));
        CloseDialogs();
        return;
    }
    // No automatic choice while the user points at an entry.
    if (ui.menuReader->activeAction() != nullptr && !cardState.currentCard)
        return;
    const auto entries = ui.menuReader->actions();
    for (QAction* entry : entries) {
        if (entry->isChecked()) {
            ui.actionImportCertificates->setEnabled(true);
            return;
        }
    }
    for (QAction* entry : entries) {
        if (entry->isEnabled()) {
            // Delivers OnReaderSelected with true at once.
            entry->setChecked(true);
            break;
        }
    }
    if (cardState.currentCard) {
        ui.actionImportCertificates->setEnabled(true);
        return;
    }
    CloseDialogs();
    SetInfo(true, tr("Please insert the card into reader"));
}
