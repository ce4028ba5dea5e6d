/*
 * One PIN entry dialog serves four flows, chosen by the Exec overload: card activation, unlock
 * with a new PIN, PIN or PUK change, and PIN unblocking with the PUK. Each Exec stores the card,
 * sets compareWithCurrent and the labels, shows or hides field groups, wires the fields to
 * Validate, sets okAction and calls Run. Validate reads the length rules of the group's PIN
 * object, updates the rule panel and the group's status mark, and records the result as a bit in
 * validGroups. UpdateOkButton enables OK only when the bit of every visible group is set.
 */
#include "manager/dialogs/QPinDialog.h"

#include "manager/dialogs/DialogIcon.h"
#include "manager/operations/PinOf.h"

#include "Terminal/Card/Card.h"
#include "Terminal/Card/Pin.h"

#include <QEvent>
#include <QLineEdit>
#include <QPixmap>
#include <QTimer>

#include <initializer_list>

using Dov::Ziruvorozo::Terminal::Pin;
using Dov::Ziruvorozo::Terminal::ReadBehaviour;

namespace {

const ReadBehaviour CacheThenCard = ReadBehaviour::ReadFromCache | ReadBehaviour::ReadFromCard;
// A PIN object without a maximum length still cannot take more than one
// command's data field.
constexpr int UnknownMaximum = 255;
// The one minimum for which the rule panel asks for an exact length.
constexpr int ExactLength = 10;

// Puts the ok or not-ok image from the resources on a rule or status label.
void ShowMark(QLabel* label, bool ok)
{
    label->setPixmap(QPixmap(ok ? QStringLiteral(":/Holmbrook/Images/Ok_16.png")
                                : QStringLiteral(":/Holmbrook/Images/Nok_16.png")));
}

bool IsAsciiLetterOrDigit(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'0' && u <= u'9') || (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z');
}

// On a card with two key sets PIN "02" guards the identification keys and
// the holder knows it as the identification PIN; on a card with one key set
// it is the user PIN. A second-generation card names it so too.
bool NamesIdentificationPin(const QPinDialog::Card& card)
{
    return card.GetFamily().HasTwoKeySets() || card.GetGeneration() == 2;
}

// Set while Validate re-checks the new-value groups after a change of the
// current value; shared by all dialogs, touched on the GUI thread only.
bool resetMessages = false;

struct ResetMessagesScope {
    // The flag is set for the life of the scope, and the destructor clears it even when a nested
    // validation throws.
    ResetMessagesScope() { resetMessages = true; }
    ~ResetMessagesScope() { resetMessages = false; }
};

} // namespace

