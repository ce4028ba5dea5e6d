#include "manager/operations/ReadingSession.h"

#include "Terminal/Card/Card.h"
#include "Terminal/Foundation/TerminalException.h"

namespace Dov::Ziruvorozo::Manager {

using Terminal::AppletState;
using Terminal::ErrorCode;
using Terminal::SecureChannelType;
using Terminal::TerminalException;

void OpenReadingChannel(Terminal::Card& card, const std::string& noChannelText)
{
    for (const int type : {4, 3, 2}) {
        try {
            card.OpenSecureChannel(static_cast<SecureChannelType>(type));
            return;
        } catch (const TerminalException& e) {
            if (e.code == ErrorCode::CardRemoved)
                throw;
        }
    }
    if (card.GetSecureChannelType() != SecureChannelType::None)
        return;
    try {
        if (card.GetAppletState() <= AppletState::Installed)
            return;
    } catch (const TerminalException& e) {
        if (e.code == ErrorCode::CardRemoved)
            throw;
    }
    throw TerminalException(ErrorCode::InternalError, noChannelText);
}

// The session member is whole before the body runs: a channel that does not
// open ends the session, transaction included, on the way out.
ReadingSession::ReadingSession(Terminal::Card& card, const std::string& noChannelText) : session(card)
{
    OpenReadingChannel(card, noChannelText);
}

} // namespace Dov::Ziruvorozo::Manager
