#pragma once

// A scripted stand-in for the PC/SC service. The library defines the SCard*
// functions of <winscard.h> and is linked into a test binary instead of
// libpcsclite, so the WinSCard classes run unchanged against a service whose
// readers, cards and failures the test controls: resets, removals, mute
// cards, a stopped service, readers coming and going, transactions.
//
// Behaviour follows pcsc-lite: a handle whose card was reset answers
// SCARD_W_RESET_CARD until it reconnects, one whose card was removed answers
// SCARD_W_REMOVED_CARD, a second handle's SCardBeginTransaction blocks until
// the first ends its transaction.

#include <winscard.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace FakePcsc {

using Bytes = std::vector<std::uint8_t>;

enum class Call {
    EstablishContext,
    ReleaseContext,
    ListReaders,
    GetStatusChange,
    Connect,
    Reconnect,
    Disconnect,
    Status,
    BeginTransaction,
    EndTransaction,
    Transmit,
};

// Answers one command (the bytes as sent) with the bytes received, status
// word included.
using Responder = std::function<Bytes(const Bytes& command)>;
// Runs when the card is reset (by ResetCard, or by a handle's SCardReconnect
// or SCardDisconnect with SCARD_RESET_CARD or SCARD_UNPOWER_CARD) and returns
// the ATR the card answers with from then on; empty keeps the ATR.
using ResetHandler = std::function<Bytes()>;

// Back to a running service without readers; forgets every script and count.
void Reset();

void AddReader(const std::string& name);
void RemoveReader(const std::string& name);

// A card in the reader; the default responder answers 9000 to everything
// and 01 02 03 04 9000 to the UID read FF CA 00 00.
void InsertCard(const std::string& reader, const Bytes& atr, DWORD protocol = SCARD_PROTOCOL_T1);
void RemoveCard(const std::string& reader);
// Another party reset the card: every handle sees SCARD_W_RESET_CARD once
// (until it reconnects).
void ResetCard(const std::string& reader);
// A mute card: the reader state carries PRESENT | MUTE and SCardConnect
// answers SCARD_W_UNRESPONSIVE_CARD.
void SetMute(const std::string& reader, bool mute);
void SetResponder(const std::string& reader, Responder responder);
void SetResetHandler(const std::string& reader, ResetHandler onReset);

// The service goes away: calls on existing contexts answer `code`, new
// contexts cannot be established (SCARD_E_NO_SERVICE). Contexts made before
// stay invalid after StartService.
void StopService(LONG code = SCARD_E_SERVICE_STOPPED);
void StartService();

// The next `times` calls of `call` answer `result` without doing anything.
void FailNext(Call call, LONG result, int times = 1);
// The next answer a card gives is lost on its way back: the card has acted
// on the command, and that SCardTransmit answers `result` instead. A
// responder that calls it loses its own answer.
void LoseNextAnswer(LONG result);
// Runs before every call, outside the fake's bookkeeping; it may script the
// fake (remove a card in the middle of a transmit, ...).
void SetCallHook(std::function<void(Call)> hook);

int Count(Call call);
std::vector<Bytes> Sent();
// dwProtocol of the send PCI of the last SCardTransmit.
DWORD LastTransmitProtocol();
DWORD LastDisconnectDisposition();
int OpenContexts();
int OpenHandles();
// The handle holding the reader's transaction, 0 for none.
SCARDHANDLE TransactionHolder(const std::string& reader);

} // namespace FakePcsc
