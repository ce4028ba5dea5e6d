# cmake -DREADELF=<readelf> -DBINARY=<file> [-DFORTIFIED=ON] -P CheckHardening.cmake
# Fails with the list of what is missing from a linked program or module.
# A fortified build calls the __*_chk variants of libc only where the compiler
# cannot prove a call safe, so a program may rightly have none: FORTIFIED=ON
# asks for them where the program is known to make such calls.

foreach(var READELF BINARY)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "CheckHardening.cmake needs -D${var}=...")
  endif()
endforeach()

function(readelf out)
  execute_process(COMMAND ${READELF} ${ARGN} ${BINARY}
    OUTPUT_VARIABLE text ERROR_VARIABLE errors RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "readelf ${ARGN} ${BINARY} failed: ${errors}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

readelf(header --file-header)
readelf(segments --wide --program-headers)
readelf(dynamic --wide --dynamic)
readelf(symbols --wide --dyn-syms)

set(missing)
# An executable built as PIE, and a shared module, are both of type DYN.
if(NOT header MATCHES "Type:[ \t]+DYN")
  list(APPEND missing "position-independent code (the file is not of type DYN)")
endif()
if(NOT segments MATCHES "GNU_RELRO")
  list(APPEND missing "RELRO (no GNU_RELRO segment)")
endif()
if(NOT dynamic MATCHES "BIND_NOW" AND NOT dynamic MATCHES "FLAGS_1[^\n]*NOW")
  list(APPEND missing "full RELRO (symbols are not bound at load: no BIND_NOW)")
endif()
if(NOT symbols MATCHES "__stack_chk_fail")
  list(APPEND missing "stack protector (no call of __stack_chk_fail)")
endif()
# Fortified calls are the __*_chk variants of libc (__memcpy_chk, __sprintf_chk ...).
string(REGEX MATCHALL "__[a-z0-9_]+_chk" fortified "${symbols}")
list(REMOVE_ITEM fortified __stack_chk)
if(FORTIFIED AND NOT fortified)
  list(APPEND missing "_FORTIFY_SOURCE (no fortified libc call)")
endif()

if(missing)
  list(JOIN missing "\n  " text)
  message(FATAL_ERROR "${BINARY} lacks:\n  ${text}")
endif()
list(REMOVE_DUPLICATES fortified)
message(STATUS "${BINARY}: PIE, full RELRO, stack protector; fortified calls: ${fortified}")
