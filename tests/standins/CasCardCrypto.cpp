/*
 * Does the service side of the token cryptography by handing it to the virtual card's own
 * routines. Each function first builds a CardKey, which checks the key sizes against the
 * generation and wipes its copies when destroyed. It then converts the wiping Bytes into the
 * card's plain buffers and moves each result back through Taken, so the card-side copy is wiped.
 * Block lengths are checked before any cipher runs. A second-generation answer's MAC is compared
 * in constant time before anything is decrypted.
 */
#include "tests/standins/CasCardCrypto.h"

#include "tests/vcard/CardImageFactory.h"
#include "tests/vcard/CardSmCrypto.h"
#include "tests/vcard/MutualAuthentication.h"

#include <openssl/crypto.h>

namespace Dov::Ziruvorozo::StandIns {

namespace {

namespace Vcard = Terminal::Vcard;

// The size of a second-generation cryptogram; a card answer is this plus 8 to 16 MAC bytes.
constexpr std::size_t Gen2TokenLength = 80;

// The card's key in the card's own form, wiped with the object.
struct CardKey {
    explicit CardKey(const CasCardKeys& keys)
    {
        // Generation 1 needs both keys at 16 bytes. Generation 2 takes 16 or 32 bytes for each key
        // independently, so a 32-byte enc key with a 16-byte MAC key passes. Any other generation
        // fails both tests.
        const bool gen1 = keys.generation == 1 && keys.encKey.size() == 16 && keys.macKey.size() == 16;
        const bool gen2 = keys.generation == 2 && (keys.encKey.size() == 16 || keys.encKey.size() == 32)
            && (keys.macKey.size() == 16 || keys.macKey.size() == 32);
        if (!gen1 && !gen2)
            throw std::invalid_argument("card keys do not fit the card generation");
        generation = keys.generation;
        pair.enc.assign(keys.encKey.begin(), keys.encKey.end());
        pair.mac.assign(keys.macKey.begin(), keys.macKey.end());
    }
    ~CardKey()
    {
        Vcard::SmCrypto::Wipe(pair.enc);
        Vcard::SmCrypto::Wipe(pair.mac);
    }
    // Copying is deleted so there is a single copy of the key to wipe.
    CardKey(const CardKey&) = delete;
    CardKey& operator=(const CardKey&) = delete;

    int generation = 1;
    Vcard::ChannelKeyPair pair;
};

// Moves a card-side buffer into the stand-in's wiping one.
Bytes Taken(Vcard::Bytes&& value)
{
    Bytes out(value.begin(), value.end());
    Vcard::SmCrypto::Wipe(value);
    return out;
}

Vcard::Bytes Plain(const Bytes& value)
{
    return Vcard::Bytes(value.begin(), value.end());
}

void RequireWholeBlocks(const CardKey& key, std::size_t length)
{
    // The DES block is 8 bytes and the AES block 16. For example, 64 bytes pass the first
    // generation, while 60 bytes, and any empty token, are refused.
    const std::size_t block = key.generation == 1 ? 8 : 16;
    if (length == 0 || length % block != 0)
        throw TokenRefused("Token length is not a whole number of blocks.");
}

} // namespace

CasCardKeys FixtureRemoteKeys(int generation)
{
    const auto pair = Vcard::FixtureChannelKeys(
        generation, generation == 1 ? Vcard::kGen1AdminChannelKey : Vcard::kGen2AdminChannelKey);
    return {generation, Bytes(pair.enc.begin(), pair.enc.end()), Bytes(pair.mac.begin(), pair.mac.end())};
}

Bytes ProtectTerminalToken(const CasCardKeys& keys, const Bytes& token)
{
    const CardKey key(keys);
    RequireWholeBlocks(key, token.size());
    Vcard::Bytes plain = Plain(token);
    Bytes out = Taken(Vcard::ProtectToken(key.generation, key.pair, plain));
    // The card's buffer type does not wipe itself, so the plain token is wiped by hand.
    Vcard::SmCrypto::Wipe(plain);
    return out;
}

Bytes OpenCardToken(const CasCardKeys& keys, const Bytes& answer)
{
    const CardKey key(keys);
    if (key.generation == 1) {
        RequireWholeBlocks(key, answer.size());
        return Taken(Vcard::DecryptToken(1, key.pair, Plain(answer)));
    }
    // Accepts 88 to 96 bytes: the 80-byte cryptogram plus a MAC cut to anything between 8 and 16
    // bytes.
    if (answer.size() < Gen2TokenLength + 8 || answer.size() > Gen2TokenLength + 16)
        throw TokenRefused("Card answer has a wrong length.");
    const Vcard::Bytes cryptogram(answer.begin(), answer.begin() + Gen2TokenLength);
    const Vcard::Bytes cardMac(answer.begin() + Gen2TokenLength, answer.end());
    const Vcard::Bytes mac = Vcard::TokenMac(2, key.pair, cryptogram);
    // Only cardMac.size() bytes are compared, so an 8-byte MAC is checked against the first 8
    // bytes of the 16-byte CMAC. CRYPTO_memcmp takes the same time wherever the bytes differ.
    if (CRYPTO_memcmp(mac.data(), cardMac.data(), cardMac.size()) != 0)
        throw TokenRefused("Wrong MAC.");
    return Taken(Vcard::DecryptToken(2, key.pair, cryptogram));
}

} // namespace Dov::Ziruvorozo::StandIns
