#include "manager/operations/ManagerLog.h"

#include "Terminal/Foundation/LogManager.h"

namespace Dov::Ziruvorozo::Manager {

Terminal::Log& ManagerLog()
{
    // The logger is looked up once, on the first call; later calls return the same log.
    static Terminal::Log* const log = Terminal::LogManager::Logger("Holmbrook");
    return *log;
}

} // namespace Dov::Ziruvorozo::Manager
