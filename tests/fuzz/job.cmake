# The personalisation job reader on arbitrary bytes.
kestrona_fuzz(fuzz_job SOURCES ${PROJECT_SOURCE_DIR}/tests/fuzz/FuzzJob.cpp ${PROJECT_SOURCE_DIR}/tests/Terminal/Job/JobNamespaces.cpp LIBS terminal_job CORPUS ${PROJECT_SOURCE_DIR}/tests/fuzz/corpus/job)
