# The personalisation job reader on arbitrary bytes.
kestrona_fuzz(fuzz_job SOURCES ${PROJECT_SOURCE_DIR}/tests/fuzz/FuzzJob.cpp LIBS terminal_job terminal_cas CORPUS ${PROJECT_SOURCE_DIR}/tests/fuzz/corpus/job)
