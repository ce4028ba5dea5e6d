kestrona_fuzz(fuzz_bertlv
  SOURCES ${PROJECT_SOURCE_DIR}/tests/fuzz/FuzzBerTlv.cpp
  LIBS terminal_card
  CORPUS ${PROJECT_SOURCE_DIR}/tests/fuzz/corpus/bertlv)
