#pragma once

#include "Terminal/Card/Card.h"
#include "Terminal/Card/CardTransaction.h"
#include "Terminal/Card/ReadBehaviour.h"

#include <string>

namespace Dov::Ziruvorozo::Pkcs11 {

// A card transaction (the card layer's CardTransaction, which also holds
// the card's lock) with the profile's own secure channel (type 4) open, for
// a run of commands that no other program or thread may come between. A
// channel that fails to open ends the transaction again; on every way out
// the channel is closed (type 0) before the transaction ends, and failures
// of that clean-up are swallowed so that the first failure is the one
// reported.
class CardScope {
public:
    // Opens the channel with the transaction.
    explicit CardScope(Terminal::Card& card);
    // Only the transaction: the channel opens with the first read that the
    // card's object cache cannot serve (ChannelUnlessCached). Beginning the
    // transaction is where a reset card is noticed and its cache emptied, so
    // what the cache still holds afterwards is the card's.
    struct ChannelWhenNeeded {};
    CardScope(Terminal::Card& card, ChannelWhenNeeded);
    ~CardScope();

    CardScope(const CardScope&) = delete;
    CardScope& operator=(const CardScope&) = delete;

    // Opens the channel, once per scope, unless the cache holds the object
    // of type T named `name`: the read that follows goes to the card then,
    // and the card answers it only inside the channel.
    template <typename T>
    void ChannelUnlessCached(const std::string& name)
    {
        if (!channelOpen && !card.Get<T>(name, Terminal::ReadBehaviour::ReadFromCache))
            OpenChannel();
    }

private:
    void OpenChannel();

    Terminal::CardTransaction transaction;
    Terminal::Card& card;
    bool channelOpen = false;
};

} // namespace Dov::Ziruvorozo::Pkcs11
