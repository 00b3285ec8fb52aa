/*
 * A C host program of the 32-bit library: it checks the enumeration record's layout and
 * that the library calls the progress callback exactly as the public header's
 * convention says (UserData in EAX, AbortFlag in EDX, TotalBytes then
 * DoneBytes on the stack, the callee removing those 16 bytes), and that the exports
 * remove their own arguments. The callback that proves it is written in assembly, so
 * the check does not depend on the header's attributes. The system backend talks to
 * pyftpdlib on a free port of 127.0.0.1, the socket backend (as root) to another on port
 * 21 of a loopback address of this process; both serve a temporary folder and are
 * stopped at the end. Exit status 0 when every check passed.
 */
#define _GNU_SOURCE
#include "vt_ftplib.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#if !defined(__i386__)
#error "this host checks the 32-bit x86 conventions; build it with -m32"
#endif

/* ---- failures ---------------------------------------------------------------------- */

static int failures;

static void fail(const char* format, ...) {
    va_list args;
    va_start(args, format);
    fputs("FAIL: ", stderr);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
    va_end(args);
    ++failures;
}

#define CHECK(cond, ...)                                                                           \
    do {                                                                                           \
        if (!(cond))                                                                               \
            fail(__VA_ARGS__);                                                                     \
    } while (0)

/* ---- the callbacks ----------------------------------------------------------------- */

/*
 * raw_progress receives the call with no help from the compiler: it hands EAX, EDX and
 * the address of the first stack argument to record_raw_progress (plain cdecl) and
 * returns with "ret $16". Entered with ESP = 12 mod 16, the three pushes realign it.
 */
void raw_progress(void);
__asm__(".text\n"
        ".globl raw_progress\n"
        ".hidden raw_progress\n"
        ".type raw_progress, @function\n"
        "raw_progress:\n"
        "    pushl %edx\n"
        "    pushl %eax\n"
        "    leal 12(%esp), %ecx\n"
        "    pushl %ecx\n"
        "    call record_raw_progress\n"
        "    addl $12, %esp\n"
        "    ret $16\n"
        ".size raw_progress, .-raw_progress\n");

/*
 * bytes_popped_by(fn, arg) calls fn(arg) with arg on the stack and returns how many bytes
 * of it fn removed itself: 4 for stdcall, 0 for cdecl.
 */
int32_t bytes_popped_by(void (*fn)(void), const char* arg);
__asm__(".text\n"
        ".globl bytes_popped_by\n"
        ".hidden bytes_popped_by\n"
        ".type bytes_popped_by, @function\n"
        "bytes_popped_by:\n"
        "    pushl %ebx\n"
        "    pushl %esi\n"
        "    movl 12(%esp), %eax\n"
        "    movl 16(%esp), %ecx\n"
        "    movl %esp, %esi\n"
        "    pushl %ecx\n"
        "    call *%eax\n"
        "    movl %esp, %eax\n"
        "    leal -4(%esi), %edx\n"
        "    subl %edx, %eax\n"
        "    movl %esi, %esp\n"
        "    popl %esi\n"
        "    popl %ebx\n"
        "    ret\n"
        ".size bytes_popped_by, .-bytes_popped_by\n");

/* What one transfer's callbacks saw. */
struct progress_log {
    int32_t expected_user_data;
    int abort_at_call; /* set *AbortFlag at this call (1-based); 0 never */
    int calls;
    int bad_user_data;
    int bad_flag;
    int total_changed;
    int done_went_back;
    int64_t first_total;
    int64_t last_done;
};

static struct progress_log progress;

static void start_log(int32_t user_data, int abort_at_call) {
    memset(&progress, 0, sizeof progress);
    progress.expected_user_data = user_data;
    progress.abort_at_call = abort_at_call;
}

