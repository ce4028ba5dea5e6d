// The card manager's process holds none of the keys and PINs of its
// configuration file once it has loaded a card and shown the card's status,
// nor once its window has closed.
#include "tests/Terminal/Support/ConfigurationScan.h"

#include <gtest/gtest.h>

namespace {

TEST(ConfigurationInMemory, TheCardManagerKeepsNoKeyOfItsConfigurationOnceItsWorkIsDone)
{
    const ConfigurationScan::Placed program(KESTRONA_SCAN_WINDOW, "holmbrook-scan");
    ConfigurationScan::ExpectNoSecretAtAnyPoint(program.path, {}, {"loaded", "closed"}, program.configuration);
}

} // namespace
