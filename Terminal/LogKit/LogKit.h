#pragma once

// A minimal file logging back end with a C interface. Each open file is a
// handle; every entry becomes one line:
//   "[<identity>.<thread>, <Mon dd HH:MM:SS.mmm>; <Severity>]: <entry>\n"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    LOGKIT_SEV_EMERGENCY = 0,
    LOGKIT_SEV_ALERT = 1,
    LOGKIT_SEV_CRITICAL = 2,
    LOGKIT_SEV_ERROR = 3,
    LOGKIT_SEV_WARNING = 4,
    LOGKIT_SEV_NOTICE = 5,
    LOGKIT_SEV_INFORMATIONAL = 6,
    LOGKIT_SEV_DEBUG = 7,
};

// Init record flags. Only truncation changes anything on this platform.
#define LOGKIT_FILE_F_TRUNCATE 0x100000u
#define LOGKIT_FILE_F_DISCARD_CACHED_CONTENTS 0x200000u
#define LOGKIT_FILE_F_SHARE_ON_WINDOWS 0x400000u

#define LOGKIT_FILE_NAME_MAX 1000

typedef struct LogKitFileInit {
    uint32_t version;
    uint32_t flags;
    // The file path, NUL-terminated: at most LOGKIT_FILE_NAME_MAX characters.
    char fileName[LOGKIT_FILE_NAME_MAX + 1];
} LogKitFileInit;

// Reference-counted start-up and shut-down; 0 on success.
int logkit_init(void);
void logkit_uninit(void);

// "Emergency" ... "Debug"; "Unknown" outside 0..7.
const char* logkit_getSeverityName(int severity);

// Fills `init` with the defaults: no flags, empty file name.
void logkit_file_getDefaultAppInit(int backEndId, LogKitFileInit* init);

// Opens (appending, creating when missing) the file named in `init`.
// Returns 0 and sets *handle on success; non-zero and leaves *handle null otherwise.
int logkit_file_init(const char* processIdentity, int backEndId, const LogKitFileInit* init,
                     void* reserved, void** handle);

// Writes one line; returns the number of characters written, <= 0 on failure.
int logkit_file_logEntry(void* token, void* handle, int severity, const char* entry, size_t length);

void logkit_file_uninit(void* handle);

#ifdef __cplusplus
}
#endif