static void note_progress(int32_t user_data, uint8_t* abort_flag, int64_t total, int64_t done) {
    ++progress.calls;
    if (user_data != progress.expected_user_data)
        ++progress.bad_user_data;
    if (abort_flag == NULL || *abort_flag != 0) {
        ++progress.bad_flag;
        return;
    }
    if (progress.calls == 1)
        progress.first_total = total;
    else if (total != progress.first_total)
        ++progress.total_changed;
    if (done < progress.last_done)
        ++progress.done_went_back;
    progress.last_done = done;
    if (progress.calls == progress.abort_at_call)
        *abort_flag = 1;
}

__attribute__((used, visibility("hidden"))) void
record_raw_progress(const int64_t* counts, int32_t user_data, uint8_t* abort_flag) {
    note_progress(user_data, abort_flag, counts[0], counts[1]);
}

/* The same, declared through the header's type as an ordinary host would write it. */
static void VT_CALLBACK_CONV typed_progress(int32_t UserData, uint8_t* AbortFlag,
                                            int64_t TotalBytes, int64_t DoneBytes) {
    note_progress(UserData, AbortFlag, TotalBytes, DoneBytes);
}

/* ---- files ------------------------------------------------------------------------- */

static char scratch[] = "/tmp/vt_abi32_XXXXXX";
static char server_root[128];

static void path_in(char* out, size_t size, const char* dir, const char* name) {
    snprintf(out, size, "%s/%s", dir, name);
}

static int write_pattern(const char* path, size_t size, unsigned seed) {
    FILE* f = fopen(path, "wb");
    if (!f)
        return -1;
    for (size_t i = 0; i < size; ++i)
        fputc((int)((i * 131u + seed) & 0xFFu), f);
    return fclose(f);
}

/* The whole file, or NULL; *size gets its length. */
static unsigned char* read_all(const char* path, size_t* size) {
    FILE* f = fopen(path, "rb");
    if (!f)
        return NULL;
    unsigned char* bytes = NULL;
    size_t used = 0, room = 0;
    int c;
    while ((c = fgetc(f)) != EOF) {
        if (used == room) {
            room = room ? room * 2 : 4096;
            unsigned char* grown = realloc(bytes, room);
            if (!grown) {
                free(bytes);
                fclose(f);
                return NULL;
            }
            bytes = grown;
        }
        bytes[used++] = (unsigned char)c;
    }
    fclose(f);
    *size = used;
    return bytes ? bytes : calloc(1, 1);
}

static int same_files(const char* a, const char* b) {
    size_t na = 0, nb = 0;
    unsigned char* x = read_all(a, &na);
    unsigned char* y = read_all(b, &nb);
    const int same = x && y && na == nb && memcmp(x, y, na) == 0;
    free(x);
    free(y);
    return same;
}

static int remove_entry(const char* path, const struct stat* info, int flag, struct FTW* walk) {
    (void)info;
    (void)flag;
    (void)walk;
    return remove(path);
}

/* ---- the servers ------------------------------------------------------------------- */

/* One pyftpdlib process over server_root for the user test/secret. */
struct ftp_server {
    char address[16];
    int port; /* the port it listens on, once started */
    pid_t pid;
    int log; /* its standard output and error */
    pthread_t drain;
    int draining;
};

static struct ftp_server system_server = {"127.0.0.1", 0, 0, -1, 0, 0};
static struct ftp_server socket_server = {"", 21, 0, -1, 0, 0};

static void* drain_log(void* server) {
    char sink[4096];
    while (read(((struct ftp_server*)server)->log, sink, sizeof sink) > 0) {
    }
    return NULL;
}

static void stop_server(struct ftp_server* server) {
    if (server->pid > 0) {
        kill(server->pid, SIGTERM);
        waitpid(server->pid, NULL, 0);
        server->pid = 0;
    }
    if (server->draining) {
        pthread_join(server->drain, NULL);
        server->draining = 0;
    }
    if (server->log >= 0)
        close(server->log);
    server->log = -1;
}

