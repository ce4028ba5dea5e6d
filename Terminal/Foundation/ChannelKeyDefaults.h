#pragma once

// The system's own local-channel keys, as hexadecimal text: the defaults of
// section "ChannelKeys" (ChannelKeys), which the cards of each family hold in
// their user channel key (first generation SDO.DevUser, object 0C, written
// there by the family's configuration; second generation reference 1). Kept
// apart from ChannelKeys so that what must match the cards is written once.
namespace Dov::Ziruvorozo::Terminal::ChannelKeyDefaults {

// First generation, two-key triple DES: key A encrypts, key B MACs.
inline constexpr char DovEidKeyA[] = "16D6A78F3FE610070AF124E8C9E9312A";
inline constexpr char DovEidKeyB[] = "D9395D12A94DCC311ABCB7A976A0074C";
inline constexpr char DovEidHealthKeyA[] = "2F05B0544410466F45E2ACEA5980323B";
inline constexpr char DovEidHealthKeyB[] = "50E6E93E42B23160B1B68593037C6C30";
inline constexpr char PelCorporateKeyA[] = "C6783633CC130F016594261BE9D430E3";
inline constexpr char PelCorporateKeyB[] = "2EBAF8462AE9AD2FCCD0234B80F29F35";
// Also the Tav cards' pair.
inline constexpr char SorCorporateKeyA[] = "B93139D7BFEB83B0E8F2E5FB731E1DE2";
inline constexpr char SorCorporateKeyB[] = "E02131B25C148678DFC0AD26854B274C";

// Second generation, AES-256: the user keys of every second-generation card.
inline constexpr char Gen2UserEncKey[] = "EBF73646F10C12FCD194B16109682FCB7C9623764D2B8F8AFE3F150D3F4F0846";
inline constexpr char Gen2UserMacKey[] = "2BEE817326E8AC13CFBFB9B1B43F42030B79122D448DB63F0D7B60AE43368905";

} // namespace Dov::Ziruvorozo::Terminal::ChannelKeyDefaults
