# The hardening flags of what we ship, in one place.
#
# `kestrona_hardening` is an interface library that every layer of the card
# library links publicly (see Terminal/CMakeLists.txt), so each program and
# module that links the card library compiles its own sources and links with
# the same flags without naming them: fortified libc calls, stack protector,
# full RELRO (read-only relocations, every symbol bound at load) and
# position-independent code and executables.
#
# The flags apply to optimised configurations only: _FORTIFY_SOURCE needs the
# optimiser, and Debug builds are for the debugger. Sanitizer builds leave them
# out: the sanitizers replace the same libc calls with their own checks.

include(CheckPIESupported)
check_pie_supported(LANGUAGES C CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

add_library(kestrona_hardening INTERFACE)

if(KESTRONA_SANITIZE OR KESTRONA_TSAN OR KESTRONA_FUZZ)
  set(KESTRONA_HARDENED OFF)
else()
  set(KESTRONA_HARDENED ON)
  set(optimised "$<CONFIG:Release,RelWithDebInfo,MinSizeRel>")
  # -U first: some toolchains predefine another level, and a second -D would
  # only warn.
  target_compile_options(kestrona_hardening INTERFACE
    "$<${optimised}:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2;-fstack-protector-strong>")
  target_link_options(kestrona_hardening INTERFACE "$<${optimised}:LINKER:-z,relro,-z,now>")
  unset(optimised)
endif()
