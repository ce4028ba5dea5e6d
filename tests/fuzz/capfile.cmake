# The CAP reader of the card initialisation on arbitrary archives.
kestrona_fuzz(fuzz_capfile
  SOURCES ${PROJECT_SOURCE_DIR}/tests/fuzz/FuzzCapFile.cpp
  LIBS terminal_card
  CORPUS ${PROJECT_SOURCE_DIR}/tests/fuzz/corpus/capfile)