QPinDialog::QPinDialog(QWidget* parent) : QDialog(parent)
{
    ui.setupUi(this);
    setWindowIcon(DialogIcon());
    connect(ui.bCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(ui.bOk, &QPushButton::clicked, this, [this] {
        if (!okAction)
            return;
        // The operations report their own failures; whatever still escapes
        // (a message box that cannot be built) must not unwind into Qt.
        try {
            okAction();
        } catch (...) {
            // After an escaped exception the dialog is enabled again, so the operator can retry or
            // cancel.
            setEnabled(true);
        }
    });
}

QPinDialog::~QPinDialog() = default;

void QPinDialog::Exec(std::shared_ptr<Card> activated, bool showIdentification, bool showSignature, bool showPuk,
                      const std::string& initialPin)
{
    card = std::move(activated);
    compareWithCurrent = true;
    PrepareForm(tr("Card Activation"));
    ui.lCurrentPin->setText(tr("Initial PIN"));
    ui.lAuthPin->setText(NamesIdentificationPin(*card) ? tr("Identification PIN") : tr("User PIN"));
    ShowGroup("AuthPin", showIdentification, false);
    ShowGroup("SignPin", showSignature);
    ShowGroup("Puk", showPuk);

    // The PIN object of each shown group is read before any field is wired; the returned value is
    // not kept, and a failure here leaves Exec before the dialog opens.
    if (showIdentification)
        card->Get<Pin>("02", CacheThenCard);
    if (showSignature)
        card->Get<Pin>("01", CacheThenCard);
    if (showPuk)
        card->Get<Pin>("05", CacheThenCard);

    // A supplied initial PIN fills a disabled field and is checked once; the field is not wired
    // because the operator cannot edit it.
    if (!initialPin.empty()) {
        ui.leCurrentPin->setEnabled(false);
        ui.leCurrentPin->setText(QString::fromUtf8(initialPin.data(), static_cast<int>(initialPin.size())));
        Validate(ui.leCurrentPin, nullptr, ui.lCurrentPinStatus, "02");
    } else {
        Wire(ui.leCurrentPin, nullptr, ui.lCurrentPinStatus, "02");
    }
    if (showIdentification)
        Wire(ui.leAuthPin, ui.leAuthPinConf, ui.lAuthPinStatus, "02");
    if (showSignature) {
        Wire(ui.leSignPin, ui.leSignPinConf, ui.lSignPinStatus, "01");
        // The signature and PUK groups are checked at once, so their marks and bits match the
        // empty fields when the dialog opens.
        Validate(ui.leSignPin, ui.leSignPinConf, ui.lSignPinStatus, "01");
    }
    if (showPuk) {
        Wire(ui.lePuk, ui.lePukConf, ui.lPukStatus, "05");
        Validate(ui.lePuk, ui.lePukConf, ui.lPukStatus, "05");
    }
    okAction = [this] { Activate(); };
    Run();
}

// Only the current field is shown, relabelled as the new PIN and without a confirmation; with
// compareWithCurrent false it does not have to differ from any other value.
void QPinDialog::Exec(std::shared_ptr<Card> unlocked)
{
    card = std::move(unlocked);
    compareWithCurrent = false;
    PrepareForm(tr("Card Unlock"));
    ui.lCurrentPin->setText(tr("New PIN"));
    ShowGroup("AuthPin", false);
    ShowGroup("SignPin", false);
    ShowGroup("Puk", false);
    Wire(ui.leCurrentPin, nullptr, ui.lCurrentPinStatus, "02");
    Validate(ui.leCurrentPin, nullptr, ui.lCurrentPinStatus, "02");
    okAction = [this] { Unlock(); };
    Run();
}

void QPinDialog::Exec(std::shared_ptr<Card> changed, const std::string& reference)
{
    card = std::move(changed);
    compareWithCurrent = true;
    pinReference = reference;
    QString title;
    if (reference == "01") {
        title = tr("Signature PIN Change");
        ui.lAuthPin->setText(tr("New PIN"));
    } else if (reference == "02") {
        title = NamesIdentificationPin(*card) ? tr("Identification PIN Change") : tr("User PIN Change");
        ui.lAuthPin->setText(tr("New PIN"));
    } else if (reference == "03") {
        title = tr("Admin PIN Change");
        ui.lAuthPin->setText(tr("New PIN"));
    } else if (reference == "05") {
        title = tr("PUK Change");
        ui.lCurrentPin->setText(tr("Current PUK"));
        ui.lAuthPin->setText(tr("New PUK"));
        ui.lAuthPinConf->setText(tr("PUK Confirmation"));
    }
    // A reference outside 01, 02, 03 and 05 leaves the title empty, so PrepareForm keeps the
    // existing window title.
    PrepareForm(title);
    // The current value and the new value both follow the rules of the same reference.
    OpenCurrentAndNew(reference, reference);
    if (reference == "01" || reference == "02" || reference == "03")
        okAction = [this, reference] { ChangePin(reference); };
    else if (reference == "05")
        okAction = [this, reference] { ChangePuk(reference); };
    Run();
}

void QPinDialog::Exec(std::shared_ptr<Card> blocked, const std::string& pinRef, const std::string& pukRef)
{
    card = std::move(blocked);
    compareWithCurrent = false;
    pinReference = pinRef;
    pukReference = pukRef;
    QString title;
    if (pinRef == "01")
        title = tr("Signature PIN Unlock");
    else if (pinRef == "02")
        title = tr("Identification PIN Unlock");
    PrepareForm(title);
    ui.lCurrentPin->setText(tr("PUK"));
    ui.lAuthPin->setText(tr("New PIN"));
    // The current field is judged by the PUK's rules and the new field by the PIN's; with
    // compareWithCurrent false, the new PIN may equal the PUK.
    OpenCurrentAndNew(pukRef, pinRef);
    if (pinRef == "01" || pinRef == "02")
        okAction = [this, pinRef] { UnlockPin(pinRef); };
    Run();
}

void QPinDialog::PrepareForm(const QString& title)
{
    if (!title.isEmpty())
        setWindowTitle(title);
    ShowGroup("AdminPin", false);
}

void QPinDialog::OpenCurrentAndNew(const std::string& currentReference, const std::string& newReference)
{
    ShowGroup("AuthPin", true);
    ShowGroup("SignPin", false);
    ShowGroup("Puk", false);
    Wire(ui.leCurrentPin, nullptr, ui.lCurrentPinStatus, currentReference);
    Wire(ui.leAuthPin, ui.leAuthPinConf, ui.lAuthPinStatus, newReference);
    Validate(ui.leCurrentPin, nullptr, ui.lCurrentPinStatus, currentReference);
    Validate(ui.leAuthPin, ui.leAuthPinConf, ui.lAuthPinStatus, newReference);
}

void QPinDialog::ShowGroup(const char* name, bool shown, bool withLine)
{
    const QString group = QString::fromLatin1(name);
    // Widget names are built from prefixes and suffixes: for "Puk" they are lPuk, lePuk, lPukConf,
    // lePukConf, lPukStatus and, with the line, lPukLine. Names the form lacks are skipped by the
    // null check.
    QStringList names = {QStringLiteral("l") + group, QStringLiteral("le") + group, QStringLiteral("l") + group + "Conf",
                         QStringLiteral("le") + group + "Conf", QStringLiteral("l") + group + "Status"};
    if (withLine)
        names << QStringLiteral("l") + group + "Line";
    for (const QString& objectName : names) {
        if (auto* widget = findChild<QWidget*>(objectName))
            widget->setVisible(shown);
    }
}

void QPinDialog::Wire(QLineEdit* edit, QLineEdit* confirmation, QLabel* status, const std::string& reference)
{
    groups.push_back(Group{edit, confirmation, status, reference});
    // The lambdas capture a copy of the group, not a reference into `groups`, which a later
    // push_back may reallocate.
    const Group group = groups.back();
    for (QLineEdit* field : {edit, confirmation}) {
        if (field == nullptr)
            continue;
        // The event filter selects the field's text whenever the field gains focus.
        field->installEventFilter(this);
        connect(field, &QLineEdit::textChanged, this, [this, group] { ValidateGuarded(group); });
        connect(field, &QLineEdit::selectionChanged, this, [this, group] { ValidateGuarded(group); });
    }
}

void QPinDialog::ValidateGuarded(const Group& group)
{
    try {
        Validate(group.edit, group.confirmation, group.status, group.reference);
    } catch (...) {
        // The PIN rules could not be read (the card went away between two
        // keystrokes): the group cannot be judged valid.
        ShowMark(group.status, false);
        validGroups &= static_cast<std::uint8_t>(~GroupBit(group.edit));
        UpdateOkButton();
    }
}

void QPinDialog::Validate(QLineEdit* edit, QLineEdit* confirmation, QLabel* status, const std::string& reference)
{
    const auto pin = Dov::Ziruvorozo::Manager::PinOf(*card, reference);
    // A PIN object without a minimum length accepts lengths from 0, and one without a maximum is
    // capped at UnknownMaximum.
    const int minimum = pin->GetMinLength().value_or(0);
    const int maximum = pin->GetMaxLength() ? static_cast<int>(*pin->GetMaxLength()) : UnknownMaximum;
    const QString text = edit->text();
    const int length = static_cast<int>(text.size());
    bool valid = true;

    // The rule panel's texts and rows are shared by all groups and describe the group being
    // validated; during the cross-check of other groups they are left as they are.
    if (!resetMessages) {
        const bool showDifferent = confirmation != nullptr && compareWithCurrent;
        ui.lDifferent->setVisible(showDifferent);
        ui.lDifferentIcon->setVisible(showDifferent);
        ui.lConfirmed->setVisible(confirmation != nullptr);
        ui.lConfirmedIcon->setVisible(confirmation != nullptr);
        if (minimum == ExactLength) {
            // The row states the length that is checked.
            ui.lExact->setText(tr("Must contain exact %1 characters").arg(minimum));
        } else {
            ui.lMinimum->setText(tr("Must contain at least %1 characters").arg(minimum));
            ui.lMaximum->setText(tr("Must contain maximum %1 characters").arg(maximum));
        }
        ui.lMinimum->setVisible(minimum != ExactLength);
        ui.lMaximum->setVisible(minimum != ExactLength);
        ui.lMaximumIcon->setVisible(minimum != ExactLength);
        ui.lExact->setVisible(minimum == ExactLength);
    }

    // With a minimum of 10, only a length of exactly 10 passes and no maximum is checked;
    // otherwise a minimum of 4 and a maximum of 8 accept a five-character value and reject three
    // or nine characters.
    if (!resetMessages && minimum == ExactLength) {
        const bool exact = length == minimum;
        ShowMark(ui.lMinimumIcon, exact);
        valid = valid && exact;
    } else {
        const bool longEnough = length >= minimum;
        ShowMark(ui.lMinimumIcon, longEnough);
        const bool shortEnough = length <= maximum;
        ShowMark(ui.lMaximumIcon, shortEnough);
        valid = valid && longEnough && shortEnough;
    }

    // Only new-value groups in the activation and change flows must differ from the current field;
    // in every other case this row is shown as met.
    if (confirmation != nullptr && compareWithCurrent) {
        const bool differs = text != ui.leCurrentPin->text();
        ShowMark(ui.lDifferentIcon, differs);
        valid = valid && differs;
    } else {
        ShowMark(ui.lDifferentIcon, true);
    }

    // A new current value can make a new value equal or unequal to it, so each visible new-value
    // group is validated again. ValidateGuarded keeps one group's failure from stopping the
    // others. The nested calls do not come back here, because their edit is a different field.
    if (compareWithCurrent && edit == ui.leCurrentPin) {
        ResetMessagesScope scope;
        for (QLineEdit* other : {ui.leAuthPin, ui.leSignPin, ui.leAdminPin, ui.lePuk}) {
            if (!other->isVisible())
                continue;
            for (const Group& group : groups) {
                if (group.edit == other) {
                    ValidateGuarded(group);
                    break;
                }
            }
        }
    }

    // Groups without a confirmation field always pass this check.
    const bool confirmed = confirmation == nullptr || confirmation->text() == text;
    ShowMark(ui.lConfirmedIcon, confirmed);
    valid = valid && confirmed;

    bool allowed = true;
    // An empty text passes this check; only the length check rejects it, and only when the minimum
    // is above zero.
    for (const QChar c : text)
        allowed = allowed && IsAsciiLetterOrDigit(c);
    ShowMark(ui.lCodingIcon, allowed);
    valid = valid && allowed;

    ShowMark(status, valid);
    // GroupBit returns 0 for a field it does not know, which leaves validGroups unchanged.
    const std::uint8_t bit = GroupBit(edit);
    if (valid)
        validGroups |= bit;
    else
        validGroups &= static_cast<std::uint8_t>(~bit);
    UpdateOkButton();
}

// Each field owns one bit of validGroups: 1, 2, 4, 8 and 16.
std::uint8_t QPinDialog::GroupBit(const QLineEdit* edit) const
{
    if (edit == ui.leCurrentPin)
        return 1;
    if (edit == ui.leSignPin)
        return 2;
    if (edit == ui.leAuthPin)
        return 4;
    if (edit == ui.leAdminPin)
        return 8;
    if (edit == ui.lePuk)
        return 16;
    return 0;
}

void QPinDialog::UpdateOkButton()
{
    const std::pair<const QWidget*, std::uint8_t> indicators[] = {
        {ui.lCurrentPin, 1}, {ui.lSignPinStatus, 2}, {ui.lAuthPinStatus, 4}, {ui.lAdminPinStatus, 8}, {ui.lPukStatus, 16},
    };
    // isVisible is false for every widget until the dialog is on screen, so calls made before exec
    // enable OK; the group of a hidden indicator is not required.
    bool enabled = true;
    for (const auto& [indicator, bit] : indicators)
        enabled = enabled && (!indicator->isVisible() || (validGroups & bit) != 0);
    ui.bOk->setEnabled(enabled);
}

bool QPinDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::FocusIn) {
        if (auto* edit = qobject_cast<QLineEdit*>(watched))
            edit->selectAll();
    }
    // Returning false lets the field handle the focus event as usual.
    return false;
}

void QPinDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Once on screen, OK follows the groups' state even before a field takes
    // the focus (validations before opening leave it enabled).
    QTimer::singleShot(0, this, &QPinDialog::UpdateOkButton);
}

void QPinDialog::Run()
{
    // A requested height of 0 makes the dialog shrink to fit the groups left visible.
    resize(width(), 0);
    exec();
}
