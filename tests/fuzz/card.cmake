# The card layer as a whole: Card over a connection answering from the input.
kestrona_fuzz(fuzz_card
  SOURCES ${PROJECT_SOURCE_DIR}/tests/fuzz/FuzzCard.cpp
  LIBS fuzz_card_session
  CORPUS ${KESTRONA_FUZZ_SEEDS}/card)
