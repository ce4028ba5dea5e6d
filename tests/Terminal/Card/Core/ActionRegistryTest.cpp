/*
 * Checks how a card profile maps an action and an object type to one registered function. Action
 * keys read as the action name followed by the fully qualified type name. Cache keys read as the
 * qualified type name, a space and the object name. Register keeps one function per key and
 * refuses a second one. Execute calls the function, passes its result and its exceptions through
 * unchanged, and refuses keys that have nothing registered.
 */
#include "CoreFixtures.h"

#include "Terminal/Card/AppletStatus.h"
#include "Terminal/Card/File.h"
#include "Terminal/Card/FileCertificate.h"
#include "Terminal/Card/FilePicture.h"
#include "Terminal/Card/Helper.h"
#include "Terminal/Card/SmartObjectCollection.h"

#include <gtest/gtest.h>

#include <functional>

namespace Dov::Ziruvorozo::Terminal::Testing {
namespace {

TEST(ActionKeys, ReadAsQualifiedTypeNames)
{
    EXPECT_EQ((Card::GetActionKey<Action::Get, File>()), "Get Dov::Ziruvorozo::Terminal::File");
    EXPECT_EQ((Card::GetActionKey<Action::Unknown, FilePicture>()), "Unknown Dov::Ziruvorozo::Terminal::FilePicture");
    EXPECT_EQ((Card::GetActionKey<Action::Get, SmartObjectCollection<FileCertificate>>()),
              "Get Dov::Ziruvorozo::Terminal::SmartObjectCollection<Dov::Ziruvorozo::Terminal::FileCertificate>");
    EXPECT_EQ(Helper<File>::GetCacheKey("D003"), "Dov::Ziruvorozo::Terminal::File D003");
    // An empty name still keeps the separating space.
    EXPECT_EQ(Helper<AppletStatus>::GetCacheKey(""), "Dov::Ziruvorozo::Terminal::AppletStatus ");
}

TEST(ActionDispatch, PlainCardHasNoActions)
{
    // A plain Card with no registrations: Get fails with CardRemoved and "Action not found.". On a
    // TestProfile below, an unregistered key gives InvalidArgument instead.
    auto card = std::make_shared<Card>("Reader A", "3B00", HandlerWithUid(), true, "", "Card");
    try {
        card->Get<Thing>("01");
        ADD_FAILURE() << "no exception";
    } catch (const TerminalException& e) {
        EXPECT_EQ(e.code, ErrorCode::CardRemoved);
        EXPECT_EQ(e.message, "Action not found.");
        EXPECT_EQ(e.details, "");
    }
}

TEST(ActionDispatch, RegisteredFunctionsAreReachedAndOthersRefused)
{
    auto card = std::make_shared<TestProfile>("Reader A", HandlerWithUid());
    std::vector<std::string> calls;
    // The Get function logs its call and builds a Thing on this card. The Unknown function returns
    // whether the name is "present".
    card->Register<Action::Get, Thing>([&](const std::string& name) {
        calls.push_back("first " + name);
        return std::make_shared<Thing>(*card, name);
    });
    card->Register<Action::Delete, Thing>([&](const std::string& name) { calls.push_back("delete " + name); });
    card->Register<Action::Unknown, Thing>([](const std::string& name) { return name == "present"; });

    try {
        // A second Get for Thing is refused. The calls log shows later that its function was never
        // run.
        card->Register<Action::Get, Thing>([&](const std::string&) -> std::shared_ptr<Thing> {
            calls.push_back("second");
            return nullptr;
        });
        ADD_FAILURE() << "no exception";
    } catch (const TerminalException& e) {
        EXPECT_EQ(e.code, ErrorCode::InvalidArgument);
        EXPECT_EQ(e.message, "CardProfile action function already registered.");
    }

    EXPECT_EQ((card->Execute<Action::Get, Thing>("01"))->GetName(), "01");
    card->Execute<Action::Delete, Thing>("02");
    EXPECT_TRUE((card->Execute<Action::Unknown, Thing>("present")));
    EXPECT_FALSE((card->Execute<Action::Unknown, Thing>("absent")));
    // The Unknown function logs nothing, so only the Get and the Delete calls appear, in call
    // order.
    EXPECT_EQ(calls, (std::vector<std::string>{"first 01", "delete 02"}));

    try {
        // Delete was registered for Thing only; OtherThing has a key of its own.
        card->Execute<Action::Delete, OtherThing>("01");
        ADD_FAILURE() << "no exception";
    } catch (const TerminalException& e) {
        EXPECT_EQ(e.code, ErrorCode::InvalidArgument);
        EXPECT_EQ(e.message, "Action not found.");
    }
}

TEST(ActionDispatch, FailuresOfTheFunctionPassUnchanged)
{
    auto card = std::make_shared<TestProfile>("Reader A", HandlerWithUid());
    card->Register<Action::Create, Thing>(
        [](std::shared_ptr<Thing>) { throw TerminalException(ErrorCode::InvalidArgument, "Invalid File pointer.", "x"); });
    // An empty function is accepted when it is registered. Calling it raises
    // std::bad_function_call rather than a TerminalException.
    card->Register<Action::Update, Thing>(nullptr);

    try {
        card->Execute<Action::Create, Thing>(std::make_shared<Thing>(*card, "01"));
        ADD_FAILURE() << "no exception";
    } catch (const TerminalException& e) {
        // The exception arrives with its code, message and details exactly as thrown.
        EXPECT_EQ(e.code, ErrorCode::InvalidArgument);
        EXPECT_EQ(e.message, "Invalid File pointer.");
        EXPECT_EQ(e.details, "x");
    }
    EXPECT_THROW((card->Execute<Action::Update, Thing>(std::make_shared<Thing>(*card, "01"))), std::bad_function_call);
}

} // namespace
} // namespace Dov::Ziruvorozo::Terminal::Testing
