#pragma once

// The fixture of tests that plug the virtual card program into pcscd's
// virtual reader: the machine-wide reader lock, a fresh first-generation card
// image, and the card program started on demand. Skips when pcscd with the
// virtual reader is not reachable (fails under CI=true). The test target
// defines VCARD_PATH.

#include "tests/e2e/SkipOrFail.h"
#include "tests/e2e/VcardProcess.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace E2e {

class VirtualReaderTest : public ::testing::Test {
protected:
    using CardImage = Dov::Ziruvorozo::Terminal::Vcard::CardImage;

    void SetUp() override
    {
        lock = std::make_unique<VpcdLock>();
        ASSERT_TRUE(lock->Held()) << "another test run kept the virtual readers for ten minutes";
        const std::string reason = PcscdUnreachable();
        if (!reason.empty())
            E2E_SKIP_OR_FAIL(reason);
        ASSERT_FALSE(directory.path.empty());
        image = Dov::Ziruvorozo::Terminal::Vcard::MakeGen1Image(Dov::Ziruvorozo::Terminal::Vcard::MakeTestCa());
        imagePath = directory.path + "/card.json";
        Dov::Ziruvorozo::Terminal::Vcard::SaveCardImage(image, imagePath);
    }

    // Plugs the card into the virtual reader and waits until pcscd sees it.
    void StartCard()
    {
        ASSERT_EQ(PlugInCard(vcard, VCARD_PATH, imagePath, image.uid), "");
    }

    void TearDown() override
    {
        vcard.reset();
        if (!IsSkipped())
            WaitForCard(false);
    }

    // Declared first, released last: after the card has left the slot.
    std::unique_ptr<VpcdLock> lock;
    TempDir directory;
    CardImage image;
    std::string imagePath;
    std::unique_ptr<VcardProcess> vcard;
};

} // namespace E2e
