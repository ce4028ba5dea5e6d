// Feeds arbitrary bytes to the personalisation job reader and walks whatever
// it accepts: no crash, no leak, no read outside the records.

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "Terminal/Foundation/TerminalException.h"
#include "Terminal/Job/JobReader.h"

namespace {

using Dov::Ziruvorozo::Terminal::JobReader;
using Dov::Ziruvorozo::Terminal::TerminalException;

// Adds up every byte of a binary value; a null pointer or null buffer counts 0, and a size of zero
// or below reads nothing. Reading each byte lets a sanitizer catch a buffer shorter than its
// stated size.
unsigned Touch(const xsd__hexBinary* value)
{
    unsigned sum = 0;
    if (value != nullptr && value->__ptr != nullptr)
        for (int i = 0; i < value->__size; ++i)
            sum += value->__ptr[i];
    return sum;
}

// Optional strings are pointers; an absent one counts 0.
unsigned Touch(const std::string* value)
{
    return value != nullptr ? static_cast<unsigned>(value->size()) : 0;
}

// Visits every field and list the reader produced, stepping over absent optional parts; the sum
// carries no meaning and only forces each value to be read.
unsigned Walk(const Job& job)
{
    unsigned sum = static_cast<unsigned>(job.Id.size());
    for (const Job_Card& card : job.Card) {
        sum += static_cast<unsigned>(card.Id.size());
        if (const Job_Card_ThermoData* t = card.ThermoData) {
            sum += Touch(t->CardNumberThermo) + Touch(t->FirstNameThermo) + Touch(t->IssuingStateThermo);
            sum += Touch(t->PictureThermo) + Touch(t->LogoThermo);
        }
        // A card without contact chip data has nothing further to visit.
        const Job_Card_ContactChipData* c = card.ContactChipData;
        if (c == nullptr)
            continue;
        sum += Touch(&c->SerialNumber) + Touch(c->Picture) + Touch(c->CardNumber) + Touch(c->LastName);
        if (c->Certificates != nullptr)
            for (const auto& e : c->Certificates->Certificate)
                sum += Touch(&e.Certificate) + Touch(&e.type);
        // Absent minimum and maximum sizes count 0, so only sizes that were read are dereferenced.
        if (c->Pins != nullptr)
            for (const auto& e : c->Pins->Pin)
                sum += (e.MinimumSize ? *e.MinimumSize : 0u) + (e.MaximumSize ? *e.MaximumSize : 0u)
                    + Touch(e.InitialValue) + Touch(&e.type);
        if (c->SymmetricKeys != nullptr)
            for (const auto& e : c->SymmetricKeys->SymmetricKey)
                sum += Touch(&e.EncKey) + Touch(&e.MacKey) + static_cast<unsigned char>(e.type);
        if (c->AsymmetricKeys != nullptr)
            for (const auto& e : c->AsymmetricKeys->AsymmetricKey)
                sum += Touch(e.PrivateKey) + Touch(e.PublicKey) + Touch(&e.type);
    }
    return sum;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The whole input, zero bytes included, becomes the stream the reader parses.
    std::istringstream input(std::string(reinterpret_cast<const char*>(data), size));
    JobReader reader;
    try {
        // Storing the result in a volatile keeps the compiler from dropping the walk and the reads
        // it makes.
        volatile unsigned sink = Walk(reader.Read(input));
        (void)sink;
    } catch (const TerminalException&) {
        // refused input: the reader has released what it read
    }
    return 0;
}
