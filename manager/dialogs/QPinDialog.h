#pragma once

#include "ui_PinDialog.h"

#include <QDialog>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;

namespace Dov::Ziruvorozo::Terminal {
class Card;
}

// The one dialog that takes PINs and PUKs from the user, in four modes (card
// activation, card unlock, change of a PIN or the PUK, unblocking of a PIN
// with the PUK). Every keystroke is checked against the rules of the card's
// PIN object; OK is enabled only while every shown group is valid and runs
// the mode's card operation while the dialog stays open. `result()` tells
// the caller how it ended: Accepted after the card operation succeeded (and
// after a wrong value with no tries left in the change and unblock modes),
// Rejected otherwise. One dialog per use.
class QPinDialog : public QDialog {
    Q_OBJECT

public:
    using Card = Dov::Ziruvorozo::Terminal::Card;

    explicit QPinDialog(QWidget* parent = nullptr);
    ~QPinDialog() override;

    // Card activation: the initial PIN, then the groups asked for. With an
    // initial PIN the first field is filled with it and cannot be edited.
    void Exec(std::shared_ptr<Card> card, bool showIdentification, bool showSignature, bool showPuk,
              const std::string& initialPin);
    // Card unlock: the new identification PIN alone.
    void Exec(std::shared_ptr<Card> card);
    // Change of the PIN "01", "02", "03" or of the PUK "05".
    void Exec(std::shared_ptr<Card> card, const std::string& reference);
    // Unblocking of the PIN "01" or "02" with the PUK.
    void Exec(std::shared_ptr<Card> card, const std::string& pinReference, const std::string& pukReference);

    // The rule check of one group (the confirmation is null for the current
    // field). A failed read of the PIN object raises to the caller.
    void Validate(QLineEdit* edit, QLineEdit* confirmation, QLabel* status, const std::string& reference);

    bool eventFilter(QObject* watched, QEvent* event) override;

    // The card operations OK runs: each calls its operation of the
    // operations layer (one card session with one secure channel) and
    // reports the outcome in a message box.
    void Activate();
    void Unlock();
    void ChangePin(const std::string& reference);
    void ChangePuk(const std::string& reference);
    void UnlockPin(const std::string& reference);

protected:
    void showEvent(QShowEvent* event) override;

private:
    struct Group {
        QLineEdit* edit;
        QLineEdit* confirmation;
        QLabel* status;
        std::string reference;
    };
    // How a card operation failed: a wrong PIN or PUK with the tries the card
    // has left (when it said), or any other failure.
    struct Failure {
        bool wrongValue = false;
        std::optional<int> triesLeft;
    };

    void PrepareForm(const QString& title);
    // Shows the current field and the new-value group alone, wires and checks them.
    void OpenCurrentAndNew(const std::string& currentReference, const std::string& newReference);
    void ShowGroup(const char* name, bool shown, bool withLine = true);
    void Wire(QLineEdit* edit, QLineEdit* confirmation, QLabel* status, const std::string& reference);
    void ValidateGuarded(const Group& group);
    void Run();
    void UpdateOkButton();
    std::uint8_t GroupBit(const QLineEdit* edit) const;

    // Runs one card operation of the operations layer (each holds the card
    // in a session of its own); the dialog is disabled meanwhile. Returns
    // the failure, if any, once the card has been released again.
    std::optional<Failure> OnCard(const std::function<void()>& operation);
    // The outcome of a change or unblocking: the success text and closing,
    // or the headline with the wrong-value text (its %1 the tries left) or
    // the hint; no tries left closes the dialog after the message.
    void Report(const std::optional<Failure>& failure, const QString& success, const QString& headline,
                const QString& wrongValue);
    void ShowInformation(const QString& text);
    void ShowError(const QString& headline, const QString& detail);
    QString Hint() const;
    void LockOut();

    Ui_PinDialog ui;
    std::shared_ptr<Card> card;
    std::uint8_t validGroups = 0;
    std::string pinReference;
    std::string pukReference;
    bool compareWithCurrent = false;
    std::vector<Group> groups;
    std::function<void()> okAction;
};
