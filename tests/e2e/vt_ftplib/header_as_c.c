/* Uses the public header from C: the types, the macros and a few exports. */
#include "vt_ftplib.h"

#include <stddef.h>
#include <string.h>

static int c_progress_calls;

static void VT_CALLBACK_CONV c_progress(int32_t UserData, uint8_t* AbortFlag, int64_t TotalBytes,
                                        int64_t DoneBytes) {
    (void)UserData;
    (void)AbortFlag;
    (void)TotalBytes;
    (void)DoneBytes;
    ++c_progress_calls;
}

/* Returns 0 when the exports behave as the header says before any session, else the
   number of the first check that failed. */
int vt_c_calls_before_a_session(void) {
    ProgressCallback callback = c_progress;
    FTPSearchRecord record;
    const char* message;

    if (FinalizeFTPSession() != 0)
        return 1;
    if (DeleteFTPFile("f") != VT_FTP_ERROR_RAISED)
        return 2;
    message = GetLastFTPError();
    if (message == NULL || strcmp(message, "FTP Session wasn't initialized!") != 0)
        return 3;
    if (UploadFTPFile("/etc/hostname", "f", callback, 1) != 1 || c_progress_calls != 0)
        return 4;
    /* The enumeration exports run without a session and leave a zeroed record closed. */
    memset(&record, 0, sizeof record);
    FTPFindClose(&record);
    if (record.SearchHandle != 0)
        return 5;
    return 0;
}
