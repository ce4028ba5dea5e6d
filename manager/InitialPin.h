#pragma once

#include <string>

// The initial PIN that the issuer's web service returns for an online
// activation, Base64 text of one AES-256 block (ECB) under a key made from
// the card's data and the activation code: the MD5 digest of OIB, card number
// and code joined, written as 32 lower-case hexadecimal characters, whose
// ASCII codes are the 32 key bytes. The block holds the PIN with PKCS#7
// padding.
//
// Raises TerminalException -4 when the value is not exactly one block or
// its padding is not sound (a key from a wrong code or card gives garbage):
// a PIN that cannot be right must not reach the card, where every wrong try
// counts. The PIN is returned to the caller, who wipes it after use; the
// key and the intermediate buffers are wiped here.
std::string DecryptInitialPin(const std::string& oib, const std::string& cardNumber,
                              const std::string& activationCode, const std::string& encryptedValue);
