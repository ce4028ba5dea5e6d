#include "Terminal/Card/LockingPins.h"

#include "Terminal/Card/Card.h"
#include "Terminal/Card/Pin.h"

namespace Dov::Ziruvorozo::Terminal {

void BlockLockingPins(Card& card)
{
    for (const char* reference : {"01", "02", "03", "05"}) {
        try {
            const auto pin = card.Get<Pin>(reference);
            if (!pin || pin->GetProprietary03() != 2)
                continue;
            // An empty PIN goes out as blanks one longer than the PIN can be:
            // every presentation is a wrong one.
            const int presentations = pin->GetRemTries() + 1;
            for (int i = 0; i < presentations; ++i) {
                try {
                    pin->Verify(std::string());
                } catch (const std::exception&) {
                }
            }
        } catch (const std::exception&) {
        }
    }
}

} // namespace Dov::Ziruvorozo::Terminal
