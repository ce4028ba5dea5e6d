#pragma once

#include "Terminal/Foundation/TerminalException.h"

#include <gtest/gtest.h>

namespace Dov::Ziruvorozo::Terminal::Testing {

// The TerminalException a statement raises; a statement that raises none is
// a test failure (and yields -1 "nothing thrown", so callers can go on).
template <typename Statement>
TerminalException CatchTerminal(Statement statement)
{
    try {
        statement();
    } catch (const TerminalException& e) {
        return e;
    }
    ADD_FAILURE() << "no TerminalException";
    return TerminalException(ErrorCode::InternalError, "nothing thrown");
}

} // namespace Dov::Ziruvorozo::Terminal::Testing
