#pragma once

#include "FakePcsc.h"

#include "Terminal/Foundation/TerminalException.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace WinSCardTest {

inline const std::string ReaderA = "Fake Reader 00 00";
inline const std::string ReaderB = "Fake Reader 01 00";
inline const FakePcsc::Bytes Atr = {0x3B, 0x02, 0x14, 0x50};

class FakePcscTest : public ::testing::Test {
protected:
    void SetUp() override { FakePcsc::Reset(); }
    void TearDown() override { FakePcsc::Reset(); }

    // A context handle of the fake service.
    static SCARDCONTEXT Context()
    {
        SCARDCONTEXT context = 0;
        EXPECT_EQ(SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context), SCARD_S_SUCCESS);
        return context;
    }
};

// Runs `action` and returns the code of the TerminalException it raises
// (0 when it raises nothing); `message` receives the exception's message.
inline std::int32_t CodeOf(const std::function<void()>& action, std::string* message = nullptr)
{
    try {
        action();
    } catch (const Dov::Ziruvorozo::Terminal::TerminalException& e) {
        if (message != nullptr)
            *message = e.message;
        return e.Code();
    }
    return 0;
}

// Polls `condition` until it holds; false only when it has not within
// `timeout`, a guard that a slow machine does not reach but a hang does.
inline bool Eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = std::chrono::seconds(60))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

} // namespace WinSCardTest
