// The certificate panel: one slot's certificate file and private key shown
// by the card data load, and the import from a PKCS#12 file and the removal
// of a slot's certificate, each run as a background task (the card work is
// Manager::ImportCertificate and Manager::RemoveCertificate).
#include "manager/Holmbrook.h"
#include "manager/ViewConversions.h"
#include "manager/operations/WriteCertificateSlot.h"

#include "Terminal/Card/Card.h"
#include "Terminal/Card/CertificateLoader.h"
#include "Terminal/Foundation/Log.h"
#include "Terminal/Foundation/TerminalException.h"

#include <QCheckBox>
#include <QDateTime>
#include <QFileDialog>
#include <QGroupBox>
#include <QInputDialog>
#include <QLabel>
#include <QLocale>
#include <QPushButton>

#include <openssl/crypto.h>

using Dov::Ziruvorozo::Terminal::Card;
using Dov::Ziruvorozo::Terminal::CertificateFormat;
using Dov::Ziruvorozo::Terminal::CertificateLoader;
using Dov::Ziruvorozo::Terminal::ErrorCode;
using Dov::Ziruvorozo::Terminal::LogLevel;
using Dov::Ziruvorozo::Terminal::TerminalException;

namespace Manager = Dov::Ziruvorozo::Manager;

namespace {

// Pixmaps for the status icons of a slot: OkIcon marks a certificate or key that exists, NokIcon
// one that does not.
const QString OkIcon = QStringLiteral(":/Holmbrook/Images/Ok_16.png");
const QString NokIcon = QStringLiteral(":/Holmbrook/Images/Nok_16.png");

// A widget of one slot's group, by the part of its name after the descriptor.
template <typename T>
T* SlotWidget(QGroupBox* group, const char* prefix, const QString& descriptor, const char* field)
{
    // The child is found by its full object name, prefix + descriptor + field; for example prefix
    // "b" and field "Preview" look up "b" + descriptor + "Preview". A missing widget throws, and
    // ShowCertificate's catch then hides the whole group.
    T* widget = group->findChild<T*>(QLatin1String(prefix) + descriptor + QLatin1String(field));
    if (widget == nullptr)
        throw TerminalException(ErrorCode::InvalidState, "Certificate panel widget not found.");
    return widget;
}

// The expiry moment of a validity text: UTCTime has a two-digit year, which
// the century completes; GeneralizedTime (years from 2050) carries all four.
QDateTime ExpiryOf(const std::string& validTo)
{
    QString text = QString::fromLatin1(validTo.data(), int(validTo.size()));
    // A 13-character text is UTCTime (YYMMDDHHMMSSZ); prepending "20" makes it the 15 characters
    // the format expects, e.g. "491231235959Z" becomes "20491231235959Z". Any two-digit year is
    // completed as 20YY.
    if (text.size() == 13)
        text.prepend(QStringLiteral("20"));
    QDateTime moment = QDateTime::fromString(text, QStringLiteral("yyyyMMddHHmmss'Z'"));
    // The parsed fields are taken as UTC, so the caller's toLocalTime shifts them to the local
    // zone for display.
    moment.setTimeSpec(Qt::UTC);
    return moment;
}


// A PKCS#12 password as the loader takes it, wiped when the task is done.
class Password {
public:
    explicit Password(const QString& typed)
    {
        // The UTF-8 bytes are copied into the string, and the temporary byte array is wiped before
        // it is freed.
        QByteArray utf8 = typed.toUtf8();
        text.assign(utf8.constData(), std::size_t(utf8.size()));
        OPENSSL_cleanse(utf8.data(), std::size_t(utf8.size()));
    }
    // Wipes the string's buffer on destruction. Copying is deleted, so this one object owns the
    // secret bytes.
    ~Password() { OPENSSL_cleanse(text.data(), text.size()); }
    Password(const Password&) = delete;
    Password& operator=(const Password&) = delete;

    const std::string& Get() const { return text; }

private:
    std::string text;
};

} // namespace

