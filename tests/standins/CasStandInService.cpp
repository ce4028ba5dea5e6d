// The service functions that the generated request dispatcher calls, one per
// operation, answering from the stand-in's state.
#include "tests/standins/CasStandIn.h"

#include "Cas/ZARUraRiruzodH.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>

namespace Dov::Ziruvorozo::StandIns {

namespace {

// Upper bound for GenerateRandom: a size of 0, a negative size or one above this gets an "Invalid
// size." fault with the size as its detail, e.g. 2000 gives detail "2000".
constexpr int LargestRandom = 1024;

} // namespace

// A friend of CasStandIn, so it reaches the private state. The dispatcher runs these functions on
// the serving thread while tests call the public methods from theirs, so each read or write of
// shared fields takes _mutex.
struct CasStandIn::Handlers {
    // Assumes soap->user points at the owning CasStandIn; every handler below finds its state this
    // way.
    static CasStandIn& Of(struct soap* soap) { return *static_cast<CasStandIn*>(soap->user); }

    // Installed in place of the plain receive function: the bytes are read first, then appended to
    // the newest entry of _requests, so a request read in several chunks still ends up as one
    // string. While _requests is empty nothing is recorded; a read of 0 appends nothing.
    static std::size_t Receive(struct soap* soap, char* buffer, std::size_t length)
    {
        CasStandIn& self = Of(soap);
        const std::size_t read = self._plainRecv(soap, buffer, length);
        std::lock_guard<std::mutex> lock(self._mutex);
        if (!self._requests.empty())
            self._requests.back().append(buffer, read);
        return read;
    }

    // A client that gave up will not finish an orderly TLS close; the next
    // one must not wait for it.
    static int Close(struct soap* soap)
    {
        // Quiet shutdown skips the close-notify exchange, and it is set only when TLS is in use
        // and the exchange ended in an error.
        if (soap->ssl != nullptr && soap->error != SOAP_OK)
            SSL_set_quiet_shutdown(soap->ssl, 1);
        return Of(soap)._plainClose(soap);
    }

    // SOAP_OK to answer, else the fault already set.
    static int Prelude(struct soap* soap)
    {
        // Gives SOAP_OK or the nonzero code of the fault it set. The mode and fault texts are
        // copied under the lock and used after it is dropped, so a held Slow answer does not block
        // tests that call Release or change the mode.
        CasStandIn& self = Of(soap);
        Answer answer;
        std::string faultString, faultDetail;
        {
            std::lock_guard<std::mutex> lock(self._mutex);
            answer = self._answer;
            faultString = self._faultString;
            faultDetail = self._faultDetail;
        }
        if (answer == Answer::Fault)
            return Fault(soap, faultString, faultDetail);
        // HoldSlowAnswer returning false ends the hold with a "Service stopping." fault instead of
        // the real answer.
        if (answer == Answer::Slow && !self.HoldSlowAnswer())
            return Fault(soap, "Service stopping.", std::string());
        return SOAP_OK;
    }

    static int Fault(struct soap* soap, const std::string& faultString, const std::string& detail)
    {
        // soap_strdup copies the texts into the soap context's memory so they outlive the
        // std::string arguments until the fault is sent; an empty detail leaves out the detail
        // element.
        return soap_sender_fault(soap, soap_strdup(soap, faultString.c_str()),
                                 detail.empty() ? nullptr : soap_strdup(soap, detail.c_str()));
    }

    // Returns a copy, so token crypto runs without the lock and a concurrent SetKeys affects only
    // later requests.
    static CasCardKeys Keys(struct soap* soap)
    {
        CasStandIn& self = Of(soap);
        std::lock_guard<std::mutex> lock(self._mutex);
        return self._keys;
    }

    static void Put(struct soap* soap, const Bytes& data, ZARUraRiruzod::xsd__hexBinary& out)
    {
        // At least one byte is allocated so that empty data still gets a non-null pointer, with
        // __size 0.
        out.__ptr = static_cast<unsigned char*>(soap_malloc(soap, data.empty() ? 1 : data.size()));
        std::copy(data.begin(), data.end(), out.__ptr);
        out.__size = static_cast<int>(data.size());
    }

    static Bytes Take(const ZARUraRiruzod::xsd__hexBinary& in)
    {
        // A null pointer, i.e. an absent element, reads as empty Bytes.
        return in.__ptr == nullptr ? Bytes() : Bytes(in.__ptr, in.__ptr + in.__size);
    }

    // Shared path of the two token operations: the answer mode is checked first, then
    // transform(keys, input) fills the output. A TokenRefused becomes a sender fault with its
    // message; any other exception is not caught here.
    template <typename Transform>
    static int Token(struct soap* soap, const ZARUraRiruzod::xsd__hexBinary& in, ZARUraRiruzod::xsd__hexBinary& out,
                     Transform transform)
    {
        if (int rc = Prelude(soap))
            return rc;
        try {
            Put(soap, transform(Keys(soap), Take(in)), out);
            return SOAP_OK;
        } catch (const TokenRefused& refused) {
            return Fault(soap, refused.what(), std::string());
        }
    }

