/* The benchmark's limit client: the least an FTP client can do for one transfer. It
 * logs in, takes binary mode and a passive data connection, and moves the file with
 * plain read() and write() calls of 1 MiB, no progress, no checks beyond the replies.
 *
 *   limit_client host port user password get REMOTE LOCAL
 *   limit_client host port user password put LOCAL REMOTE
 *
 * Exit code 0 when the server's final reply is 226 (or another 2xx), 1 otherwise. */
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#define BLOCK (1 << 20)

static char reply[8192];

static int connect_to(const char* host, int port) {
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons((unsigned short)port);
    if (inet_pton(AF_INET, host, &a.sin_addr) != 1) {
        return -1;
    }
    int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0 || connect(s, (struct sockaddr*)&a, sizeof a) != 0) {
        if (s >= 0) {
            close(s);
        }
        return -1;
    }
    return s;
}

/* Reads one whole reply (the last line is "NNN text") and returns its code. */
static int read_reply(int s) {
    size_t used = 0;
    for (;;) {
        ssize_t n = recv(s, reply + used, sizeof reply - 1 - used, 0);
        if (n <= 0) {
            return -1;
        }
        used += (size_t)n;
        reply[used] = 0;
        /* The final line starts after the last complete line's predecessor. */
        if (used >= 2 && reply[used - 1] == '\n') {
            char* end = reply + used - 1;
            char* line = end;
            while (line > reply && line[-1] != '\n') {
                --line;
            }
            if (end - line >= 4 && line[3] == ' ') {
                return atoi(line);
            }
        }
        if (used >= sizeof reply - 1) {
            used = 0; /* an endless multi-line reply: keep the tail only */
        }
    }
}

static int command(int s, const char* verb, const char* argument) {
    char line[1024];
    int n = argument ? snprintf(line, sizeof line, "%s %s\r\n", verb, argument)
                     : snprintf(line, sizeof line, "%s\r\n", verb);
    if (n <= 0 || (size_t)n >= sizeof line || send(s, line, (size_t)n, 0) != n) {
        return -1;
    }
    return read_reply(s);
}

static int write_all(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) {
            continue;
        }
        if (w <= 0) {
            return -1;
        }
        p += w;
        n -= (size_t)w;
    }
    return 0;
}

int main(int argc, char** argv) {
    if (argc != 8 || (strcmp(argv[5], "get") != 0 && strcmp(argv[5], "put") != 0)) {
        fprintf(stderr, "usage: %s host port user password get|put FROM TO\n", argv[0]);
        return 2;
    }
    const char* host = argv[1];
    const int get = strcmp(argv[5], "get") == 0;
    int control = connect_to(host, atoi(argv[2]));
    if (control < 0 || read_reply(control) != 220) {
        fprintf(stderr, "no greeting\n");
        return 1;
    }
    int code = command(control, "USER", argv[3]);
    if (code == 331) {
        code = command(control, "PASS", argv[4]);
    }
    if (code != 230 || command(control, "TYPE", "I") != 200 ||
        command(control, "PASV", NULL) != 227) {
        fprintf(stderr, "login or PASV refused: %s", reply);
        return 1;
    }
    unsigned h1, h2, h3, h4, p1, p2;
    const char* numbers = strchr(reply, '(');
    if (numbers == NULL ||
        sscanf(numbers, "(%u,%u,%u,%u,%u,%u)", &h1, &h2, &h3, &h4, &p1, &p2) != 6) {
        fprintf(stderr, "unreadable 227: %s", reply);
        return 1;
    }
    int data = connect_to(host, (int)(p1 * 256 + p2));
    if (data < 0) {
        fprintf(stderr, "data connection failed\n");
        return 1;
    }
    const char* remote = get ? argv[6] : argv[7];
    const char* local = get ? argv[7] : argv[6];
    int file = get ? open(local, O_WRONLY | O_CREAT | O_TRUNC, 0644) : open(local, O_RDONLY);
    if (file < 0) {
        perror(local);
        return 1;
    }
    code = command(control, get ? "RETR" : "STOR", remote);
    /* A short file's 226 may come in the same read as the 150. */
    const int final_seen = code / 100 == 2;
    if (code != 150 && code != 125 && !final_seen) {
        fprintf(stderr, "transfer refused: %s", reply);
        return 1;
    }
    char* block = malloc(BLOCK);
    if (block == NULL) {
        return 1;
    }
    int failed = 0;
    for (;;) {
        ssize_t n = get ? recv(data, block, BLOCK, 0) : read(file, block, BLOCK);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            failed = n < 0;
            break;
        }
        if (write_all(get ? file : data, block, (size_t)n) != 0) {
            failed = 1;
            break;
        }
    }
    free(block);
    close(data);
    close(file);
    if (!final_seen) {
        code = read_reply(control);
    }
    command(control, "QUIT", NULL);
    close(control);
    if (failed || code / 100 != 2) {
        fprintf(stderr, "transfer failed: %s", reply);
        return 1;
    }
    return 0;
}