// Fills one slot's group and returns slot.HoldsCertificate(). It returns false without showing
// anything when the group is not found, when the slot is unreadable, or when any widget lookup
// throws.
bool Holmbrook::ShowCertificate(const QString& descriptor, const Manager::CertificateSlot& slot, bool importEnabled)
{
    auto* group = ui.tabCertificates->findChild<QGroupBox*>(QStringLiteral("gb") + descriptor);
    if (group == nullptr)
        return false;
    try {
        SlotWidget<QPushButton>(group, "b", descriptor, "Preview")->hide();
        // Browse is only ever enabled here, never disabled.
        if (importEnabled)
            SlotWidget<QPushButton>(group, "b", descriptor, "Browse")->setEnabled(true);
        // An unreadable slot hides its group before any other widget is looked up.
        if (!slot.readable) {
            group->hide();
            return false;
        }
        group->show();

        auto* enabled = SlotWidget<QCheckBox>(group, "cb", descriptor, "Enabled");
        auto* certificateIcon = SlotWidget<QLabel>(group, "l", descriptor, "CertificateStatusIcon");
        auto* certificateStatus = SlotWidget<QLabel>(group, "l", descriptor, "CertificateStatus");
        auto* preview = SlotWidget<QPushButton>(group, "b", descriptor, "Preview");
        auto* validTo = SlotWidget<QLabel>(group, "l", descriptor, "ValidTo");
        auto* warning = SlotWidget<QLabel>(group, "l", descriptor, "ValidToWarning");
        auto* keyIcon = SlotWidget<QLabel>(group, "l", descriptor, "PrivateKeyStatusIcon");
        auto* keyStatus = SlotWidget<QLabel>(group, "l", descriptor, "PrivateKeyStatus");
        auto* qualified = SlotWidget<QCheckBox>(group, "cb", descriptor, "Qualified");
        auto* type = SlotWidget<QLabel>(group, "l", descriptor, "Type");

        QString typeText;
        if (const auto& certificate = slot.certificate) {
            enabled->setChecked(true);
            certificateIcon->setPixmap(QPixmap(OkIcon));
            certificateStatus->setText(tr("Exists"));
            preview->setEnabled(true);
            const QDateTime expiry = ExpiryOf(certificate->validTo);
            validTo->setText(expiry.toLocalTime().date().toString(QLocale::system().dateFormat(QLocale::ShortFormat)));
            // The warning also shows for a certificate that has already expired, because it is
            // shown whenever the expiry is earlier than one month from now.
            warning->setVisible(expiry < QDateTime::currentDateTime().addMonths(1));
            const QString bits = QString::number(certificate->keyBits);
            // An EC key of 256 bits gives "EC 256", plus " (" + curve + ")" when a curve name is
            // known. An RSA key of 2048 bits gives "RSA 2048".
            typeText = certificate->ec ? QStringLiteral("EC ") + bits
                    + (certificate->curve.empty() ? QString() : QStringLiteral(" (") + Utf8(certificate->curve) + QStringLiteral(")"))
                                       : QStringLiteral("RSA ") + bits;
        } else {
            // Without a certificate, the Enabled box follows the slot's own flag and does not
            // simply turn off.
            enabled->setChecked(slot.enabled);
            certificateIcon->setPixmap(QPixmap(NokIcon));
            certificateStatus->setText(tr("Not Exists"));
            preview->setEnabled(false);
            validTo->setText(QString());
            warning->hide();
        }
        // typeText is set only when a certificate exists, so a key without a certificate shows an
        // empty type. The Delete button is touched only when a key exists and import is enabled.
        if (slot.keyFound) {
            keyIcon->setPixmap(QPixmap(OkIcon));
            keyStatus->setText(tr("Exists"));
            qualified->setChecked(slot.nonRepudiation);
            type->setText(typeText);
            if (importEnabled) {
                auto* remove = SlotWidget<QPushButton>(group, "b", descriptor, "Delete");
                remove->setEnabled(true);
                remove->setVisible(true);
            }
        } else {
            keyIcon->setPixmap(QPixmap(NokIcon));
            keyStatus->setText(tr("Not Exists"));
            qualified->setChecked(false);
            type->setText(tr("?"));
        }
        return slot.HoldsCertificate();
    } catch (...) {
        // Any widget lookup that failed above lands here.
        group->hide();
        return false;
    }
}

void Holmbrook::PreviewCertificate(QString /*id*/, QString /*descriptor*/) {}

void Holmbrook::ReloadCertificates() {}

void Holmbrook::ImportCertificate(QString id, QString /*descriptor*/)
{
    // The ticket is taken before the dialogs run, so the task works on the card that was shown
    // when the import was asked for.
    const ViewTicket asked = Ticket();
    emit TaskStarting(tr("Importing Certificate..."));
    QFileDialog files(this, tr("Select Certificate"), QString(),
                      tr("PKCS#12") + QStringLiteral(" (*.pfx *.p12);;") + tr("All Files") + QStringLiteral(" (*.*)"));
    files.setFileMode(QFileDialog::ExistingFile);
    // The busy state has disabled the window; the dialogs take the input.
    files.setEnabled(true);
    // Each cancel path ends the busy state that TaskStarting began, with no message.
    if (files.exec() != QDialog::Accepted || files.selectedFiles().isEmpty()) {
        emit TaskFinished(false, QString(), QString());
        return;
    }
    const std::string path = files.selectedFiles().first().toUtf8().toStdString();
    QInputDialog input(this);
    input.setWindowTitle(tr("Input Password"));
    input.setLabelText(tr("Type the password for the private key.") + QStringLiteral("\n\n") + tr("Password")
                       + QStringLiteral(":"));
    input.setTextEchoMode(QLineEdit::Password);
    input.setEnabled(true);
    if (input.exec() != QDialog::Accepted) {
        emit TaskFinished(false, QString(), QString());
        return;
    }
    // Password cannot be copied, so the task holds it through a shared pointer. Its bytes are
    // wiped when the last holder is destroyed.
    auto password = std::make_shared<Password>(input.textValue());
    // Clears the password text that the dialog still holds.
    input.setTextValue(QString());
    StartTask([this, ticket = Answered(asked), id, path, password] {
        try {
            // A file that does not load leaves the card untouched.
            const auto bundle = CertificateLoader::Load(path, CertificateFormat::Pkcs12, password->Get());
            // The slot is changed only after the bundle has loaded. On success the view is
            // reloaded before the success message is sent.
            ChangeCertificateSlot(ticket, [&](Card& card) { Manager::ImportCertificate(card, id.toStdString(), bundle); });
            emit TaskFinished(false, QString(), tr("The certificate has been successfully imported."));
        } catch (...) {
            // CertificateFailure rethrows the exception being handled, so it has to be called
            // inside this handler.
            emit TaskFinished(true, CertificateFailure(tr("Import of certificate failed."), true), QString());
        }
    });
}