    static int GenerateRandom(struct soap* soap, int size, ZARUraRiruzod::xsd__hexBinary& random)
    {
        if (int rc = Prelude(soap))
            return rc;
        if (size <= 0 || size > LargestRandom)
            return Fault(soap, "Invalid size.", std::to_string(size));
        // ASCII digits: the card manager uses these bytes as a PIN.
        Bytes digits(static_cast<std::size_t>(size));
        RAND_bytes(digits.data(), size);
        // Each random byte is reduced mod 10 and offset from '0', e.g. byte 0xFF (255) gives '5'.
        for (auto& digit : digits)
            digit = static_cast<std::uint8_t>('0' + digit % 10);
        Put(soap, digits, random);
        CasStandIn& self = Of(soap);
        std::lock_guard<std::mutex> lock(self._mutex);
        // Kept after the answer is built so LastRandom can compare what the client received.
        self._lastRandom = digits;
        return SOAP_OK;
    }

    static int GetCardAction(struct soap* soap, const std::string& cardNumber, unsigned char cardStatus,
                             ZARUraRiruzod::cardAction& action)
    {
        if (int rc = Prelude(soap))
            return rc;
        CasStandIn& self = Of(soap);
        ScriptedCardAction next;
        {
            std::lock_guard<std::mutex> lock(self._mutex);
            // The query is logged before the queue is checked, but only if the answer mode let the
            // request through.
            self._queries.push_back({cardNumber, cardStatus});
            if (!self._actions.empty()) {
                next = self._actions.front();
                self._actions.pop_front();
            }
        }
        // With an empty queue `next` stays default: empty id, type 0, no certificates and no
        // request element.
        action.id = next.id;
        action.type = next.type;
        for (const auto& scripted : next.certificates) {
            ZARUraRiruzod::certificate certificate;
            certificate.soap_default(soap);
            certificate.privateKey = scripted.privateKey;
            certificate.type = scripted.type;
            certificate.value = scripted.value;
            action.certificates.push_back(certificate);
        }
        if (next.request) {
            // Allocated in the soap context, so it is freed with that context rather than by this
            // code.
            auto* request = ZARUraRiruzod::soap_new_cardActionRequest(soap);
            request->id = next.request->id;
            request->officeName = next.request->officeName;
            request->officeContact = next.request->officeContact;
            request->officer = next.request->officer;
            request->cardId = next.request->cardId;
            request->userName = next.request->userName;
            request->userOib = next.request->userOib;
            action.request = request;
        }
        return SOAP_OK;
    }

    static int ConfirmCardAction(struct soap* soap, const std::string& actionId, unsigned char result)
    {
        CasStandIn& self = Of(soap);
        {
            std::lock_guard<std::mutex> lock(self._mutex);
            self._confirmations.push_back({actionId, result});
        }
        // One-way: an empty HTTP 202, which the client does not wait for.
        return soap_send_empty_response(soap, SOAP_OK);
    }
};

// Non-member wrappers with access through Handlers, so code outside the class can install them as
// the connection's receive and close callbacks.
std::size_t RecordingReceive(struct soap* soap, char* buffer, std::size_t length)
{
    return CasStandIn::Handlers::Receive(soap, buffer, length);
}

int CloseConnection(struct soap* soap)
{
    return CasStandIn::Handlers::Close(soap);
}

} // namespace Dov::Ziruvorozo::StandIns

namespace ZARUraRiruzod {

using Dov::Ziruvorozo::StandIns::CasStandIn;

// The terminal token goes through ProtectTerminalToken under the current keys.
int MutualAuthenticate(struct soap* soap, xsd__hexBinary terminalAuthenticationToken, xsd__hexBinary& mac_enc)
{
    return CasStandIn::Handlers::Token(soap, terminalAuthenticationToken, mac_enc,
                                       Dov::Ziruvorozo::StandIns::ProtectTerminalToken);
}

// The encrypted card token goes through OpenCardToken under the current keys.
int VerifyMutualAuthenticate(struct soap* soap, xsd__hexBinary encryptedCardAuthenticationToken,
                             xsd__hexBinary& cardAuthenticationToken)
{
    return CasStandIn::Handlers::Token(soap, encryptedCardAuthenticationToken, cardAuthenticationToken,
                                       Dov::Ziruvorozo::StandIns::OpenCardToken);
}

// GetCVC and Encrypt fault at once, whatever the answer mode, and are never held by Slow.
int GetCVC(struct soap* soap, xsd__hexBinary&)
{
    return CasStandIn::Handlers::Fault(soap, "Not supported.", std::string());
}

int Encrypt(struct soap* soap, xsd__hexBinary, xsd__hexBinary&)
{
    return CasStandIn::Handlers::Fault(soap, "Not supported.", std::string());
}

int GenerateRandom(struct soap* soap, int size, xsd__hexBinary& random)
{
    return CasStandIn::Handlers::GenerateRandom(soap, size, random);
}

int GetCardAction(struct soap* soap, std::string cardNumber, unsigned char cardStatus, cardAction& action)
{
    return CasStandIn::Handlers::GetCardAction(soap, cardNumber, cardStatus, action);
}

int ConfirmCardAction(struct soap* soap, std::string actionId, unsigned char result)
{
    return CasStandIn::Handlers::ConfirmCardAction(soap, actionId, result);
}

} // namespace ZARUraRiruzod
