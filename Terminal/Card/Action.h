#pragma once

#include <cstdint>

namespace Dov::Ziruvorozo::Terminal {

// What a profile-registered function does to one card-object type. The name
// of each value is the first word of its action key.
enum class Action : std::int32_t {
    Create = 0,
    Get = 1,
    Update = 2,
    Delete = 3,
    // A yes/no test; only the picture file's existence uses it.
    Unknown = 4,
};

constexpr const char* ActionName(Action action)
{
    switch (action) {
    case Action::Create: return "Create";
    case Action::Get: return "Get";
    case Action::Update: return "Update";
    case Action::Delete: return "Delete";
    case Action::Unknown: return "Unknown";
    }
    return "";
}

} // namespace Dov::Ziruvorozo::Terminal
