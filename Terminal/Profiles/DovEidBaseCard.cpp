/*
 * Sets up the first-generation card base: the constructor marks generation 1 and registers each
 * row of the action table under Gen1Layout, and the serial number text is delegated to
 * ProfileActions.
 */
#include "Terminal/Profiles/DovEidBaseCard.h"

#include "Terminal/Profiles/ActionTable.h"

#include <utility>

namespace Dov::Ziruvorozo::Terminal {

namespace {

constexpr ActionTableLayout Gen1Layout{"BF90", "BFA0", 1};

} // namespace

DovEidBaseCard::DovEidBaseCard(const std::string& readerName, const std::string& atr,
                               std::shared_ptr<ICommandHandler> handler, bool cacheEnabled,
                               const std::string& typeName, const std::string& displayName)
    : Card(readerName, atr, std::move(handler), cacheEnabled, typeName, displayName)
{
    SetGeneration(1);
    // Each row's action and type become the template arguments of Register, and the row's function
    // is moved into it.
    RegisterActionTable(*this, Gen1Layout, [this](auto row, auto function) {
        using Row = decltype(row);
        Register<Row::action, typename Row::Type>(std::move(function));
    });
}

DovEidBaseCard::~DovEidBaseCard() = default;

std::string DovEidBaseCard::OnGetSerialNumber()
{
    return ProfileActions::SerialNumberText(*this);
}

} // namespace Dov::Ziruvorozo::Terminal
