/*
 * Gives the typed integration tests a stack of card objects over a virtual card, built on one card
 * image per generation that is shared by the whole run. Image builds that image once, from a test
 * CA. Body, CertificateDerIn and PinValue read the stored values straight from it, so tests can
 * compare them with what the card objects return. SetUp calls Connect. Connect wraps a new
 * VirtualCard over the image in a SpyHandler and builds a TestProfile on that handler.
 */
#pragma once

#include "tests/Terminal/Integration/VirtualCardSetup.h"
#include "tests/Terminal/Support/CatchTerminal.h"

#include "Terminal/Foundation/TerminalException.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <type_traits>

namespace Dov::Ziruvorozo::Terminal::Testing {

// One card image per generation for the whole run (key generation is slow);
// each test gets a fresh virtual card on a copy of it and a fresh card object.
template <int Generation>
class VirtualCardFixture : public ::testing::Test {
public:
    static constexpr int generation = Generation;

    static const Vcard::CardImage& Image()
    {
        // A function-local static is built once per template instantiation, so VcardGen1 and
        // VcardGen2 each get their own image, and C++ makes the first initialisation thread-safe.
        static const Vcard::CardImage image = [] {
            const auto ca = Vcard::MakeTestCa();
            return Generation >= 2 ? Vcard::MakeGen2Image(ca) : Vcard::MakeGen1Image(ca);
        }();
        return image;
    }

    static bytes Body(const std::string& path)
    {
        // A path the image lacks throws std::invalid_argument, so a typo in a test fails loudly
        // instead of comparing against nothing.
        const auto* file = Image().FindFile(path);
        if (file == nullptr)
            throw std::invalid_argument("no file " + path + " on the image");
        return bytes(file->body.begin(), file->body.end());
    }

    // The DER certificate inside a certificate file (03 with a long length).
    static bytes CertificateDerIn(const std::string& path)
    {
        const auto& body = Body(path);
        std::size_t header = 2;
        // Short form: a length byte below 0x80 is the length itself. Long forms 0x81 and 0x82
        // carry one or two length bytes; e.g. 82 03 10 gives header 4 and length 0x0310 = 784, so
        // bytes 4 to 787 are returned.
        std::size_t length = body[1];
        if (body[1] == 0x81) {
            header = 3;
            length = body[2];
        } else if (body[1] == 0x82) {
            header = 4;
            length = static_cast<std::size_t>(body[2]) << 8 | body[3];
        }
        return bytes(body.begin() + static_cast<std::ptrdiff_t>(header),
                     body.begin() + static_cast<std::ptrdiff_t>(header + length));
    }

    static std::string PinValue(std::uint8_t ref)
    {
        const auto& value = Image().pins.at(ref).value;
        return std::string(value.begin(), value.end());
    }

protected:
    void SetUp() override { Connect(true); }

    void Connect(bool cacheEnabled)
    {
        card.reset();
        handler = std::make_shared<SpyHandler>(std::make_shared<Vcard::VirtualCard>(Image()));
        card = std::make_shared<TestProfile>(handler, Generation, cacheEnabled);
        // Clearing the spy here means anything sent while the profile was being built is not
        // counted in the tests' ApduCount checks.
        handler->Clear();
    }

    std::shared_ptr<SpyHandler> handler;
    std::shared_ptr<TestProfile> card;
};

using VcardGen1 = VirtualCardFixture<1>;
using VcardGen2 = VirtualCardFixture<2>;

} // namespace Dov::Ziruvorozo::Terminal::Testing
