// A card pulled mid-session, and objects kept after their card object is gone.
#include "tests/Terminal/Integration/VirtualCardFixture.h"

#include "Terminal/Card/Certificate.h"
#include "Terminal/Card/FileCertificate.h"
#include "Terminal/Card/FileIdentity.h"
#include "Terminal/Card/ISecureChannel.h"
#include "Terminal/Card/Pin.h"
#include "Terminal/Card/PrivateKey.h"
#include "Terminal/Card/PublicKey.h"

#include <openssl/evp.h>

#include <algorithm>

namespace Dov::Ziruvorozo::Terminal::Testing {
namespace {

template <typename Fixture>
class VcardLifetime : public Fixture {};
using Generations = ::testing::Types<VcardGen1, VcardGen2>;
TYPED_TEST_SUITE(VcardLifetime, Generations);

void ExpectRemoved(const TerminalException& e)
{
    EXPECT_EQ(e.code, ErrorCode::CardRemoved);
    EXPECT_FALSE(e.message.empty());
}

TYPED_TEST(VcardLifetime, RemovedCardSurfacesAsRemovedEverywhere)
{
    const auto pin = this->card->template Get<Pin>("02");
    const auto key = this->card->template Get<PrivateKey>("02");
    pin->Verify(TypeParam::PinValue(0x02));

    this->handler->Remove();
    ExpectRemoved(CatchTerminal([&] { pin->Verify(TypeParam::PinValue(0x02)); }));
    ExpectRemoved(CatchTerminal([&] { this->card->template Get<Pin>("01", ReadBehaviour::ReadFromCard); }));
    ExpectRemoved(CatchTerminal([&] { this->card->template Get<FileIdentity>(""); }));
    ExpectRemoved(CatchTerminal([&] { this->card->BeginTransaction(); }));
    // Every key operation lets the removal through, decipherment included.
    ExpectRemoved(CatchTerminal([&] { key->Authenticate(bytes(51, 0x01)); }));
    ExpectRemoved(CatchTerminal([&] { key->ComputeDigitalSignature(bytes(32, 0x01)); }));
    ExpectRemoved(CatchTerminal([&] { key->Decrypt(bytes(256, 0x01)); }));
    ExpectRemoved(CatchTerminal([&] { key->GenerateSharedSecret(bytes(65, 0x04)); }));
    EXPECT_EQ(pin->GetRemTries(), pin->GetMaxTries());

    // Back in, the card starts afresh: the PIN must be given again, and
    // nothing read before the removal is served from the cache.
    EXPECT_GT(this->card->GetResetCount(), 0u);
    this->handler->Insert();
    pin->Verify(TypeParam::PinValue(0x02));
    this->handler->Clear();
    const auto again = this->card->template Get<Pin>("02");
    EXPECT_NE(again, pin);
    EXPECT_GT(this->handler->ApduCount(), 0u);
}

// Another program resets the card between two operations. The retry absorbs
// the reset, but the card's grants are gone: the owner is told, and nothing
// read before it is served from the cache.
TYPED_TEST(VcardLifetime, ResetByAnotherConnectionIsAnnouncedAndEmptiesTheCache)
{
    auto& card = *this->card;
    int announced = 0;
    std::size_t cachedWhenAnnounced = 1;
    card.ConnectionReset.connect([&] {
        ++announced;
        cachedWhenAnnounced = card.GetCache().Size();
    });
    const auto identity = card.template Get<FileIdentity>("");
    const auto before = card.GetResetCount();

    this->handler->ResetByOther();
    card.template Get<Pin>("02", ReadBehaviour::ReadFromCard);

    EXPECT_EQ(card.GetResetCount(), before + 1);
    EXPECT_EQ(announced, 1);
    EXPECT_EQ(cachedWhenAnnounced, 0u);
    this->handler->Clear();
    const auto again = card.template Get<FileIdentity>("");
    EXPECT_NE(again, identity);
    EXPECT_GT(this->handler->ApduCount(), 0u);
}

TYPED_TEST(VcardLifetime, ObjectsOutlivingTheirCardFailAsRemoved)
{
    const auto pin = this->card->template Get<Pin>("01");
    const auto key = this->card->template Get<PrivateKey>("01");
    const auto identity = this->card->template Get<FileIdentity>("");
    int forwarded = 0;
    this->card->ObjectChanged.connect([&](std::string, std::string) { ++forwarded; });
    identity->SetFirstName("Ivana");
    EXPECT_EQ(forwarded, 1);

    this->card.reset();
    this->handler->Clear();
    ExpectRemoved(CatchTerminal([&] { pin->Verify(TypeParam::PinValue(0x01)); }));
    ExpectRemoved(CatchTerminal([&] { key->ComputeDigitalSignature(bytes(32, 0x01)); }));
    ExpectRemoved(CatchTerminal([&] { key->Decrypt(bytes(256, 0x01)); }));
    EXPECT_EQ(this->handler->ApduCount(), 0u);

    // A change after the card is gone reaches nobody and harms nothing.
    identity->SetFirstName("Ana");
    EXPECT_EQ(forwarded, 1);
}

// A channel that protects nothing but keeps the channel's limit and counts
// what passes, so the command path with a channel in force runs on the
// virtual card, which speaks no secure messaging.
class ClearChannel : public ISecureChannel {
public:
    std::uint8_t GetMaxDataLength() override { return 231; }
    ApduCommand WrapCommand(const ApduCommand& command) override
    {
        if (command.data.size() > GetMaxDataLength())
            throw TerminalException(ErrorCode::SecureChannelCorrupt, "Data to long for wrapping.");
        ++wrapped;
        return command;
    }
    ApduResponse UnwrapResponse(const ApduResponse& response) override
    {
        ++unwrapped;
        return response;
    }
    int wrapped = 0;
    int unwrapped = 0;
};

class ChannelProfile : public TestProfile {
public:
    using TestProfile::TestProfile;
    std::shared_ptr<ClearChannel> channel = std::make_shared<ClearChannel>();

protected:
    std::shared_ptr<ISecureChannel> OnOpenSecureChannel(SecureChannelType) override { return channel; }
};

TEST_F(VcardGen1, WithAChannelInForceTheCardPathStillChainsCollectsAndReportsRemoval)
{
    auto profile = std::make_shared<ChannelProfile>(handler, 1);
    profile->OpenSecureChannel(SecureChannelType::ProfileKeys);
    ASSERT_EQ(profile->GetSecureChannelType(), SecureChannelType::ProfileKeys);
    const auto channel = profile->channel;

    // A long answer is collected first and unwrapped as one.
    handler->Clear();
    const auto publicKey = profile->Get<PublicKey>("01");
    EXPECT_EQ(publicKey->GetModulus()->size(), 256u);
    const auto getResponses = std::count_if(handler->log.begin(), handler->log.end(),
                                            [](const SentCommand& c) { return c.ins == 0xC0; });
    EXPECT_GE(getResponses, 1);
    EXPECT_EQ(channel->unwrapped, channel->wrapped);

    // 257 bytes of DECIPHER go as 231 and 26 under the channel's limit.
    const Certificate certificate(profile->Get<FileCertificate>("C000C001")->GetCertificateData());
    const bytes secret{1, 2, 3, 4, 5, 6, 7, 8};
    std::size_t length = 0;
    auto ctx = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>(
        EVP_PKEY_CTX_new_from_pkey(nullptr, certificate.GetRsaKey().get(), nullptr), EVP_PKEY_CTX_free);
    ASSERT_EQ(EVP_PKEY_encrypt_init(ctx.get()), 1);
    ASSERT_EQ(EVP_PKEY_encrypt(ctx.get(), nullptr, &length, secret.data(), secret.size()), 1);
    bytes cryptogram(length);
    ASSERT_EQ(EVP_PKEY_encrypt(ctx.get(), cryptogram.data(), &length, secret.data(), secret.size()), 1);
    profile->Get<Pin>("02")->Verify(PinValue(0x02));
    handler->Clear();
    EXPECT_EQ(profile->Get<PrivateKey>("01")->Decrypt(cryptogram), secret);
    std::vector<SentCommand> pieces;
    std::copy_if(handler->log.begin(), handler->log.end(), std::back_inserter(pieces),
                 [](const SentCommand& c) { return c.ins == 0x2A; });
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0].cla, 0x10);
    EXPECT_EQ(pieces[0].length, 231u);
    EXPECT_EQ(pieces[1].cla, 0x00);
    EXPECT_EQ(pieces[1].length, 26u);

    // Pulled with the channel open: still the removal, with its text.
    const auto pin = profile->Get<Pin>("01");
    const auto key = profile->Get<PrivateKey>("02");
    handler->Remove();
    const auto removed = CatchTerminal([&] { pin->Verify(PinValue(0x01)); });
    ExpectRemoved(removed);
    EXPECT_EQ(removed.message, "Card has been removed.");
    ExpectRemoved(CatchTerminal([&] { key->Decrypt(cryptogram); }));
}

} // namespace
} // namespace Dov::Ziruvorozo::Terminal::Testing
