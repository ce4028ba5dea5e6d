// Feeds arbitrary card answers to the unwrapping of both secure-channel
// generations. The first byte chooses the generation (bit 0) and whether the
// answer is taken as it comes or first closed with a genuine MAC (bit 1), so
// the checks after the MAC (status, cryptogram, padding) are reached too;
// the next two bytes are the outer status word. Any failure other than
// TerminalException, any read outside the answer and any endless loop is a
// finding. After each answer the channel must still refuse or wrap cleanly.

#include "tests/Terminal/SecureChannel/SmPeer.h"

#include "Terminal/Foundation/TerminalException.h"
#include "Terminal/SecureChannel/EidGen2SecureChannel.h"
#include "Terminal/SecureChannel/EidSecureChannel.h"

#include <cstddef>
#include <cstdint>

using namespace Dov::Ziruvorozo::Terminal;

namespace {

const bytes Gen1Key = ToByteVector("0123456789ABCDEFFEDCBA9876543210", Encoding::Hex);
const bytes Gen1Ssc = ToByteVector("00000000000000FF", Encoding::Hex);
const bytes Gen2Key = ToByteVector("000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F", Encoding::Hex);
const bytes Gen2Ssc = ToByteVector("000000000000000000000000000000FF", Encoding::Hex);

template <class Channel, class Peer>
void Run(Channel& channel, Peer& peer, bool seal, std::uint16_t sw, const bytes& body)
{
    try {
        peer.Open(channel.WrapCommand(MakeApdu(0x00, 0xB0, 0x00, 0x00, {}, 0x00)));
        const ApduResponse answer = seal ? peer.Seal(body, sw) : ApduResponse{sw, body};
        const ApduResponse plain = channel.UnwrapResponse(answer);
        if (plain.data.size() > answer.data.size())
            __builtin_trap(); // more plain data than the answer held
    } catch (const TerminalException&) {
    }
    try {
        channel.WrapCommand(MakeApdu(0x00, 0xD6, 0x00, 0x00, body.size() > 231 ? bytes(231) : body, 0x00));
    } catch (const TerminalException&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 3)
        return 0;
    const bool gen2 = (data[0] & 0x01) != 0;
    const bool seal = (data[0] & 0x02) != 0;
    const auto sw = static_cast<std::uint16_t>(data[1] << 8 | data[2]);
    const bytes body(data + 3, data + size);
    if (gen2) {
        EidGen2SecureChannel channel(Gen2Key, Gen2Key, Gen2Ssc);
        SmPeer::Gen2Card peer(Gen2Key, Gen2Key, Gen2Ssc);
        Run(channel, peer, seal, sw, body);
    } else {
        EidSecureChannel channel(Gen1Key, Gen1Key, Gen1Ssc);
        SmPeer::Gen1Card peer(Gen1Key, Gen1Key, Gen1Ssc);
        Run(channel, peer, seal, sw, body);
    }
    return 0;
}
