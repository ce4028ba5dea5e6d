#pragma once

#include "Terminal/Card/Card.h"
#include "Terminal/Card/CardTransaction.h"
#include "Terminal/Card/ReadBehaviour.h"
#include "Terminal/Card/SecureChannelType.h"

#include <string>

namespace Dov::Ziruvorozo::Terminal {

// One run of card work that no other program or thread may come between:
// the card's PC/SC transaction (which also holds the card's lock) with a
// secure channel inside it. On every way out the channel is closed (type 0)
// before the transaction ends, and failures of that clean-up are swallowed,
// so that the work's own failure is the one reported:
//     CardSession session(*card, SecureChannelType::ProfileKeys);
//     ... commands ...
class CardSession {
public:
    // Begins the transaction and opens `type`; with None the channel is
    // opened later (Open, OpenUnlessCached) or not at all. A channel that
    // fails to open ends the transaction again and the failure passes on.
    explicit CardSession(Card& card, SecureChannelType type = SecureChannelType::None);
    ~CardSession();

    CardSession(const CardSession&) = delete;
    CardSession& operator=(const CardSession&) = delete;

    Card& GetCard() const { return card; }

    // Opens `type`, replacing the channel the card runs (None closes it).
    void Open(SecureChannelType type);

    // Opens `type`, once per session, unless the card's object cache holds
    // the object of type T named `name`: the read that follows goes to the
    // card then, and the card answers it only inside the channel. Beginning
    // the transaction is where a reset card is noticed and its cache
    // emptied, so what the cache still holds is the card's.
    template <typename T>
    void OpenUnlessCached(const std::string& name, SecureChannelType type)
    {
        if (!opened && !card.Get<T>(name, ReadBehaviour::ReadFromCache))
            Open(type);
    }

private:
    CardTransaction transaction;
    Card& card;
    bool opened = false;
};

} // namespace Dov::Ziruvorozo::Terminal
