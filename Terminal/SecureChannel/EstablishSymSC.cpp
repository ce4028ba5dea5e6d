#include "Terminal/SecureChannel/EstablishSymSC.h"

#include "Terminal/Crypto/CryptoHelper.h"
#include "Terminal/Crypto/nDES.h"
#include "Terminal/Foundation/TerminalException.h"
#include "Terminal/SecureChannel/EidSecureChannel.h"
#include "Terminal/SecureChannel/MutualAuthentication.h"
#include "Terminal/SecureChannel/SecureMessaging.h"

#include <algorithm>

namespace Dov::Ziruvorozo::Terminal {

using namespace MutualAuthentication;

namespace {

constexpr std::size_t ChallengeLength = 8;
constexpr std::size_t KeyHalfLength = 32;
constexpr std::size_t MacLength = 8;
// RND.ICC, SN.ICC, RND.IFD, SN.IFD, K.ICC.
constexpr std::size_t CardTokenLength = 64;

} // namespace

std::shared_ptr<ISecureChannel> EstablishSymSC(ICommandHandler& handler, const std::shared_ptr<File>& serialNumberFile,
                                               std::uint8_t keyReference, const bytes& KEnc, const bytes& KMac,
                                               IRemoteAuthentication* service)
{
    Secrets s;
    const bytes snIcc = SerialNumber(serialNumberFile);
    s.rndIfd = CryptoHelper::GetChallenge(ChallengeLength);
    s.snIfd = CryptoHelper::GetChallenge(8);
    s.kIfd = CryptoHelper::GetChallenge(KeyHalfLength);

    SetSecurityEnvironment(handler, "80018C8301", keyReference, 0x00);
    s.rndIcc = GetChallenge(handler, ChallengeLength);
    // The counter is made of the challenge; one of another length could not
    // make a channel, so the card is not asked to authenticate at all.
    if (s.rndIcc.size() != ChallengeLength)
        throw TerminalException(ErrorCode::InvalidArgument, "SSC must be 8 bytes long.");

    s.token = Concat({&s.rndIfd, &s.snIfd, &s.rndIcc, &snIcc, &s.kIfd}, MacLength);
    if (service != nullptr) {
        service->MutualAuthenticate(s.token);
    } else {
        nDES(KEnc, DESMode::CBC).Encrypt(s.token);
        const bytes mac = CryptoHelper::CalculateRetailMAC(s.token, KMac);
        s.token.insert(s.token.end(), mac.begin(), mac.end());
    }

    s.answer = Authenticate(handler, s.token, 0x48).data;
    if (s.answer.size() < MacLength)
        SecureMessaging::Fail("Mutual authentication answer too short.");
    const bytes cardMac = Slice(s.answer, s.answer.size() - MacLength, s.answer.size());
    s.answer.resize(s.answer.size() - MacLength);
    if (service != nullptr) {
        // The service holds the keys; it decrypts, and the echo below proves the card.
        service->VerifyMutualAuthenticate(s.answer);
    } else {
        const bytes mac = CryptoHelper::CalculateRetailMAC(s.answer, KMac);
        if (!SecureMessaging::SameBytes(mac.data(), cardMac.data(), MacLength))
            SecureMessaging::Fail("Wrong MAC.");
        nDES(KEnc, DESMode::CBC).Decrypt(s.answer);
    }

    const bytes& cardToken = s.answer;
    if (cardToken.size() < CardTokenLength)
        SecureMessaging::Fail("Card token too short.");
    CheckEcho(cardToken, 16, s.rndIfd, s.snIfd);
    s.kIcc = Slice(cardToken, 32, 32 + KeyHalfLength);
    s.k = CryptoHelper::XOR(s.kIfd, s.kIcc);
    CryptoHelper::ComputeSKs(&s.k, &s.kEnc, &s.kMac);
    // SSC = RND.ICC[4..8) || RND.IFD[4..8), written into a counter made at
    // its full length: nothing is appended, so no buffer grows or moves.
    s.ssc = bytes(ChallengeLength);
    const auto half = s.ssc.begin() + ChallengeLength / 2;
    std::copy(s.rndIcc.begin() + ChallengeLength / 2, s.rndIcc.end(), s.ssc.begin());
    std::copy(s.rndIfd.begin() + ChallengeLength / 2, s.rndIfd.end(), half);
    return std::make_shared<EidSecureChannel>(s.kEnc, s.kMac, s.ssc);
}

} // namespace Dov::Ziruvorozo::Terminal
