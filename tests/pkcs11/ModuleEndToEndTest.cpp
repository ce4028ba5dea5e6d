// The real module through pcscd: the virtual card program in the virtual
// reader, and OpenSC's pkcs11-tool as the host. Skips when pcscd with the
// virtual reader is not reachable; scripts/test starts it.
#include "tests/e2e/VirtualReaderTest.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>

namespace {

struct ToolRun {
    int status = -1;
    std::string output;
};

// pkcs11-tool with the module and `arguments`, standard error included.
ToolRun Pkcs11Tool(const std::string& arguments)
{
    std::string command = "env";
    const std::string asan = KESTRONA_ASAN_RUNTIME;
    if (!asan.empty())
        command += " LD_PRELOAD=" + asan + " ASAN_OPTIONS=detect_leaks=0";
    command += " pkcs11-tool --module " KESTRONA_MODULE " " + arguments + " 2>&1";
    ToolRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return run;
    std::array<char, 4096> buffer;
    for (std::size_t n; (n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0;)
        run.output.append(buffer.data(), n);
    run.status = pclose(pipe);
    return run;
}

class ModuleEndToEndTest : public E2e::VirtualReaderTest {
protected:
    void SetUp() override
    {
        VirtualReaderTest::SetUp();
        if (!IsSkipped() && !HasFatalFailure())
            StartCard();
    }
};

TEST_F(ModuleEndToEndTest, Pkcs11ToolListsTheModuleSlotsAndTokens)
{
    const ToolRun listing = Pkcs11Tool("-I -L -T");
    ASSERT_EQ(listing.status, 0) << listing.output;
    for (const char* expected : {"Cryptoki version 2.20", "Manufacturer     DOV",
                                 "Library          Kestrona MW 3.9.12 PKCS#11 (ver 2.0)", "Virtual PCD 00 00 (#1)",
                                 "Virtual PCD 00 00 (#2)"})
        EXPECT_NE(listing.output.find(expected), std::string::npos) << expected << "\n" << listing.output;

    // The virtual reader's slots hold a token; whether it is recognised
    // depends on the card profiles the module carries, and the mechanism
    // list must agree with the token listing.
    const std::size_t slot = listing.output.find("Virtual PCD 00 00 (#1)");
    const std::string after = listing.output.substr(slot, listing.output.find("Slot", slot) - slot);
    EXPECT_EQ(after.find("(empty)"), std::string::npos) << listing.output;
    const bool recognised = after.find("token not recognized") == std::string::npos;
    const ToolRun mechanisms = Pkcs11Tool("-M");
    if (recognised) {
        EXPECT_EQ(mechanisms.status, 0) << mechanisms.output;
        EXPECT_NE(mechanisms.output.find("SHA256"), std::string::npos) << mechanisms.output;
    } else {
        EXPECT_NE(mechanisms.output.find("CKR_TOKEN_NOT_RECOGNIZED"), std::string::npos) << mechanisms.output;
    }
}

} // namespace
