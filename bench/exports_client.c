/* A benchmark client over the 17 exports (vt_ftplib.h), written as a host program would
 * be: one session for the process, a progress callback on every transfer. bench/run
 * drives it like its other clients, so both backends of the exports get figures beside
 * curl's.
 *
 *   exports_client BACKEND HOST USER PASSWORD get REMOTE LOCAL
 *   exports_client BACKEND HOST USER PASSWORD put LOCAL REMOTE
 *   exports_client BACKEND HOST USER PASSWORD put-many LOCAL_DIR REMOTE_DIR NAME...
 *   exports_client BACKEND HOST USER PASSWORD get-many REMOTE_DIR LOCAL_DIR NAME...
 *   exports_client BACKEND HOST USER PASSWORD list DIR
 *
 * BACKEND is 1 (system) or 2 (socket); the server listens on port 21 (the socket backend
 * connects to nothing else). Exit status 0 on success.
 */
#include "vt_ftplib.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int64_t g_last_done;

/* What a host's callback costs at the least: it looks at the figures. */
static void VT_CALLBACK_CONV on_progress(int32_t user, uint8_t *abort_flag, int64_t total,
                                         int64_t done) {
    (void)user;
    (void)abort_flag;
    (void)total;
    g_last_done = done;
}

static int report(int32_t rc, const char *what) {
    if (rc != 0) {
        fprintf(stderr, "%s: code %d (%s)\n", what, (int)rc, GetLastFTPResponse());
        return 0;
    }
    return 1;
}

static int join(char *out, size_t room, const char *dir, const char *name) {
    const int n = snprintf(out, room, "%s/%s", dir, name);
    return n > 0 && (size_t)n < room;
}

int main(int argc, char **argv) {
    if (argc < 7) {
        fprintf(stderr, "usage: exports_client BACKEND HOST USER PASSWORD OP ARGS...\n");
        return 2;
    }
    const uint8_t backend = (uint8_t)atoi(argv[1]);
    const char *op = argv[5];
    int good = 1;
    if (!report(InitializeFTPSession(backend, 1, argv[2], argv[3], argv[4], "21", "", "", 0, 0,
                                     1),
                "connect")) {
        FinalizeFTPSession();
        return 1;
    }
    if (strcmp(op, "get") == 0 && argc == 8) {
        good = report(DownloadFTPFile(argv[7], argv[6], on_progress, 0), "get");
    } else if (strcmp(op, "put") == 0 && argc == 8) {
        good = report(UploadFTPFile(argv[6], argv[7], on_progress, 0), "put");
    } else if ((strcmp(op, "put-many") == 0 || strcmp(op, "get-many") == 0) && argc >= 8) {
        const int upload = op[0] == 'p';
        for (int i = 8; i < argc && good; ++i) {
            char from[4096];
            char to[4096];
            if (!join(from, sizeof from, argv[6], argv[i]) ||
                !join(to, sizeof to, argv[7], argv[i])) {
                fprintf(stderr, "name too long\n");
                good = 0;
                break;
            }
            good = upload ? report(UploadFTPFile(from, to, on_progress, 0), "put")
                          : report(DownloadFTPFile(to, from, on_progress, 0), "get");
        }
    } else if (strcmp(op, "list") == 0 && argc == 7) {
        char *listing = NULL;
        int32_t length = 0;
        const int32_t rc = GetFTPDirectory(argv[6], &listing, &length);
        /* The system backend answers a complete listing with 18. */
        good = (rc == 0 || (backend == 1 && rc == VT_FTP_ERROR_NO_MORE_FILES)) && length > 0;
        if (!good) {
            fprintf(stderr, "list: code %d (%s)\n", (int)rc, GetLastFTPResponse());
        }
    } else {
        fprintf(stderr, "unknown work\n");
        good = 0;
    }
    FinalizeFTPSession();
    return good ? 0 : 1;
}
