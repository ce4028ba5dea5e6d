#pragma once

// The memory scanners' way into the allocator: under a sanitizer, its malloc
// and free hooks (SCANNER_USES_SANITIZER_HOOK is then defined); otherwise the
// scanner replaces the program's own allocation functions.

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SCANNER_USES_SANITIZER_HOOK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define SCANNER_USES_SANITIZER_HOOK 1
#endif
#endif

#ifdef SCANNER_USES_SANITIZER_HOOK
// The sanitizer runtime's allocator interface (not every compiler ships its header).
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, std::size_t),
                                              void (*freeHook)(const volatile void*));
std::size_t __sanitizer_get_allocated_size(const volatile void* block);
}
#endif
