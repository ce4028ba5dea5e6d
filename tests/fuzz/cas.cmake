# The remote card-authentication service's replies, as the client reads them.
kestrona_fuzz(fuzz_cas_reply SOURCES ${PROJECT_SOURCE_DIR}/tests/fuzz/FuzzCasReply.cpp LIBS terminal_cas CORPUS ${PROJECT_SOURCE_DIR}/tests/fuzz/corpus/cas)
