#pragma once

// A record of the personalisation job binding (Terminal/Job).
class Job_Card_ContactChipData;

namespace Dov::Ziruvorozo::Terminal {

class Card;

// Blank-card configuration of the first-generation families: each lays out
// its family's files, PINs, keys, device keys and security environments on a
// blank chip from one job card's chip data, through the card's action table,
// and ends with the applet status CONFIGURED (2). The profiles' OnConfigure
// forwards here.
//
// The job is checked whole before the first command (serial number, every
// entry's type, repeated entries, missing values, sizes that do not fit their
// files or objects): a refused job leaves the card untouched, and the
// exception's details name the entry at fault. The writing runs inside one
// card transaction. Built-in keys and PINs come from the configuration file
// (ConfigurationSecrets); PINs the configuration chooses come from OpenSSL's
// generator. Every failure is a TerminalException; nothing written is undone.
void ConfigureDovEidCard(Card& card, const Job_Card_ContactChipData& job);
void ConfigureHealthCard(Card& card, const Job_Card_ContactChipData& job);
// Also the Tav cards' configuration: they take the Sor layout and keys.
void ConfigureSorCorporateCard(Card& card, const Job_Card_ContactChipData& job);
void ConfigurePelCorporateCard(Card& card, const Job_Card_ContactChipData& job);

} // namespace Dov::Ziruvorozo::Terminal
