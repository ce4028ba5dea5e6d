# The signing service's answer as the document-security-object retrieval reads it.
kestrona_fuzz(fuzz_sod_reply
  SOURCES ${PROJECT_SOURCE_DIR}/tests/fuzz/FuzzSodReply.cpp
  LIBS terminal_profiles
  CORPUS ${PROJECT_SOURCE_DIR}/tests/fuzz/corpus/sodreply)
