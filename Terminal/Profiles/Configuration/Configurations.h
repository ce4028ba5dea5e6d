#pragma once

// A record of the personalisation job binding.
class Job_Card_ContactChipData;

namespace Dov::Ziruvorozo::Terminal {

class Card;

// Turn a blank first-generation card into a card of one family from the chip
// data of one job card, through the card's action table; a successful run
// ends with the applet status CONFIGURED (2). The profiles' OnConfigure
// forward here; TavCorporateCard uses the Sor configuration.
void ConfigureDovEidCard(Card& card, const Job_Card_ContactChipData& job);
void ConfigureHealthCard(Card& card, const Job_Card_ContactChipData& job);
void ConfigureSorCorporateCard(Card& card, const Job_Card_ContactChipData& job);
void ConfigurePelCorporateCard(Card& card, const Job_Card_ContactChipData& job);

} // namespace Dov::Ziruvorozo::Terminal
