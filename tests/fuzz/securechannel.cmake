# Card answers to the unwrapping of both secure-channel generations.
kestrona_fuzz(fuzz_securechannel
  SOURCES ${PROJECT_SOURCE_DIR}/tests/fuzz/FuzzSecureChannel.cpp
  LIBS terminal_securechannel vcard_core OpenSSL::Crypto
  CORPUS ${PROJECT_SOURCE_DIR}/tests/fuzz/corpus/securechannel)
