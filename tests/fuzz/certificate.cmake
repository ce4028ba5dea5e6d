# Certificate files and the X.509 reader on arbitrary bytes; seeded with the
# hand-made samples and the virtual card's real certificates.
kestrona_fuzz(fuzz_certificate
  SOURCES ${PROJECT_SOURCE_DIR}/tests/fuzz/FuzzCertificate.cpp
  LIBS terminal_card
  CORPUS ${PROJECT_SOURCE_DIR}/tests/fuzz/corpus/certificate ${KESTRONA_FUZZ_SEEDS}/certificate)
