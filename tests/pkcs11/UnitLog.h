#pragma once

// The "Pkcs11" log of a unit test process: the module's code is linked into
// the test, and its logger writes to a private file at debug level.

#include "tests/pkcs11/LogFolder.h"

#include "Terminal/Foundation/LogManager.h"

namespace Pkcs11Test {

class UnitLog {
public:
    static const LogFolder& Get()
    {
        static const UnitLog log;
        return log.folder;
    }

private:
    UnitLog()
    {
        Dov::Ziruvorozo::Terminal::LogManager::Instance().UseConfiguration(
            folder.WriteConfiguration(folder.path + "/unit.cfg"));
    }

    LogFolder folder;
};

} // namespace Pkcs11Test
