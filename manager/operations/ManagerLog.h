#pragma once

namespace Dov::Ziruvorozo::Terminal {
class Log;
} // namespace Dov::Ziruvorozo::Terminal

namespace Dov::Ziruvorozo::Manager {

// The card manager's logger "Holmbrook": the operations write their lines to
// the log the window writes to.
Terminal::Log& ManagerLog();

} // namespace Dov::Ziruvorozo::Manager
