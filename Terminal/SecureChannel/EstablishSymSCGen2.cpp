/*
 * Runs the second-generation mutual authentication. It first checks the key lengths, then reads
 * the card's serial number, makes the terminal's random values, sets the security environment,
 * gets the card's challenge and sends the protected token. The card's answer is then checked
 * locally with KEnc and KMac, or handed to the remote service. From the decrypted card token it
 * takes K.ICC, XORs it with K.IFD and derives the channel keys and counter. Every intermediate
 * value lives in one Secrets object, so it is wiped on return and on every exception.
 */
#include "Terminal/SecureChannel/EstablishSymSCGen2.h"

#include "Terminal/Crypto/AES.h"
#include "Terminal/Crypto/CryptoHelper.h"
#include "Terminal/Crypto/KDF.h"
#include "Terminal/Foundation/TerminalException.h"
#include "Terminal/SecureChannel/EidGen2SecureChannel.h"
#include "Terminal/SecureChannel/MutualAuthentication.h"
#include "Terminal/SecureChannel/SecureMessaging.h"

#include <openssl/crypto.h>

namespace Dov::Ziruvorozo::Terminal {

using namespace MutualAuthentication;

namespace {

constexpr std::size_t RandomLength = 16;
constexpr std::size_t SerialLength = 8;
constexpr std::size_t KeyHalfLength = 32;
constexpr std::size_t CmacLength = 16;
// A shorter card MAC would prove next to nothing.
constexpr std::size_t LeastCardMac = 8;
// A card challenge shorter than this would leave no 8 bytes for its part of the counter.
constexpr std::size_t LeastChallenge = 8;

void CheckKeyLength(const bytes& key, const char* message)
{
    if (key.size() != 16 && key.size() != 32)
        throw TerminalException(ErrorCode::InvalidArgument, message);
}

std::int32_t AesBits(const bytes& key)
{
    // Only meaningful after CheckKeyLength, since any length other than 16 is taken as 32.
    return key.size() == 16 ? 128 : 256;
}

const char* CmacCipher(const bytes& key)
{
    return key.size() == 16 ? "AES-128-CBC" : "AES-256-CBC";
}

// The first `length` bytes of SHA-256(K || counter).
bytes SessionKey(const bytes& k, std::uint8_t counter, std::size_t length)
{
    bytes digest = KDF(k, KDFAlgo::SHA256).DeriveHashKey(bytes(), bytes{0x00, 0x00, 0x00, counter});
    // The length is 16 or 32 here, because it is a key length that passed CheckKeyLength, so it
    // never runs past the 32-byte SHA-256 digest.
    bytes key(digest.begin(), digest.begin() + static_cast<std::ptrdiff_t>(length));
    OPENSSL_cleanse(digest.data(), digest.size());
    return key;
}

} // namespace

std::shared_ptr<ISecureChannel> EstablishSymSCGen2(ICommandHandler& handler,
                                                   const std::shared_ptr<File>& serialNumberFile,
                                                   std::uint8_t keyReference, const bytes& KEnc, const bytes& KMac,
                                                   IRemoteAuthentication* service)
{
    CheckKeyLength(KEnc, "KEnc must be 16 or 32 bytes long.");
    CheckKeyLength(KMac, "KMac must be 16 or 32 bytes long.");
    Secrets s;
    const bytes snIcc = SerialNumber(serialNumberFile);
    s.snIfd = CryptoHelper::GetChallenge(SerialLength);
    s.rndIfd = CryptoHelper::GetChallenge(RandomLength);
    s.kIfd = CryptoHelper::GetChallenge(KeyHalfLength);

    // The template is chosen by KEnc's length alone, on the service path too, and the command goes
    // with Le 09.
    SetSecurityEnvironment(handler, KEnc.size() == 16 ? "8004FF40104C8301" : "8004FF40108C8301", keyReference, 0x09);
    s.rndIcc = GetChallenge(handler, RandomLength);
    const std::size_t r = s.rndIcc.size();
    if (r < LeastChallenge)
        SecureMessaging::Fail("Card challenge too short.");

    // With a 16-byte card challenge the token is 16 + 8 + 16 + 8 + 32 = 80 bytes; 16 spare bytes
    // are reserved so the CMAC appended below fits without a reallocation leaving a copy behind.
    s.token = Concat({&s.rndIfd, &s.snIfd, &s.rndIcc, &snIcc, &s.kIfd}, CmacLength);
    // The code takes the card's cryptogram to be as long as the terminal's plain token, so this
    // length splits the answer into cryptogram and MAC below.
    const std::size_t plainLength = s.token.size();
    if (service != nullptr) {
        service->MutualAuthenticate(s.token);
    } else {
        AES(KEnc, AesBits(KEnc), AESMode::CBC).Encrypt(s.token);
        const bytes mac = CryptoHelper::CalculateAESCMAC(s.token, KMac, CmacCipher(KMac));
        s.token.insert(s.token.end(), mac.begin(), mac.end());
    }

    try {
        // Le is the protected token's length cut to a byte: 80 + 16 = 96 on the local path.
        s.answer = Authenticate(handler, s.token, static_cast<std::uint8_t>(s.token.size())).data;
    } catch (const TerminalException& e) {
        if (e.code == ErrorCode::CardRemoved || e.code == ErrorCode::ConnectionReset)
            throw;
        SecureMessaging::Fail("No implementation.");
    } catch (...) {
        SecureMessaging::Fail("No implementation.");
    }

    if (s.answer.size() < plainLength)
        SecureMessaging::Fail("Mutual authentication answer too short.");
    if (service != nullptr) {
        // The whole answer, MAC included: the service holds the keys and checks it.
        service->VerifyMutualAuthenticate(s.answer);
    } else {
        // Example: a 96-byte answer to an 80-byte token leaves a 16-byte MAC, and 88 bytes leave
        // 8, the least accepted.
        const std::size_t cardMacLength = s.answer.size() - plainLength;
        if (cardMacLength < LeastCardMac || cardMacLength > CmacLength)
            SecureMessaging::Fail("Wrong MAC.");
        const bytes cardMac = Slice(s.answer, plainLength, s.answer.size());
        s.answer.resize(plainLength);
        const bytes mac = CryptoHelper::CalculateAESCMAC(s.answer, KMac, CmacCipher(KMac));
        // Only the first cardMacLength bytes of the 16-byte CMAC are compared, so a shortened card
        // MAC is checked as far as it reaches.
        if (!SecureMessaging::SameBytes(mac.data(), cardMac.data(), cardMacLength))
            SecureMessaging::Fail("Wrong MAC.");
        AES(KEnc, AesBits(KEnc), AESMode::CBC).Decrypt(s.answer);
    }

    const bytes& cardToken = s.answer;
    // RND.IFD and SN.IFD are looked for r + 8 bytes in, and K.ICC is taken from the last 32 bytes,
    // so a token longer than r + 64 moves only what lies between them.
    if (cardToken.size() < r + 64)
        SecureMessaging::Fail("Card token too short.");
    CheckEcho(cardToken, r + 8, s.rndIfd, s.snIfd);
    s.kIcc = Slice(cardToken, cardToken.size() - KeyHalfLength, cardToken.size());
    s.k = CryptoHelper::XOR(s.kIfd, s.kIcc);
    // Session key lengths follow the given keys: a 16-byte KEnc gives the first 16 bytes of the
    // digest.
    s.kEnc = SessionKey(s.k, 0x01, KEnc.size());
    s.kMac = SessionKey(s.k, 0x02, KMac.size());
    // SSC = the last 8 bytes of RND.ICC || RND.IFD[8..16)
    s.ssc.reserve(16);
    // r >= 8 was checked, so rndIcc.end() - 8 is in range; the 16 bytes reserved above keep the
    // insert from moving the buffer and leaving an unwiped copy.
    s.ssc.assign(s.rndIcc.end() - 8, s.rndIcc.end());
    s.ssc.insert(s.ssc.end(), s.rndIfd.begin() + 8, s.rndIfd.end());
    return std::make_shared<EidGen2SecureChannel>(s.kEnc, s.kMac, s.ssc);
}

} // namespace Dov::Ziruvorozo::Terminal
