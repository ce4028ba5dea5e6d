#pragma once

// The card's side of secure messaging for the library's channel tests: the
// virtual card's own session (tests/vcard, written on OpenSSL apart from the
// card library's helpers), so the library's channels are checked against an
// implementation of their own. It opens wrapped commands as they travel on
// the wire and protects answers, for both card generations; Seal and
// NextCryptogram build hostile answers by hand.

#include "Terminal/Apdu/ApduCommand.h"
#include "Terminal/Apdu/ApduResponse.h"
#include "Terminal/Foundation/Conversions.h"
#include "tests/vcard/CardCommand.h"
#include "tests/vcard/CardSmCrypto.h"
#include "tests/vcard/SmSession.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>

namespace SmPeer {

using Dov::Ziruvorozo::Terminal::ApduCommand;
using Dov::Ziruvorozo::Terminal::ApduResponse;
using Dov::Ziruvorozo::Terminal::bytes;
namespace Vcard = Dov::Ziruvorozo::Terminal::Vcard;

// The card keeps plain vectors; the library's tests speak `bytes`.
inline Vcard::Bytes ToCard(const bytes& value)
{
    return Vcard::Bytes(value.begin(), value.end());
}

inline bytes FromCard(Vcard::Bytes&& value)
{
    bytes out(value.begin(), value.end());
    Vcard::SmCrypto::Wipe(value);
    return out;
}

inline bytes Cat(bytes a, const bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline bytes Part(const bytes& from, std::size_t begin, std::size_t length)
{
    // Checked, which also shows the optimiser that the copy stays inside
    // both buffers.
    if (begin > from.size() || length > from.size() - begin)
        throw std::out_of_range("SmPeer::Part");
    bytes part(length);
    std::copy_n(from.begin() + static_cast<std::ptrdiff_t>(begin), length, part.begin());
    return part;
}

inline void Wipe(bytes& value)
{
    if (!value.empty())
        OPENSSL_cleanse(value.data(), value.size());
}

// Two-key triple DES, CBC, zero IV, no padding (the first generation's cipher).
inline bytes Des3(const bytes& key16, const bytes& data, bool encrypt)
{
    return FromCard(Vcard::SmCrypto::TdesCbc(ToCard(key16), ToCard(data), encrypt));
}

// A wrapped command as the card opened it.
struct Opened {
    bool macOk = false; // the card accepted the command (objects and MAC)
    std::uint16_t refusal = 0;
    bool hasData = false;
    bytes data; // plain
    std::uint8_t le = 0;
};

// One generation's card side of a running session.
template <int Generation>
class Card {
public:
    Card(const bytes& kEnc, const bytes& kMac, const bytes& ssc)
        : kEnc(kEnc), kMac(kMac), session(Generation, ToCard(kEnc), ToCard(kMac), ToCard(ssc))
    {
    }

    // The command as the PC/SC handler puts it on the wire, read and opened
    // by the card; the counter moves once the objects are in place.
    Opened Open(const ApduCommand& wrapped)
    {
        Opened out;
        const auto command = Vcard::ParseCommandApdu(ToCard(EncodeApdu(wrapped)), Generation >= 2);
        if (!command) {
            out.refusal = 0x6700;
            return out;
        }
        const auto plain = session.UnwrapCommand(*command, out.refusal);
        if (!plain)
            return out;
        out.macOk = true;
        out.hasData = !plain->data.empty();
        out.data = bytes(plain->data.begin(), plain->data.end());
        out.le = static_cast<std::uint8_t>(plain->le.value_or(0));
        return out;
    }

    // DO 87 (DO 85 when `odd`) with the data, DO 99 with the status word
    // (unless left out), DO 8E; the counter moves by one.
    ApduResponse Protect(const bytes& data, std::uint16_t sw, bool odd = false, bool withStatus = true)
    {
        bytes objects;
        if (!data.empty()) {
            const bytes cryptogram = NextCryptogram(FromCard(Vcard::SmCrypto::Pad(ToCard(data), Block)));
            objects.push_back(odd ? 0x85 : 0x87);
            AppendLength(objects, cryptogram.size() + (odd ? 0 : 1));
            if (!odd)
                objects.push_back(0x01);
            objects = Cat(objects, cryptogram);
        }
        if (withStatus)
            objects = Cat(objects, {0x99, 0x02, static_cast<std::uint8_t>(sw >> 8), static_cast<std::uint8_t>(sw)});
        return Seal(objects, sw);
    }

    // Given objects closed with DO 8E under the next counter.
    ApduResponse Seal(const bytes& objects, std::uint16_t sw)
    {
        return ApduResponse{sw, FromCard(session.Seal(ToCard(objects)))};
    }

    // Whole blocks (padded or not, as the caller wants) encrypted as the
    // next answer's cryptogram.
    bytes NextCryptogram(const bytes& blocks) const { return FromCard(session.EncryptForNextAnswer(ToCard(blocks))); }

    bytes Ssc() const { return bytes(session.Ssc().begin(), session.Ssc().end()); }
    // Sets the counter back or forth (a replayed answer).
    void SetSsc(const bytes& ssc) { session = Vcard::SmSession(Generation, ToCard(kEnc), ToCard(kMac), ToCard(ssc)); }

    static constexpr std::size_t Block = Generation >= 2 ? 16 : 8;
    bytes kEnc;
    bytes kMac;

private:
    static void AppendLength(bytes& out, std::size_t n)
    {
        if (n > 0xFF)
            out.insert(out.end(), {0x82, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
        else if (n > 0x7F)
            out.insert(out.end(), {0x81, static_cast<std::uint8_t>(n)});
        else
            out.push_back(static_cast<std::uint8_t>(n));
    }

    Vcard::SmSession session;
};

using Gen1Card = Card<1>;
using Gen2Card = Card<2>;

} // namespace SmPeer
