#pragma once

#include <QPalette>

// The program's one light colour scheme: a fixed colour for each of the 21
// colour roles, the same in the active, inactive and disabled groups (so
// disabled texts stay black instead of being greyed by the palette).
class ApplicationPalette {
public:
    static constexpr int RoleCount = 21;

    // `base` with every role replaced by its fixed solid colour.
    static QPalette Make(QPalette base);
    // The colour name of a role value 0 to 20.
    static const char* ColorName(int role);
};