void Holmbrook::DeleteCertificate(QString id, QString /*descriptor*/)
{
    const ViewTicket asked = Ticket();
    // The confirmation comes before TaskStarting, so a declined removal has no busy state to end.
    if (!Confirm(tr("Confirm Certificate Removal"), tr("Are you sure you want to remove the certificate from card?")))
        return;
    // Announced before the task is queued, so the window is busy at once.
    emit TaskStarting(tr("Removing certificate..."));
    StartTask([this, ticket = Answered(asked), id] {
        try {
            ChangeCertificateSlot(ticket, [&](Card& card) { Manager::RemoveCertificate(card, id.toStdString()); });
            emit TaskFinished(false, QString(), tr("The certificate has been successfully removed."));
        } catch (...) {
            emit TaskFinished(true, CertificateFailure(tr("Remove of certificate failed."), false), QString());
        }
    });
}

void Holmbrook::ChangeCertificateSlot(const ViewTicket& ticket, const std::function<void(Card&)>& change)
{
    // A missing card throws CardRemoved before the change runs. The reload runs only if the change
    // returns without throwing.
    if (!ticket.card)
        throw TerminalException(ErrorCode::CardRemoved, "Card has been removed.");
    change(*ticket.card);
    ReloadFor(ticket);
}

QString Holmbrook::CertificateFailure(const QString& headline, bool import)
{
    const QString hint = tr("Please try the action again.\nIf the error persist please contact your System Administrator.");
    QString detail = hint;
    try {
        // Rethrows the exception currently being handled so that its type can be examined. Called
        // outside a catch handler, this would call std::terminate.
        throw;
    } catch (const TerminalException& e) {
        Log->Append(LogLevel::Error, headline.toUtf8().toStdString() + " " + e.what());
        const struct {
            ErrorCode code;
            const char* text;
        } importTexts[] = {
            {ErrorCode::OpenFileFailed, QT_TR_NOOP("Unable to open file.")},
            {ErrorCode::InvalidFileFormat, QT_TR_NOOP("The file is not in correct format.")},
            {ErrorCode::InvalidPassword, QT_TR_NOOP("The password you entered is incorrect.")},
            {ErrorCode::PrivateKeyMissing, QT_TR_NOOP("The file does not contain private key.")},
            {ErrorCode::UserCertificateNotFound, QT_TR_NOOP("The file does not contain user certificate.")},
            {ErrorCode::InvalidPrivateKeyType, QT_TR_NOOP("The contained key type is not valid.")},
            {ErrorCode::InvalidPrivateKeySize, QT_TR_NOOP("The contained key size is not valid.")},
        };
        // By default a TerminalException gets the unknown-error text plus the hint.
        // SecureChannelCorrupt replaces this, and the file-related codes replace it only for an
        // import. For example, InvalidPassword on import shows "The password you entered is
        // incorrect." with no hint, while the same code on removal keeps the unknown-error text.
        detail = tr("Unknown error has occured.") + QStringLiteral("\n") + hint;
        if (e.code == ErrorCode::SecureChannelCorrupt)
            detail = tr("Unable to open administrative access to card.");
        // The codes in the table are distinct, so at most one entry matches.
        for (const auto& text : importTexts)
            if (import && e.code == text.code)
                detail = tr(text.text);
    } catch (const std::exception& e) {
        // Any other std::exception is logged, and its detail stays the hint alone. A non-standard
        // exception is neither logged nor described.
        Log->Append(LogLevel::Error, headline.toUtf8().toStdString() + " " + e.what());
    } catch (...) {
    }
    // Builds two HTML paragraphs: the headline, then the detail.
    return QStringLiteral("<p>") + headline + QStringLiteral("</p><p>") + detail + QStringLiteral("</p>");
}
