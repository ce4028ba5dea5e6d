/*
 * Helpers shared by the crypto tests: hex conversion in both directions through the terminal's
 * Conversions, raw bytes from text, and a check that a call raises TerminalException with a given
 * code and message.
 */
#pragma once

#include "Terminal/Foundation/Conversions.h"
#include "Terminal/Foundation/TerminalException.h"

#include <gtest/gtest.h>

#include <string>

namespace CryptoTest {

using Dov::Ziruvorozo::Terminal::bytes;
using Dov::Ziruvorozo::Terminal::ErrorCode;
using Dov::Ziruvorozo::Terminal::TerminalException;

inline bytes Hex(const std::string& text)
{
    return Dov::Ziruvorozo::Terminal::ToByteVector(text, Dov::Ziruvorozo::Terminal::Encoding::Hex);
}

inline std::string HexOf(const bytes& data)
{
    return Dov::Ziruvorozo::Terminal::ToString(data, Dov::Ziruvorozo::Terminal::Encoding::Hex);
}

inline bytes Text(const std::string& text)
{
    return bytes(text.begin(), text.end());
}

// Runs `call` and checks that it raises the given code and message.
template <class Call>
void ExpectTerminalError(Call call, ErrorCode code, const std::string& message)
{
    // A call that returns normally records a failure. An exception of another type is not caught
    // here, and the exception's details must also be empty.
    try {
        call();
        ADD_FAILURE() << "expected TerminalException \"" << message << "\"";
    } catch (const TerminalException& e) {
        EXPECT_EQ(e.code, code);
        EXPECT_EQ(e.message, message);
        EXPECT_TRUE(e.details.empty());
    }
}

} // namespace CryptoTest
