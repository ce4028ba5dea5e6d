#pragma once

#include "Terminal/Card/Card.h"

#include <memory>

namespace Dov::Ziruvorozo::Terminal::Testing {

// A first-generation card with the rows of the first-generation action table
// that a blank-card configuration goes through (file, record, PIN, key,
// device-key and environment creation and writing, file deletion, the applet
// status), each built from the command functions as the profile base builds
// it, so the commands on the wire are the ones a real profile sends.
class ConfigurationTestCard : public Card {
public:
    explicit ConfigurationTestCard(std::shared_ptr<ICommandHandler> handler);
    ~ConfigurationTestCard() override = default;
};

} // namespace Dov::Ziruvorozo::Terminal::Testing
