/* A small C host program of the installed library: logs in, uploads a file, finds it
 * in the listing, downloads it again with a progress callback and compares.
 * Usage: consumer HOST PORT USER PASSWORD WORKDIR. Prints "consumer ok" and exits 0
 * when every step worked. */
#include <vt_ftplib.h>

#include <stdio.h>
#include <string.h>

static int64_t last_done = -1;

static void VT_CALLBACK_CONV on_progress(int32_t user_data, uint8_t* abort_flag,
                                         int64_t total_bytes, int64_t done_bytes) {
    (void)abort_flag;
    (void)total_bytes;
    if (user_data == 42) {
        last_done = done_bytes;
    }
}

static int fail(const char* step) {
    const char* error = GetLastFTPError();
    const char* response = GetLastFTPResponse();
    fprintf(stderr, "consumer: %s failed: %s / %s\n", step, error ? error : "-",
            response ? response : "-");
    FinalizeFTPSession();
    return 1;
}

int main(int argc, char** argv) {
    static const char text[] = "written by the consumer program\n";
    char up[1024], down[1024], back[256];
    char* listing = NULL;
    int32_t length = 0;
    FILE* f;
    size_t n;

    if (argc != 6) {
        fprintf(stderr, "usage: consumer HOST PORT USER PASSWORD WORKDIR\n");
        return 2;
    }
    snprintf(up, sizeof up, "%s/up.txt", argv[5]);
    snprintf(down, sizeof down, "%s/down.txt", argv[5]);
    f = fopen(up, "wb");
    if (!f || fwrite(text, 1, sizeof text - 1, f) != sizeof text - 1 || fclose(f) != 0) {
        return 2;
    }
    if (InitializeFTPSession(VT_FTP_SESSION_SYSTEM, VT_FTP_PROXY_DIRECT, argv[1], argv[3], argv[4],
                             argv[2], "", NULL, 0, 0, 1) != 0) {
        return fail("login");
    }
    if (UploadFTPFile(up, "consumer.txt", NULL, 0) != 0) {
        return fail("upload");
    }
    if (GetFTPDirectory("", &listing, &length) < 0 || listing == NULL ||
        strstr(listing, "consumer.txt") == NULL) {
        return fail("listing");
    }
    if (DownloadFTPFile(down, "consumer.txt", on_progress, 42) != 0) {
        return fail("download");
    }
    f = fopen(down, "rb");
    n = f ? fread(back, 1, sizeof back, f) : 0;
    if (f) {
        fclose(f);
    }
    if (n != sizeof text - 1 || memcmp(back, text, n) != 0) {
        return fail("comparing the download");
    }
    if (last_done != (int64_t)n) {
        return fail("progress report");
    }
    FinalizeFTPSession();
    printf("consumer ok\n");
    return 0;
}
