// The certificate panel: one slot's certificate file and private key shown
// by the card data load, and the import from a PKCS#12 file and the removal
// of a slot's certificate, each run as a background task (the card work is
// Manager::ImportCertificate and Manager::RemoveCertificate).
#include "manager/GuiPost.h"
#include "manager/Holmbrook.h"
#include "manager/ViewConversions.h"
#include "manager/operations/WriteCertificateSlot.h"

#include "Terminal/Card/Card.h"
#include "Terminal/Card/Certificate.h"
#include "Terminal/Card/CertificateLoader.h"
#include "Terminal/Card/FileCertificate.h"
#include "Terminal/Card/PrivateKey.h"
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
using Dov::Ziruvorozo::Terminal::Certificate;
using Dov::Ziruvorozo::Terminal::CertificateFormat;
using Dov::Ziruvorozo::Terminal::CertificateLoader;
using Dov::Ziruvorozo::Terminal::ErrorCode;
using Dov::Ziruvorozo::Terminal::FileCertificate;
using Dov::Ziruvorozo::Terminal::LogLevel;
using Dov::Ziruvorozo::Terminal::PrivateKey;
using Dov::Ziruvorozo::Terminal::TerminalException;

namespace Manager = Dov::Ziruvorozo::Manager;

namespace {

const QString OkIcon = QStringLiteral(":/Holmbrook/Images/Ok_16.png");
const QString NokIcon = QStringLiteral(":/Holmbrook/Images/Nok_16.png");

// A widget of one slot's group, by the part of its name after the descriptor.
template <typename T>
T* SlotWidget(QGroupBox* group, const char* prefix, const QString& descriptor, const char* field)
{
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
    if (text.size() == 13)
        text.prepend(QStringLiteral("20"));
    QDateTime moment = QDateTime::fromString(text, QStringLiteral("yyyyMMddHHmmss'Z'"));
    moment.setTimeSpec(Qt::UTC);
    return moment;
}


// A PKCS#12 password as the loader takes it, wiped when the task is done.
class Password {
public:
    explicit Password(const QString& typed)
    {
        QByteArray utf8 = typed.toUtf8();
        text.assign(utf8.constData(), std::size_t(utf8.size()));
        OPENSSL_cleanse(utf8.data(), std::size_t(utf8.size()));
    }
    ~Password() { OPENSSL_cleanse(text.data(), text.size()); }
    Password(const Password&) = delete;
    Password& operator=(const Password&) = delete;

    const std::string& Get() const { return text; }

private:
    std::string text;
};

} // namespace

bool Holmbrook::LoadCertificate(QString id, QString descriptor, bool importEnabled)
{
    auto* group = ui.tabCertificates->findChild<QGroupBox*>(QStringLiteral("gb") + descriptor);
    if (group == nullptr)
        return false;
    try {
        GuiPost::Hide(SlotWidget<QPushButton>(group, "b", descriptor, "Preview"));
        if (importEnabled)
            GuiPost::SetEnabled(SlotWidget<QPushButton>(group, "b", descriptor, "Browse"), true);

        const CardPtr card = CurrentCardOrThrow();
        const auto file = card->Get<FileCertificate>(id.toStdString());
        if (!file)
            throw TerminalException(ErrorCode::InvalidState, "Certificate file not found.");
        GuiPost::Show(group);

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

        const bool exists = !file->GetCertificateData().empty();
        QString typeText;
        if (exists) {
            Certificate certificate(file->GetCertificateData());
            certificate.ExtractValidity();
            GuiPost::SetChecked(enabled, true);
            GuiPost::SetPixmap(certificateIcon, OkIcon);
            GuiPost::SetText(certificateStatus, tr("Exists"));
            GuiPost::SetEnabled(preview, true);
            const QDateTime expiry = ExpiryOf(certificate.GetValidTo());
            GuiPost::SetText(validTo, expiry.toLocalTime().date().toString(QLocale::system().dateFormat(QLocale::ShortFormat)));
            GuiPost::SetVisible(warning, expiry < QDateTime::currentDateTime().addMonths(1));
            const QString bits = QString::number(certificate.GetKeyBits());
            if (certificate.GetKeyType() == Certificate::KeyTypeEc) {
                const std::string curve = certificate.GetECName();
                typeText = QStringLiteral("EC ") + bits
                    + (curve.empty() ? QString() : QStringLiteral(" (") + Utf8(curve) + QStringLiteral(")"));
            } else {
                typeText = QStringLiteral("RSA ") + bits;
            }
        } else {
            // A file with room only for the record's header holds no slot.
            const bool slotEnabled = file->GetSize() != 4;
            GuiPost::SetChecked(enabled, slotEnabled);
            GuiPost::SetPixmap(certificateIcon, NokIcon);
            GuiPost::SetText(certificateStatus, tr("Not Exists"));
            GuiPost::SetEnabled(preview, false);
            GuiPost::SetText(validTo, QString());
            GuiPost::Hide(warning);
            if (slotEnabled) {
                GuiPost::SetPixmap(keyIcon, NokIcon);
                GuiPost::SetText(keyStatus, tr("Not Exists"));
                GuiPost::SetChecked(qualified, false);
                GuiPost::SetText(type, tr("?"));
                return false;
            }
        }

        try {
            const auto key = card->Get<PrivateKey>(id.right(2).toStdString());
            if (!key)
                throw TerminalException(ErrorCode::InvalidState, "Private key not found.");
            GuiPost::SetPixmap(keyIcon, OkIcon);
            GuiPost::SetText(keyStatus, tr("Exists"));
            GuiPost::SetChecked(qualified, key->GetNonRepudiation() != 0);
            GuiPost::SetText(type, typeText);
            if (importEnabled) {
                auto* remove = SlotWidget<QPushButton>(group, "b", descriptor, "Delete");
                GuiPost::SetEnabled(remove, true);
                GuiPost::SetVisible(remove, true);
            }
        } catch (const std::exception&) {
            GuiPost::SetPixmap(keyIcon, NokIcon);
            GuiPost::SetText(keyStatus, tr("Not Exists"));
            GuiPost::SetChecked(qualified, false);
            GuiPost::SetText(type, tr("?"));
        }
        return exists;
    } catch (...) {
        GuiPost::Hide(group);
        return false;
    }
}

