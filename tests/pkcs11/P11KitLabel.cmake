# Read by ctest after the end-to-end program has listed its tests
# (pkcs11_e2e_tests_TESTS, empty when the program is not built): the p11tool
# case, which has p11-kit load the module, also carries the label `p11kit`.
# A listing without it stops ctest, so a renamed case cannot drop out of the
# p11-kit run unnoticed.
set(labelled OFF)
foreach(test IN LISTS pkcs11_e2e_tests_TESTS)
  if(test MATCHES "^ModuleEndToEndTest\\.P11tool")
    set_tests_properties(${test} PROPERTIES LABELS "e2e;p11kit")
    set(labelled ON)
  endif()
endforeach()
if(pkcs11_e2e_tests_TESTS AND NOT labelled)
  message(FATAL_ERROR "pkcs11_e2e_tests lists no ModuleEndToEndTest.P11tool case to label p11kit")
endif()
