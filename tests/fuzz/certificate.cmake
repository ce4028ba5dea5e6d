# Certificate files and the X.509 reader on arbitrary bytes.
kestrona_fuzz(fuzz_certificate
  SOURCES ${PROJECT_SOURCE_DIR}/tests/fuzz/FuzzCertificate.cpp
  LIBS terminal_card
  CORPUS ${PROJECT_SOURCE_DIR}/tests/fuzz/corpus/certificate)
