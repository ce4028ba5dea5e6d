/*
 * Answers the issuer's three activation steps with JSON objects, each wrapped in a single member
 * named after the response. CheckCard finds the card by "card_serial", requires "pin" to equal the
 * holder's OIB, and opens a transaction "act-N" holding a copy of the card. StartCard gives that
 * transaction a code. ExecCard checks the request's digest of that code, then returns the
 * encrypted initial PIN and closes the transaction. Any mismatch answers {"result": false} under
 * the same wrapper name.
 */
#include "tests/standins/issuer/IssuerActivationService.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QRandomGenerator>

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

namespace Dov::Ziruvorozo::StandIns {

namespace {

// A missing or non-string member reads as an empty string.
std::string Text(const QJsonObject& request, const char* member)
{
    return request.value(QLatin1String(member)).toString().toStdString();
}

QJsonObject Wrapped(const char* name, QJsonObject members)
{
    return QJsonObject{{QLatin1String(name), members}};
}

QJsonObject Refused(const char* name)
{
    return Wrapped(name, QJsonObject{{QStringLiteral("result"), false}});
}

} // namespace

void IssuerActivationService::AddCard(const IssuerCard& card)
{
    // A second card with the same serial replaces the first.
    cards[card.cardSerial] = card;
}

QJsonObject IssuerActivationService::CheckCard(const QJsonObject& request)
{
    const auto found = cards.find(Text(request, "card_serial"));
    if (found == cards.end() || found->second.oib != Text(request, "pin"))
        return Refused("checkCardResponse");
    // Pre-increment makes the first id "act-1"; the counter never resets, so ids stay unique for
    // this instance.
    const std::string id = "act-" + std::to_string(++transactionCount);
    // The card is copied into the transaction, so a later AddCard for the same serial does not
    // change an open transaction.
    transactions[id] = Transaction{found->second, std::string()};
    return Wrapped("checkCardResponse",
                   QJsonObject{{QStringLiteral("result"), true},
                               {QStringLiteral("act_trans"), QString::fromStdString(id)},
                               {QStringLiteral("act_method_type"), QString::fromStdString(found->second.methodType)},
                               {QStringLiteral("act_method_details"),
                                QString::fromStdString(found->second.methodDetails)}});
}

QJsonObject IssuerActivationService::StartCard(const QJsonObject& request)
{
    const auto found = transactions.find(Text(request, "act_trans"));
    if (found == transactions.end())
        return Refused("startCardResponse");
    // A scripted code is used once and then cleared, so the following start_card draws again.
    std::string code = nextCode;
    nextCode.clear();
    if (code.empty())
        code = QString::number(QRandomGenerator::global()->bounded(100000, 1000000)).toStdString();
    // A repeated start_card on the same transaction replaces its code; only the newest one is
    // accepted.
    found->second.code = code;
    sentCode = code;
    const QString expiry =
        QDateTime::currentDateTime().addSecs(15 * 60).toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"));
    return Wrapped("startCardResponse", QJsonObject{{QStringLiteral("result"), true},
                                                    {QStringLiteral("act_expire"), expiry}});
}

QJsonObject IssuerActivationService::ExecCard(const QJsonObject& request)
{
    const auto found = transactions.find(Text(request, "act_trans"));
    if (found == transactions.end() || found->second.code.empty())
        return Refused("execCardResponse");
    const Transaction& transaction = found->second;
    const QByteArray expected =
        QCryptographicHash::hash(QByteArray::fromStdString(transaction.code), QCryptographicHash::Sha512).toHex();
    // toHex gives lowercase hex, and the comparison is exact, so an uppercase digest is refused.
    if (request.value(QStringLiteral("value")).toString().toLatin1() != expected)
        return Refused("execCardResponse");
    const QString encrypted = EncryptInitialPin(transaction.card.oib, transaction.card.cardSerial, transaction.code,
                                                transaction.card.initialPin);
    // Erased only after encryption succeeds; a transaction can be executed once.
    transactions.erase(found);
    return Wrapped("execCardResponse", QJsonObject{{QStringLiteral("result"), true},
                                                   {QStringLiteral("encryptedValue"), encrypted}});
}

QString IssuerActivationService::EncryptInitialPin(const std::string& oib, const std::string& cardSerial,
                                                   const std::string& code, const std::string& pin)
{
    const QByteArray key =
        QCryptographicHash::hash(QByteArray::fromStdString(oib + cardSerial + code), QCryptographicHash::Md5).toHex();
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                            EVP_CIPHER_CTX_free);
    // ECB padding adds 1 to 16 bytes, so pin size + 32 always fits; a 4-digit PIN encrypts to 16
    // bytes.
    QByteArray out(static_cast<int>(pin.size()) + 32, '\0');
    int written = 0;
    int last = 0;
    if (!context
        || EVP_EncryptInit_ex(context.get(), EVP_aes_256_ecb(), nullptr,
                              reinterpret_cast<const unsigned char*>(key.constData()), nullptr)
            != 1
        || EVP_EncryptUpdate(context.get(), reinterpret_cast<unsigned char*>(out.data()), &written,
                             reinterpret_cast<const unsigned char*>(pin.data()), static_cast<int>(pin.size()))
            != 1
        || EVP_EncryptFinal_ex(context.get(), reinterpret_cast<unsigned char*>(out.data()) + written, &last) != 1)
        throw std::runtime_error("cannot encrypt the initial PIN");
    // Trimmed to the bytes EncryptUpdate and EncryptFinal actually wrote.
    out.truncate(written + last);
    return QString::fromLatin1(out.toBase64());
}

} // namespace Dov::Ziruvorozo::StandIns
