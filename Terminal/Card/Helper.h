#pragma once

#include "Terminal/Foundation/Conversions.h"

#include <string>
#include <typeinfo>

namespace Dov::Ziruvorozo::Terminal {

template <typename T>
class Helper {
public:
    // The demangled qualified type name of T, as action keys use it.
    static std::string GetTypeName() { return Demangle(typeid(T).name()); }

    // "<qualified type name> <object name>": the same name read as two types
    // gives two cache entries.
    static std::string GetCacheKey(const std::string& name) { return GetTypeName() + " " + name; }
};

} // namespace Dov::Ziruvorozo::Terminal
