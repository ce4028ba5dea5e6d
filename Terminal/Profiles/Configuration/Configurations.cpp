/*
 * Each of the four configuration entry points ignores its card and job and throws NotImplemented
 * through NotBuilt, so calling any of them sends no command to the card.
 */
#include "Terminal/Profiles/Configuration/Configurations.h"

#include "Terminal/Foundation/TerminalException.h"

namespace Dov::Ziruvorozo::Terminal {

namespace {

[[noreturn]] void NotBuilt()
{
    throw TerminalException(ErrorCode::NotImplemented, "Card configuration is not available.");
}

} // namespace

void ConfigureDovEidCard(Card&, const Job_Card_ContactChipData&)
{
    NotBuilt();
}

void ConfigureHealthCard(Card&, const Job_Card_ContactChipData&)
{
    NotBuilt();
}

void ConfigureSorCorporateCard(Card&, const Job_Card_ContactChipData&)
{
    NotBuilt();
}

void ConfigurePelCorporateCard(Card&, const Job_Card_ContactChipData&)
{
    NotBuilt();
}

} // namespace Dov::Ziruvorozo::Terminal
