#pragma once

#include "Terminal/Card/SecurityDataObject.h"

#include <optional>
#include <string>

namespace Dov::Ziruvorozo::Terminal {

// A PIN object of the applet (references "01" signature, "02" identification,
// "03" administrator, "05" PUK) and its verification and change on the card.
class Pin : public SecurityDataObject {
public:
    using SecurityDataObject::SecurityDataObject;
    // Wipes the PIN value.
    ~Pin() override;

    // A wrong PIN raises -6 "Wrong PIN value." with the tries left as two hex
    // digits in the details and updates RemTries; success resets RemTries to
    // MaxTries. An empty PIN is sent as MaxLength + 1 blanks (refused with -4
    // while MaxLength is unknown). Other failures pass unchanged (-5, -10, -13).
    void Verify(const std::string& pin);
    // Empty texts raise -4 "Passed pin empty!" before anything is sent.
    void Change(const std::string& current, const std::string& replacement);
    // Gives a blocked PIN a new value and a full retry counter (RESET RETRY
    // COUNTER; the PUK must have been verified). An empty value becomes
    // MaxLength + 1 blanks (refused with -4 while MaxLength is unknown), so
    // the card never receives an empty reset from here. Success sets RemTries
    // to MaxTries; a wrong-PIN answer is reported and counted as by Verify.
    void Reset(const std::string& value);

    std::uint8_t GetProprietary01() const { return Proprietary01; }
    std::uint8_t GetProprietary02() const { return Proprietary02; }
    std::uint8_t GetProprietary03() const { return Proprietary03; }
    const std::optional<std::uint8_t>& GetMaxLength() const { return MaxLength; }
    const std::optional<std::uint8_t>& GetMinLength() const { return MinLength; }
    // The PIN value, present only while a card is being personalised.
    const std::optional<bytes>& GetValue() const { return Value; }

    void SetProprietary01(std::uint8_t value) { Proprietary01 = value; }
    void SetProprietary02(std::uint8_t value) { Proprietary02 = value; }
    void SetProprietary03(std::uint8_t value) { Proprietary03 = value; }
    void SetMaxLength(std::optional<std::uint8_t> value) { MaxLength = value; }
    void SetMinLength(std::optional<std::uint8_t> value) { MinLength = value; }
    void SetValue(std::optional<bytes> value);

    bool HoldsSecrets() const override { return Value.has_value(); }

private:
    [[noreturn]] void OnFailure(); // maps a caught card failure, see Verify
    // An empty PIN text becomes MaxLength + 1 blanks.
    void BlankIfEmpty(std::string& text) const;

    std::uint8_t Proprietary01 = 0;
    std::uint8_t Proprietary02 = 0;
    std::uint8_t Proprietary03 = 0;
    std::optional<std::uint8_t> MaxLength;
    std::optional<std::uint8_t> MinLength;
    std::optional<bytes> Value;
};

} // namespace Dov::Ziruvorozo::Terminal
