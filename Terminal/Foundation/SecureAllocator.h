#pragma once

#include <openssl/crypto.h>

#include <cstddef>
#include <memory>

namespace Dov::Ziruvorozo::Terminal {

// Hands out ordinary heap memory and overwrites it before giving it back, so
// a buffer that held a PIN, a key part or a card's answer leaves no copy in
// freed memory: not when it is destroyed, and not when it grows and moves.
template <typename T>
class SecureAllocator {
public:
    using value_type = T;

    SecureAllocator() noexcept = default;
    template <typename U>
    SecureAllocator(const SecureAllocator<U>&) noexcept
    {
    }

    T* allocate(std::size_t count) { return std::allocator<T>().allocate(count); }

    void deallocate(T* pointer, std::size_t count) noexcept
    {
        if (pointer != nullptr)
            OPENSSL_cleanse(pointer, count * sizeof(T));
        std::allocator<T>().deallocate(pointer, count);
    }
};

template <typename T, typename U>
bool operator==(const SecureAllocator<T>&, const SecureAllocator<U>&) noexcept
{
    return true;
}

template <typename T, typename U>
bool operator!=(const SecureAllocator<T>&, const SecureAllocator<U>&) noexcept
{
    return false;
}

} // namespace Dov::Ziruvorozo::Terminal
