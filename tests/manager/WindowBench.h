#pragma once

// The card manager's main window on the real card library, with the
// scripted PC/SC service of tests/fakepcsc in place of pcsc-lite and virtual
// cards answering in its readers; the card library's 350 ms refresh thread
// follows the readers and cards as it would in the program.

#include "tests/manager/HolderImages.h"
#include "tests/manager/ModalDriver.h"

#include "FakePcsc.h"
#include "tests/vcard/VirtualCard.h"

#include "manager/Holmbrook.h"
#include "manager/widgets/QBusyIndicator.h"
#include "manager/widgets/QSpinner.h"

#include "Terminal/Profiles/CardProfiles.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QThreadPool>
#include <QtTest>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ManagerTesting {

// The settings store of the window tests (machine id), apart from the program's.
inline void NameTestApplication()
{
    QCoreApplication::setOrganizationName("Kestrona Test");
    QCoreApplication::setApplicationName("Holmbrook Window Test");
}

inline const std::string ReaderA = "Fake Reader 00 00";
inline const std::string ReaderB = "Fake Reader 01 00";

// How long a wait for something the window, its tasks or a stand-in make
// may take before the test calls it a hang: far beyond what a card load
// takes on a loaded machine under the sanitizers, so that only a real hang
// reaches it.
constexpr int HangMs = 120000;

// ---------------------------------------------------------------- the bench

class WindowBench {
public:
    WindowBench() : boxes(QMessageBox::Ok)
    {
        Dov::Ziruvorozo::Terminal::RegisterCardProfiles();
        FakePcsc::Reset();
    }

    ~WindowBench()
    {
        Close();
        FakePcsc::Reset();
    }

    WindowBench(const WindowBench&) = delete;
    WindowBench& operator=(const WindowBench&) = delete;

    // A virtual card on `image` in `reader`, presented with `atr` and holding
    // the channel keys of that family's profile; resets of the reader's card
    // reset it.
    std::shared_ptr<Vcard::VirtualCard> Insert(const std::string& reader, const Vcard::CardImage& image,
                                               const std::string& atr = DovEidAtr)
    {
        return InsertAsIs(reader, WithFamilyKeys(Vcard::WithAtr(image, atr), atr));
    }

    // A virtual card on `image` as it stands, presented with the image's ATR.
    std::shared_ptr<Vcard::VirtualCard> InsertAsIs(const std::string& reader, const Vcard::CardImage& image)
    {
        auto card = std::make_shared<Vcard::VirtualCard>(image);
        cards[reader] = card;
        FakePcsc::InsertCard(reader, image.atr);
        FakePcsc::SetResponder(reader, [card](const FakePcsc::Bytes& command) { return card->Transmit(command); });
        // A reset reaches the card, which may answer with another ATR.
        FakePcsc::SetResetHandler(reader, [card] { return card->Reset(); });
        return card;
    }

    // The main window, shown (which starts its reader watch); `beforeShow`
    // sees it first, before the first card load is announced.
    Holmbrook& Open(const std::function<void(Holmbrook&)>& beforeShow = {})
    {
        window = std::make_unique<Holmbrook>();
        if (beforeShow)
            beforeShow(*window);
        window->show();
        return *window;
    }

    void Close()
    {
        window.reset();
        Settle();
    }

    // Waits for the window's background tasks and delivers what they posted.
    static void Settle()
    {
        for (int round = 0; round < 3; ++round) {
            QThreadPool::globalInstance()->waitForDone();
            QCoreApplication::processEvents();
        }
    }

    // Waits until the reader's entry is checked and its card's load has ended.
    bool WaitLoaded(const std::string& reader)
    {
        const bool checked = QTest::qWaitFor([&] {
            QAction* entry = Entry(reader);
            return entry != nullptr && entry->isChecked();
        }, HangMs);
        Settle();
        return checked && window->isEnabled();
    }

    QAction* Entry(const std::string& reader) const
    {
        for (QAction* action : Menu("menuReader")->actions())
            if (action->objectName() == QString::fromStdString(reader))
                return action;
        return nullptr;
    }

    QMenu* Menu(const char* name) const { return window->findChild<QMenu*>(name); }

    template <typename T = QWidget>
    T* Find(const QString& name) const
    {
        T* found = window->findChild<T*>(name);
        if (found == nullptr)
            qWarning("no object %s", qPrintable(name));
        return found;
    }

    QString LabelText(const QString& name) const
    {
        auto* label = Find<QLabel>(name);
        return label != nullptr ? label->text() : QStringLiteral("<no label>");
    }

    QString EditText(const QString& name) const
    {
        auto* edit = Find<QLineEdit>(name);
        return edit != nullptr ? edit->text() : QStringLiteral("<no edit>");
    }

    // The Card menu's commands that are enabled, by object name.
    QStringList EnabledCommands() const
    {
        QStringList names;
        for (QAction* action : Menu("menuCard")->actions())
            if (!action->isSeparator() && action->isEnabled())
                names << action->objectName();
        names.sort();
        return names;
    }

    // The Card menu's commands whose font does not say whether they can be
    // used: bold exactly when enabled.
    QStringList BoldNotFollowingEnabled() const
    {
        QStringList names;
        for (QAction* action : Menu("menuCard")->actions())
            if (!action->isSeparator() && action->font().bold() != action->isEnabled())
                names << action->objectName();
        return names;
    }

    // Out of the busy state: enabled and the spinner at rest.
    bool Idle() const
    {
        const auto* indicator = window->findChild<QBusyIndicator*>();
        return window->isEnabled() && indicator != nullptr && !indicator->spinner()->isAnimated();
    }

    QStringList VisibleCommands() const
    {
        QStringList names;
        for (QAction* action : Menu("menuCard")->actions())
            if (!action->isSeparator() && action->isVisible())
                names << action->objectName();
        names.sort();
        return names;
    }

    std::unique_ptr<Holmbrook> window;
    MessageBoxCatcher boxes;
    std::map<std::string, std::shared_ptr<Vcard::VirtualCard>> cards;
};

} // namespace ManagerTesting
