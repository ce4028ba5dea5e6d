#pragma once

#include <QJsonObject>
#include <QString>

#include <map>
#include <string>

namespace Dov::Ziruvorozo::StandIns {

// A card as the issuer registered it for online activation.
struct IssuerCard {
    std::string cardSerial; // the card number
    std::string oib;        // the holder's identification number
    std::string initialPin; // what the card's identification PIN starts as
    std::string methodType = "sms";
    std::string methodDetails = "+385 91 555 0101";
};

// The activation methods of the issuer's web service, answered as the
// service would: check_card opens a transaction for a registered card,
// start_card "sends" the holder a fresh six-digit code, exec_card2 accepts
// the code's SHA-512 digest and returns the initial PIN, PKCS#7-padded and
// encrypted with AES-256 (ECB) under the ASCII text of the MD5 digest of
// OIB, card number and code. Not thread-safe: its owner serialises calls.
class IssuerActivationService {
public:
    void AddCard(const IssuerCard& card);
    // The code the next start_card sends; empty (the default) draws one.
    void SetNextCode(const std::string& code) { nextCode = code; }
    // The code last sent to a holder.
    const std::string& SentCode() const { return sentCode; }

    QJsonObject CheckCard(const QJsonObject& request);
    QJsonObject StartCard(const QJsonObject& request);
    QJsonObject ExecCard(const QJsonObject& request);

    // The service's encryption of an initial PIN, Base64 text.
    static QString EncryptInitialPin(const std::string& oib, const std::string& cardSerial,
                                     const std::string& code, const std::string& pin);

private:
    struct Transaction {
        IssuerCard card;
        std::string code; // empty until start_card
    };

    std::map<std::string, IssuerCard> cards; // by card number
    std::map<std::string, Transaction> transactions;
    std::string nextCode;
    std::string sentCode;
    int transactionCount = 0;
};

} // namespace Dov::Ziruvorozo::StandIns