static void clean_up(void) {
    stop_server(&system_server);
    stop_server(&socket_server);
    if (scratch[0] != '\0' && strcmp(scratch, "/tmp/vt_abi32_XXXXXX") != 0)
        nftw(scratch, remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

static int64_t now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

/* Waits until fd is readable or the deadline passes; 1 when readable. */
static int readable_before(int fd, int64_t deadline) {
    for (;;) {
        const int64_t left = deadline - now_ms();
        if (left <= 0)
            return 0;
        struct pollfd p = {fd, POLLIN, 0};
        const int n = poll(&p, 1, (int)left);
        if (n > 0)
            return 1;
        if (n < 0 && errno != EINTR)
            return 0;
    }
}

/* Reads the server's log until it says where it listens; that port, or 0 when it does
 * not say so in time (it failed to bind, for one). */
static int read_listening_port(const struct ftp_server* server, int64_t deadline) {
    char marker[64];
    snprintf(marker, sizeof marker, "starting FTP server on %s:", server->address);
    char text[8192];
    size_t used = 0;
    while (used < sizeof text - 1 && readable_before(server->log, deadline)) {
        const ssize_t n = read(server->log, text + used, sizeof text - 1 - used);
        if (n <= 0)
            return 0;
        used += (size_t)n;
        text[used] = '\0';
        const char* at = strstr(text, marker);
        if (at) {
            int port = 0;
            for (const char* p = at + strlen(marker); *p >= '0' && *p <= '9' && port < 65536; ++p)
                port = port * 10 + (*p - '0');
            return port > 0 && port < 65536 ? port : 0;
        }
    }
    return 0;
}

/* Connects to the server and waits for a line starting "220"; 1 when it came in time. */
static int greets_with_220(const struct ftp_server* server, int64_t deadline) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    struct sockaddr_in to;
    memset(&to, 0, sizeof to);
    to.sin_family = AF_INET;
    to.sin_port = htons((uint16_t)server->port);
    inet_pton(AF_INET, server->address, &to.sin_addr);
    char reply[4] = {0};
    size_t got = 0;
    if (connect(fd, (struct sockaddr*)&to, sizeof to) == 0) {
        while (got < 3 && readable_before(fd, deadline)) {
            const ssize_t n = read(fd, reply + got, 3 - got);
            if (n <= 0)
                break;
            got += (size_t)n;
        }
    }
    close(fd);
    return got == 3 && memcmp(reply, "220", 3) == 0;
}

/* Starts pyftpdlib on the server's address and port (0: any free one); 1 once it greets. */
static int start_server(struct ftp_server* server) {
    int log_pipe[2];
    if (pipe2(log_pipe, O_CLOEXEC) != 0)
        return 0;
    char port_text[8];
    snprintf(port_text, sizeof port_text, "%d", server->port);
    server->pid = fork();
    if (server->pid < 0) {
        server->pid = 0;
        return 0;
    }
    if (server->pid == 0) {
        /* The server must not outlive a host that crashed. */
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        dup2(log_pipe[1], STDERR_FILENO);
        dup2(log_pipe[1], STDOUT_FILENO);
        execl("/usr/bin/python3", "python3", "-m", "pyftpdlib", "-i", server->address, "-p",
              port_text, "-w", "-d", server_root, "-u", "test", "-P", "secret", (char*)NULL);
        _exit(127);
    }
    close(log_pipe[1]);
    server->log = log_pipe[0];
    const int64_t deadline = now_ms() + 20000;
    server->port = read_listening_port(server, deadline);
    if (server->port == 0)
        return 0;
    /* Its log keeps coming; something must read it or the server blocks on a full pipe. */
    if (pthread_create(&server->drain, NULL, drain_log, server) != 0)
        return 0;
    server->draining = 1;
    return greets_with_220(server, deadline);
}

/* A loopback address 127.a.b.c of this process alone (a and c in 1..254, from the pid),
 * for the socket backend, which always connects to port 21. */
static void own_loopback_address(char* out, size_t size) {
    unsigned n = ((unsigned)getpid() * 64u) % (254u * 256u * 254u);
    const unsigned c = 1 + n % 254;
    n /= 254;
    snprintf(out, size, "127.%u.%u.%u", 1 + n / 256, n % 256, c);
}

/* ---- the checks -------------------------------------------------------------------- */

static void check_record_layout(void) {
    CHECK(sizeof(FTPSearchRecord) == 344, "sizeof(FTPSearchRecord) is %zu, not 344",
          sizeof(FTPSearchRecord));
    const struct {
        const char* field;
        size_t offset, expected;
    } fields[] = {
        {"DosDateTime", offsetof(FTPSearchRecord, DosDateTime), 0},
        {"SizeLow", offsetof(FTPSearchRecord, SizeLow), 4},
        {"Attributes", offsetof(FTPSearchRecord, Attributes), 8},
        {"EntryName", offsetof(FTPSearchRecord, EntryName), 12},
        {"ExcludeMask", offsetof(FTPSearchRecord, ExcludeMask), 16},
        {"SearchHandle", offsetof(FTPSearchRecord, SearchHandle), 20},
        {"EntryData", offsetof(FTPSearchRecord, EntryData), 24},
        {"EntryData.cFileName", offsetof(FTPSearchRecord, EntryData.cFileName), 68},
    };
    for (size_t i = 0; i < sizeof fields / sizeof fields[0]; ++i)
        CHECK(fields[i].offset == fields[i].expected, "offsetof(%s) is %zu, not %zu",
              fields[i].field, fields[i].offset, fields[i].expected);
    CHECK(sizeof(char*) == 4 && sizeof(ProgressCallback) == 4, "pointers are not 32-bit");
}

static void check_transfer_log(const char* backend, const char* what, int32_t code, int64_t size,
                               int total_known) {
    CHECK(code == 0, "%s %s returned %d (%s)", backend, what, (int)code,
          GetLastFTPResponse() ? GetLastFTPResponse() : "");
    CHECK(progress.calls > 1, "%s %s: the callback ran %d times", backend, what, progress.calls);
    CHECK(progress.bad_user_data == 0, "%s %s: UserData (EAX) wrong in %d calls", backend, what,
          progress.bad_user_data);
    CHECK(progress.bad_flag == 0, "%s %s: AbortFlag (EDX) wrong in %d calls", backend, what,
          progress.bad_flag);
    CHECK(progress.total_changed == 0, "%s %s: TotalBytes changed during the transfer", backend,
          what);
    if (total_known)
        CHECK(progress.first_total == size, "%s %s: TotalBytes %lld, file has %lld", backend, what,
              (long long)progress.first_total, (long long)size);
    else
        CHECK(progress.first_total == 0 || progress.first_total == size,
              "%s %s: TotalBytes %lld is neither 0 nor the size %lld", backend, what,
              (long long)progress.first_total, (long long)size);
    CHECK(progress.done_went_back == 0, "%s %s: DoneBytes went backwards", backend, what);
    CHECK(progress.last_done == size, "%s %s: DoneBytes ended at %lld, not %lld", backend, what,
          (long long)progress.last_done, (long long)size);
}

/* Uploads, downloads and cancels through the open session's backend. */
static void check_transfers(const char* backend) {
    enum { file_size = 1048577 }; /* many blocks and a short last one */
    char local_up[256], local_down[256], local_typed[256], remote_up[256];
    path_in(local_up, sizeof local_up, scratch, "source.bin");
    path_in(local_down, sizeof local_down, scratch, "back.bin");
    path_in(local_typed, sizeof local_typed, scratch, "typed.bin");
    path_in(remote_up, sizeof remote_up, server_root, "up.bin");
    remove(remote_up);
    if (write_pattern(local_up, file_size, 7) != 0) {
        fail("cannot write %s", local_up);
        return;
    }

    /* A negative UserData shows that EAX carries all 32 bits. */
    start_log((int32_t)0xA5C3E187, 0);
    check_transfer_log(
        backend, "upload",
        UploadFTPFile(local_up, "up.bin", (ProgressCallback)raw_progress, (int32_t)0xA5C3E187),
        file_size, 1);
    CHECK(same_files(local_up, remote_up), "%s: the uploaded file differs from its source",
          backend);

    start_log(0x13572468, 0);
    check_transfer_log(
        backend, "download",
        DownloadFTPFile(local_down, "up.bin", (ProgressCallback)raw_progress, 0x13572468),
        file_size, 0);
    CHECK(same_files(local_up, local_down), "%s: the downloaded file differs from the source",
          backend);

    start_log(-1, 0);
    check_transfer_log(backend, "download (typed callback)",
                       DownloadFTPFile(local_typed, "up.bin", typed_progress, -1), file_size, 0);
    CHECK(same_files(local_up, local_typed), "%s: the second download differs from the source",
          backend);

    /* Setting *AbortFlag through EDX's pointer cancels: the export answers 1. */
    start_log(42, 2);
    const int32_t cancelled =
        DownloadFTPFile(local_down, "up.bin", (ProgressCallback)raw_progress, 42);
    CHECK(cancelled == 1, "%s: a cancelled download returned %d, not 1", backend, (int)cancelled);
    CHECK(progress.calls == 2 && progress.bad_flag == 0,
          "%s: the callback ran %d times (%d with a wrong AbortFlag) after cancelling at the "
          "second",
          backend, progress.calls, progress.bad_flag);

    /* A sparse file past 4 GiB: the library must open it, and TotalBytes must bring its
     * high half in the right stack slot. Cancelled at the first report (which may come
     * before any data), so a block at most travels. */
    const int64_t huge_size = ((int64_t)5 << 30) + 17;
    char local_huge[256];
    path_in(local_huge, sizeof local_huge, scratch, "huge.bin");
    FILE* huge = fopen(local_huge, "wb");
    if (!huge || fclose(huge) != 0 || truncate(local_huge, huge_size) != 0) {
        fail("cannot make the sparse file %s", local_huge);
        return;
    }
    start_log(7, 1);
    const int32_t huge_result =
        UploadFTPFile(local_huge, "huge.bin", (ProgressCallback)raw_progress, 7);
    CHECK(huge_result == 1, "%s: the cancelled upload of 5 GiB returned %d, not 1", backend,
          (int)huge_result);
    CHECK(progress.calls == 1 && progress.bad_user_data == 0 && progress.bad_flag == 0,
          "%s: the 5 GiB upload: %d calls, %d with a wrong UserData, %d with a wrong AbortFlag",
          backend, progress.calls, progress.bad_user_data, progress.bad_flag);
    CHECK(progress.first_total == huge_size, "%s: the 5 GiB upload: TotalBytes %lld, not %lld",
          backend, (long long)progress.first_total, (long long)huge_size);
    CHECK(progress.last_done >= 0 && progress.last_done < huge_size,
          "%s: the 5 GiB upload: DoneBytes %lld at the first report", backend,
          (long long)progress.last_done);
}

static void check_exports_pop_their_arguments(void) {
    const int32_t popped = bytes_popped_by((void (*)(void))FTPFileExists, "no-such-file");
    CHECK(popped == 4, "FTPFileExists removed %d bytes of arguments, not 4", (int)popped);
}

static void check_find_fills_344_bytes(void) {
    char path[256];
    path_in(path, sizeof path, server_root, "found.txt");
    if (write_pattern(path, 1234, 1) != 0) {
        fail("cannot write %s", path);
        return;
    }
    /* The record sits in a larger block whose tail must stay untouched. */
    union {
        FTPSearchRecord record;
        unsigned char bytes[400];
    } block;
    memset(block.bytes, 0xA5, sizeof block.bytes);
    FTPSearchRecord* record = &block.record;
    int seen = 0;
    int32_t r = FTPFindFirst("/", 0, record);
    CHECK(r == 0, "FTPFindFirst returned %d", (int)r);
    while (r == 0) {
        CHECK(record->EntryName == record->EntryData.cFileName,
              "EntryName does not point at the record's own name");
        CHECK(record->SearchHandle != 0, "SearchHandle is 0 during an enumeration");
        if (strcmp(record->EntryName, "found.txt") == 0) {
            ++seen;
            CHECK(record->SizeLow == 1234, "found.txt: SizeLow %u", (unsigned)record->SizeLow);
            CHECK(record->EntryData.nFileSizeLow == 1234 && record->EntryData.nFileSizeHigh == 0,
                  "found.txt: size fields %u:%u", (unsigned)record->EntryData.nFileSizeHigh,
                  (unsigned)record->EntryData.nFileSizeLow);
            CHECK(record->DosDateTime != 0, "found.txt: no DOS date and time");
        }
        r = FTPFindNext(record);
    }
    CHECK(r == 18, "the enumeration ended with %d, not 18", (int)r);
    CHECK(seen == 1, "found.txt was listed %d times", seen);
    FTPFindClose(record);
    CHECK(record->SearchHandle == 0, "FTPFindClose left SearchHandle %u",
          (unsigned)record->SearchHandle);
    for (size_t i = sizeof(FTPSearchRecord); i < sizeof block.bytes; ++i) {
        if (block.bytes[i] != 0xA5) {
            fail("the library wrote byte %zu past the 344-byte record", i);
            break;
        }
    }
}

int main(void) {
    check_record_layout();

    if (!mkdtemp(scratch)) {
        perror("mkdtemp");
        return 1;
    }
    atexit(clean_up);
    path_in(server_root, sizeof server_root, scratch, "root");
    if (mkdir(server_root, 0755) != 0) {
        perror("mkdir");
        return 1;
    }
    if (!start_server(&system_server)) {
        fprintf(stderr, "FAIL: pyftpdlib did not start and greet on 127.0.0.1 in time\n");
        return 1;
    }
    char port_text[16];
    snprintf(port_text, sizeof port_text, "%d", system_server.port);

    int32_t opened = InitializeFTPSession(VT_FTP_SESSION_SYSTEM, VT_FTP_PROXY_DIRECT, "127.0.0.1",
                                          "test", "secret", port_text, "", "", 0, 0, 1);
    CHECK(opened == 0, "InitializeFTPSession (system) returned %d", (int)opened);
    if (opened == 0) {
        check_transfers("system backend");
        check_exports_pop_their_arguments();
        check_find_fills_344_bytes();
    }
    /* Its result is the thread's last system code, which the enumeration's end left. */
    FinalizeFTPSession();
    stop_server(&system_server);

    /* The socket backend always connects to port 21, which needs root. */
    if (geteuid() != 0) {
        printf("socket backend skipped: port 21 needs root\n");
    } else {
        own_loopback_address(socket_server.address, sizeof socket_server.address);
        if (!start_server(&socket_server)) {
            fail("pyftpdlib did not start and greet on %s:21 in time", socket_server.address);
        } else {
            opened =
                InitializeFTPSession(VT_FTP_SESSION_SOCKET, VT_FTP_PROXY_DIRECT,
                                     socket_server.address, "test", "secret", "", "", "", 0, 0, 0);
            CHECK(opened == 0, "InitializeFTPSession (socket) returned %d", (int)opened);
            if (opened == 0)
                check_transfers("socket backend");
            CHECK(FinalizeFTPSession() == 0, "FinalizeFTPSession (socket) failed");
        }
    }

    if (failures == 0)
        printf("32-bit conventions and record layout: all checks passed\n");
    return failures == 0 ? 0 : 1;
}
