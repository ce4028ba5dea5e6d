#pragma once

#include <cstdint>

namespace Dov::Ziruvorozo::Terminal {

// Which secure-messaging channel a card runs. The card base only stores,
// compares and passes the values on; the profiles know what 4 and 5 mean.
enum class SecureChannelType : std::int32_t {
    None = 0,
    // Keys held by the card profile.
    ProfileKeys = 4,
    // Keys negotiated through the remote card-authentication service.
    RemoteService = 5,
};

} // namespace Dov::Ziruvorozo::Terminal
