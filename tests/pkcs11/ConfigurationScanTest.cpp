// A host process that loads the module, with keys and PINs in the module's
// configuration file, holds none of them once C_Initialize has returned,
// nor once the card has signed through the profile's secure channel (which
// reads the channel keys), nor after C_Finalize.
#include "tests/Terminal/Support/ConfigurationScan.h"

#include <gtest/gtest.h>

namespace {

TEST(ConfigurationInMemory, TheModuleKeepsNoKeyOfItsConfigurationOnceItsWorkIsDone)
{
    const ConfigurationScan::Placed module(KESTRONA_TEST_MODULE, "libKestronaPkcs11.so");
    ConfigurationScan::ExpectNoSecretAtAnyPoint(KESTRONA_SCAN_HOST, {module.path}, {"initialised", "signed", "finalised"},
                                                module.configuration);
}

} // namespace
