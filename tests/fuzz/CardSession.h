#pragma once

#include "Terminal/Apdu/ICommandHandler.h"

#include <cstdint>
#include <memory>

namespace Dov::Ziruvorozo::Terminal::Fuzz {

// What a session's first byte chooses.
struct SessionOptions {
    static constexpr std::uint8_t SecondGeneration = 0x01;
    static constexpr std::uint8_t CacheDisabled = 0x02;
};

// One session with a card through `Card`, as the layers above use it: the
// card (a fuzz profile) on the connection, its serial number, then every
// object kind read, PINs verified and the key operations run, then a second
// round of reads that the cache may serve. Each step that raises a
// TerminalException is over and the next one runs; any other exception
// passes out. The same run drives the fuzz target over a tape and records a
// tape from the virtual card, so a recording replays step for step.
void RunCardSession(const std::shared_ptr<ICommandHandler>& connection, std::uint8_t options);

} // namespace Dov::Ziruvorozo::Terminal::Fuzz