void Holmbrook::PreviewCertificate(QString /*id*/, QString /*descriptor*/) {}

void Holmbrook::ReloadCertificates() {}

void Holmbrook::ImportCertificate(QString id, QString /*descriptor*/)
{
    emit TaskStarting(tr("Importing Certificate..."));
    QFileDialog files(this, tr("Select Certificate"), QString(),
                      tr("PKCS#12") + QStringLiteral(" (*.pfx *.p12);;") + tr("All Files") + QStringLiteral(" (*.*)"));
    files.setFileMode(QFileDialog::ExistingFile);
    // The busy state has disabled the window; the dialogs take the input.
    files.setEnabled(true);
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
    auto password = std::make_shared<Password>(input.textValue());
    input.setTextValue(QString());
    StartTask([this, id, path, password] {
        try {
            // A file that does not load leaves the card untouched.
            const auto bundle = CertificateLoader::Load(path, CertificateFormat::Pkcs12, password->Get());
            ChangeCertificateSlot([&](Card& card) { Manager::ImportCertificate(card, id.toStdString(), bundle); });
            emit TaskFinished(false, QString(), tr("The certificate has been successfully imported."));
        } catch (...) {
            emit TaskFinished(true, CertificateFailure(tr("Import of certificate failed."), true), QString());
        }
    });
}

void Holmbrook::DeleteCertificate(QString id, QString /*descriptor*/)
{
    if (!Confirm(tr("Confirm Certificate Removal"), tr("Are you sure you want to remove the certificate from card?")))
        return;
    // Announced before the task is queued, so the window is busy at once.
    emit TaskStarting(tr("Removing certificate..."));
    StartTask([this, id] {
        try {
            ChangeCertificateSlot([&](Card& card) { Manager::RemoveCertificate(card, id.toStdString()); });
            emit TaskFinished(false, QString(), tr("The certificate has been successfully removed."));
        } catch (...) {
            emit TaskFinished(true, CertificateFailure(tr("Remove of certificate failed."), false), QString());
        }
    });
}

void Holmbrook::ChangeCertificateSlot(const std::function<void(Card&)>& change)
{
    // Only the pointer is taken under the mutex: the certificate work does
    // not hold it.
    const CardPtr card = CurrentCardOrThrow();
    change(*card);
    QMetaObject::invokeMethod(this, "LoadData", Qt::AutoConnection, Q_ARG(QString, Utf8(card->GetName())));
}

QString Holmbrook::CertificateFailure(const QString& headline, bool import)
{
    const QString hint = tr("Please try the action again.\nIf the error persist please contact your System Administrator.");
    QString detail = hint;
    try {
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
        detail = tr("Unknown error has occured.") + QStringLiteral("\n") + hint;
        if (e.code == ErrorCode::SecureChannelCorrupt)
            detail = tr("Unable to open administrative access to card.");
        for (const auto& text : importTexts)
            if (import && e.code == text.code)
                detail = tr(text.text);
    } catch (const std::exception& e) {
        Log->Append(LogLevel::Error, headline.toUtf8().toStdString() + " " + e.what());
    } catch (...) {
    }
    return QStringLiteral("<p>") + headline + QStringLiteral("</p><p>") + detail + QStringLiteral("</p>");
}
