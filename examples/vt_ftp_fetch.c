/* vt_ftp_fetch: download one file over FTP with the session-handle interface.
 *
 *   vt_ftp_fetch [-e socket|system] [-o NAME=VALUE]... HOST PORT USER PASSWORD REMOTE LOCAL
 *
 * PORT 0 is the default port; USER "-" logs in anonymously. Each -o sets an option of
 * vt_ftp_set(3) before connecting ("-o passive=no", "-o ip=6", "-o trace=-"). Prints
 * the bytes received and exits with 0, or prints what failed and exits with the
 * library's result number. */
#include <vt_ftp.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int report_progress(void *user, uint64_t done, int64_t total)
{
    (void)total;
    *(uint64_t *)user = done;
    return 0; /* nonzero would cancel */
}

static int usage(void)
{
    fprintf(stderr, "usage: vt_ftp_fetch [-e socket|system] [-o NAME=VALUE]... "
                    "HOST PORT USER PASSWORD REMOTE LOCAL\n");
    return VT_FTP_E_USAGE;
}

int main(int argc, char **argv)
{
    int engine = VT_FTP_ENGINE_SOCKET;
    int first = 1;
    while (first + 1 < argc && strcmp(argv[first], "-e") == 0) {
        if (strcmp(argv[first + 1], "system") == 0)
            engine = VT_FTP_ENGINE_SYSTEM;
        else if (strcmp(argv[first + 1], "socket") != 0)
            return usage();
        first += 2;
    }

    vt_ftp *s = vt_ftp_new(engine);
    if (s == NULL) {
        fprintf(stderr, "vt_ftp_fetch: no session\n");
        return VT_FTP_E_NOMEM;
    }
    int result = VT_FTP_OK;
    while (result == VT_FTP_OK && first + 1 < argc && strcmp(argv[first], "-o") == 0) {
        char option[256];
        const char *eq = strchr(argv[first + 1], '=');
        size_t n = eq != NULL ? (size_t)(eq - argv[first + 1]) : 0;
        if (eq == NULL || n >= sizeof option) {
            vt_ftp_free(s);
            return usage();
        }
        memcpy(option, argv[first + 1], n);
        option[n] = '\0';
        result = vt_ftp_set(s, option, eq + 1);
        first += 2;
    }
    if (result == VT_FTP_OK && argc - first != 6) {
        vt_ftp_free(s);
        return usage();
    }

    uint64_t received = 0;
    if (result == VT_FTP_OK) {
        const char *user = strcmp(argv[first + 2], "-") == 0 ? NULL : argv[first + 2];
        result = vt_ftp_connect(s, argv[first], atoi(argv[first + 1]), user, argv[first + 3]);
    }
    if (result == VT_FTP_OK)
        result = vt_ftp_get(s, argv[first + 4], argv[first + 5], 0, report_progress, &received);
    if (result == VT_FTP_OK)
        result = vt_ftp_quit(s);

    if (result == VT_FTP_OK)
        printf("%llu bytes\n", (unsigned long long)received);
    else
        fprintf(stderr, "vt_ftp_fetch: %s: %s\n", vt_ftp_strerror(result), vt_ftp_error(s));
    vt_ftp_free(s);
    return result;
}
