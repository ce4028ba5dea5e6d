/*
 * Tests the CardObject base and the records built on it. A property-change raise marks the object
 * changed and runs the connected slots in connection order. SetValue on the simple version objects
 * replaces the value without raising or marking. A complex object reaches its command handler
 * through the handler's shared owner when there is one, and reports CardRemoved once that owner is
 * gone. A handler with no shared owner is used as it was given.
 */
#include "Terminal/Card/AppletStatus.h"
#include "Terminal/Card/AppletVersion.h"
#include "Terminal/Card/CertificatesVersion.h"
#include "Terminal/Card/ComplexCardObject.h"
#include "Terminal/Card/SmartObjectCollection.h"
#include "Terminal/Card/VersionText.h"
#include "Terminal/Card/FileCertificate.h"
#include "Terminal/Foundation/TerminalException.h"
#include "tests/Terminal/Support/ScriptedHandler.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace Dov::Ziruvorozo::Terminal;
using Testing::ScriptedHandler;

namespace {

// Exposes the protected raise for the base-class tests.
class Probe : public CardObject {
public:
    using CardObject::CardObject;
    using CardObject::RaisePropertyChanged;
};

} // namespace

TEST(CardObject, RaiseMarksChangedEvenWithoutSlots)
{
    Probe probe("CD00CD01");
    EXPECT_EQ("CD00CD01", probe.GetName());
    EXPECT_FALSE(probe.GetIsChanged());
    // The flag is set even though no slot is connected.
    probe.RaisePropertyChanged("FirstName");
    EXPECT_TRUE(probe.GetIsChanged());
}

TEST(CardObject, SlotsRunInConnectionOrderAndStayConnectedWhenConnectionDropped)
{
    Probe probe("x");
    std::vector<std::string> calls;
    probe.PropertyChanged([&](std::string p) { calls.push_back("first:" + p); });
    { auto dropped = probe.PropertyChanged([&](std::string p) { calls.push_back("second:" + p); }); }
    probe.RaisePropertyChanged("FirstName");
    EXPECT_EQ((std::vector<std::string>{"first:FirstName", "second:FirstName"}), calls);
}

TEST(CardObject, ThrowingSlotLeavesObjectChanged)
{
    Probe probe("x");
    probe.PropertyChanged([](std::string) { throw std::runtime_error("slot"); });
    // The slot's exception passes out of the raise to its caller.
    EXPECT_THROW(probe.RaisePropertyChanged("Oib"), std::runtime_error);
    // The changed flag stays set after a slot throws.
    EXPECT_TRUE(probe.GetIsChanged());
}

TEST(CardObject, DestructionCallsNoSlot)
{
    int calls = 0;
    {
        Probe probe("x");
        probe.PropertyChanged([&](std::string) { ++calls; });
    }
    // Destroying the probe raises no change.
    EXPECT_EQ(0, calls);
}

TEST(SimpleCardObject, VersionSetValueReplacesAllFieldsWithoutPropertyChange)
{
    AppletVersion version("");
    int calls = 0;
    version.PropertyChanged([&](std::string) { ++calls; });
    Version v{1, 2, 3, 4, "A"};
    version.SetValue(v);
    EXPECT_EQ(v, version.GetValue());
    // An equal value, then one that differs only in Text, each replace the whole Version, and
    // still nothing is raised or marked.
    version.SetValue(v);
    Version textOnly{1, 2, 3, 4, "B"};
    version.SetValue(textOnly);
    EXPECT_EQ("B", version.GetValue().Text);
    EXPECT_EQ(0, calls);
    EXPECT_FALSE(version.GetIsChanged());

    CertificatesVersion check("");
    EXPECT_EQ(0, check.GetValue());
    check.SetValue(0x5A);
    EXPECT_EQ(0x5A, check.GetValue());
    EXPECT_FALSE(check.GetIsChanged());
}

// The version's text as the card manager shows it.
TEST(VersionText, NumbersThenText)
{
    EXPECT_EQ(ToString(Version{1, 2, 3, 4, "B"}), "1.2.3.4 B");
    // An empty Text still leaves the separating space after the numbers.
    EXPECT_EQ(ToString(Version{1, 2, 3, 4, ""}), "1.2.3.4 ");
    // Each number prints in decimal with its sign.
    EXPECT_EQ(ToString(Version{-1, 0, 10, 255, "rc"}), "-1.0.10.255 rc");
}

// The fault this guards: an object that outlives its card used a dangling
// reference. Now the card's absence is reported as a removed card.
TEST(ComplexCardObject, ObjectOutlivingItsCardFailsWithCardRemoved)
{
    auto handler = std::make_shared<ScriptedHandler>();
    auto status = std::make_shared<AppletStatus>(*handler, "");
    // The status was given the handler by reference and resolves it through the handler's shared
    // owner.
    EXPECT_EQ(handler.get(), status->GetCommandHandler().get());

    // The handler stays alive while an operation holds it.
    auto held = status->GetCommandHandler();
    // Only held keeps the handler alive now; the status's own link does not.
    handler.reset();
    EXPECT_NO_THROW(held->IsPresent());
    held.reset();

    try {
        // With every shared owner gone, the lookup throws CardRemoved with this fixed message.
        status->GetCommandHandler();
        FAIL() << "expected -13";
    } catch (const TerminalException& e) {
        EXPECT_EQ(ErrorCode::CardRemoved, e.code);
        EXPECT_EQ("Card has been removed.", e.message);
    }
}

TEST(ComplexCardObject, HandlerWithoutSharedOwnerIsUsedDirectly)
{
    ScriptedHandler handler;
    SmartObjectCollection<FileCertificate> collection(handler, "");
    // A handler on the stack has no shared owner, so the returned pointer refers to it directly,
    // and it must outlive the collection's use of it.
    EXPECT_EQ(&handler, collection.GetCommandHandler().get());
    EXPECT_TRUE(collection.GetItems().empty());
    // GetItems returns the list by reference, so this push adds to the collection itself.
    collection.GetItems().push_back(
        std::make_shared<FileCertificate>(handler, "C000C001", FileType::TransparentEF, 0, bytes{}, 0));
    EXPECT_EQ("C000C001", collection.GetItems().front()->GetName());
}
