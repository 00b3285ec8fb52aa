/*
 * vt_ftp: FTP sessions as handles.
 *
 * Each vt_ftp handle is one FTP session of its own over one of the library's two
 * engines: VT_FTP_ENGINE_SYSTEM (the synchronous engine) or VT_FTP_ENGINE_SOCKET (the
 * event-driven client, run on the calling thread's message loop while a call waits).
 * A process may hold any number of handles. A handle is used by one thread at a time;
 * different handles work at the same time on different threads. The library starts
 * no threads.
 *
 * Every function returns one of the results below (or what its comment says); nothing
 * raises and nothing aborts. A NULL text argument is VT_FTP_E_USAGE, as is a call that
 * needs a connection on a handle that is not connected. Texts the library returns stay
 * valid until the next call on the same handle. Texts that would go into a command line
 * (names, user, password, host, a quoted command) holding CR, LF or NUL are refused with
 * VT_FTP_E_USAGE before anything is sent.
 *
 * After a call, vt_ftp_reply_code and vt_ftp_reply give the server's last reply and
 * vt_ftp_error one line saying what failed and why ("" after a success).
 *
 * Options (vt_ftp_set; values are text; set before vt_ftp_connect unless noted):
 *   passive             yes | no           PASV/EPSV or PORT/EPRT data connections
 *   ip                  any | 4 | 6        address family of the connections
 *   timeout             30                 seconds without progress; any time
 *   connect_timeout     30                 seconds for the TCP connect and the greeting
 *   proxy               none | system | ftp://HOST[:PORT] | socks5://[USER:PASS@]HOST[:PORT]
 *                       | socks4://HOST[:PORT] | socks4a://HOST[:PORT]
 *                                          (SOCKS on the socket engine only)
 *   trace               "" | "-" | PATH    the protocol trace (off, standard error, a
 *                                          file); any time
 *   max_listing         268435456          bytes a listing may take
 *   trust_pasv_address  no | yes           connect to the address of the 227 reply
 *   check_data_peer     yes | no           active mode: accept the server's address only
 *   utf8                auto | no          OPTS UTF8 ON when FEAT offers UTF8
 *   tls                 no | explicit | implicit
 *                                          FTPS: AUTH TLS after the greeting (a refusal
 *                                          is VT_FTP_E_TLS, never clear text) or TLS
 *                                          from the first byte (port 0 means 990)
 *   tls_verify          yes | no           check the certificate (chain and name);
 *                                          a refusal is VT_FTP_E_CERT with the reason
 *   tls_ca_file         no | PATH          CA certificates (no: the system's store)
 *   tls_data            private | clear    PROT P or PROT C for the data connections
 * An unknown name or a bad value is VT_FTP_E_USAGE; vt_ftp_error then names the option.
 *
 * The protocol trace writes one whole line per event: "> " and a command sent (PASS
 * as "> PASS ****"), "< " and a reply line received, "* " and a note of the library's
 * own. The environment variable VT_FTPLIB_TRACE (same values) turns it on for every
 * session of the process.
 */
#ifndef VT_FTP_H
#define VT_FTP_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(VT_FTPLIB_BUILDING)
#define VT_FTP_API __attribute__((visibility("default")))
#else
#define VT_FTP_API
#endif

typedef struct vt_ftp vt_ftp;

/* vt_ftplib.h has VT_FTP_OK as a macro of the same value; here it is the enumerator. */
#ifdef VT_FTP_OK
#undef VT_FTP_OK
#endif

enum { VT_FTP_ENGINE_SYSTEM = 1, VT_FTP_ENGINE_SOCKET = 2 };

enum {                        /* results; stable numbers */
  VT_FTP_OK = 0,
  VT_FTP_E_USAGE = 1,         /* bad argument, unknown option, call out of order */
  VT_FTP_E_RESOLVE = 2,       /* host name not found */
  VT_FTP_E_CONNECT = 3,       /* connection refused or unreachable */
  VT_FTP_E_TIMEOUT = 4,       /* no progress within the timeout */
  VT_FTP_E_LOGIN = 5,         /* user or password refused */
  VT_FTP_E_REFUSED = 6,       /* the server refused the command (see vt_ftp_reply_code) */
  VT_FTP_E_PROTOCOL = 7,      /* unreadable, overlong or out-of-order reply */
  VT_FTP_E_CLOSED = 8,        /* control or data connection closed or reset */
  VT_FTP_E_PARTIAL = 9,       /* transfer ended before the announced size */
  VT_FTP_E_LOCAL = 10,        /* local file could not be opened, read or written */
  VT_FTP_E_CANCELLED = 11,    /* a callback or vt_ftp_cancel asked to stop */
  VT_FTP_E_PROXY = 12,        /* the proxy or SOCKS server refused */
  VT_FTP_E_TLS = 13,          /* TLS handshake failed, or TLS required and not offered */
  VT_FTP_E_CERT = 14,         /* server certificate not trusted or wrong name */
  VT_FTP_E_TOO_BIG = 15,      /* a listing or reply above its limit */
  VT_FTP_E_NOMEM = 16
};
/* A static text for a result; "unknown result" for any other number. */
VT_FTP_API const char *vt_ftp_strerror(int result);

/* A new, unconnected handle; NULL for an unknown engine or without memory. */
VT_FTP_API vt_ftp *vt_ftp_new(int engine);
/* QUIT if connected, close, free; NULL is allowed. */
VT_FTP_API void vt_ftp_free(vt_ftp *s);

/* Sets an option (see above). */
VT_FTP_API int vt_ftp_set(vt_ftp *s, const char *name, const char *value);
/* Connects to host (port 0: 21), reads the greeting and logs in (NULL user: anonymous). */
VT_FTP_API int vt_ftp_connect(vt_ftp *s, const char *host, int port,
                              const char *user, const char *password);
/* QUIT and close; the handle can connect again. */
VT_FTP_API int vt_ftp_quit(vt_ftp *s);

enum { VT_FTP_FILE = 1, VT_FTP_DIR = 2, VT_FTP_LINK = 3, VT_FTP_OTHER = 4 };

typedef struct vt_ftp_entry {
  const char *name;      /* one path component, never "." or ".." */
  uint64_t size;         /* bytes; 0 when unknown */
  int64_t  mtime;        /* seconds since 1970-01-01 UTC; INT64_MIN when unknown */
  int      type;         /* VT_FTP_FILE 1, VT_FTP_DIR 2, VT_FTP_LINK 3, VT_FTP_OTHER 4 */
  uint32_t mode;         /* Unix permission bits, 0 when unknown */
  const char *line;      /* the listing line or MLSD facts it came from */
} vt_ftp_entry;
typedef int (*vt_ftp_entry_fn)(void *user, const vt_ftp_entry *e);     /* nonzero stops */
typedef int (*vt_ftp_data_fn)(void *user, const char *data, size_t n); /* nonzero stops */
typedef int (*vt_ftp_progress_fn)(void *user, uint64_t done, int64_t total); /* -1 unknown; nonzero cancels */

/* Lists dir ("": the working directory) by MLSD when the server offers it, else
   by parsed LIST; fn gets each entry (valid during the call only). A nonzero return
   ends the call with VT_FTP_E_CANCELLED. */
VT_FTP_API int vt_ftp_list(vt_ftp *s, const char *dir, vt_ftp_entry_fn fn, void *user);
/* LIST bytes as they arrive. */
VT_FTP_API int vt_ftp_list_raw(vt_ftp *s, const char *dir, vt_ftp_data_fn fn, void *user);

enum { VT_FTP_RESUME = 1, VT_FTP_APPEND = 2 };
/* Downloads into a temporary file beside local that replaces local once complete;
   VT_FTP_RESUME appends to local from its current size instead and keeps what
   arrived. Progress totals are the remote size, or -1 when unknown. */
VT_FTP_API int vt_ftp_get(vt_ftp *s, const char *remote, const char *local, int flags,
                          vt_ftp_progress_fn fn, void *user);
/* Streams a remote file from offset (REST) to sink. */
VT_FTP_API int vt_ftp_get_to(vt_ftp *s, const char *remote, uint64_t offset,
                             vt_ftp_data_fn sink, void *user);
/* Uploads; VT_FTP_RESUME continues from the remote size, VT_FTP_APPEND appends.
   Progress totals are the local size. */
VT_FTP_API int vt_ftp_put(vt_ftp *s, const char *local, const char *remote, int flags,
                          vt_ftp_progress_fn fn, void *user);

VT_FTP_API int vt_ftp_delete(vt_ftp *s, const char *path);
VT_FTP_API int vt_ftp_mkdir(vt_ftp *s, const char *path);
VT_FTP_API int vt_ftp_rmdir(vt_ftp *s, const char *path);
VT_FTP_API int vt_ftp_rename(vt_ftp *s, const char *from, const char *to);
VT_FTP_API int vt_ftp_cwd(vt_ftp *s, const char *dir);
VT_FTP_API int vt_ftp_pwd(vt_ftp *s, const char **dir);       /* text owned by s */
VT_FTP_API int vt_ftp_size(vt_ftp *s, const char *path, uint64_t *size);
VT_FTP_API int vt_ftp_mtime(vt_ftp *s, const char *path, int64_t *mtime);
/* One raw command; any reply code is VT_FTP_OK. */
VT_FTP_API int vt_ftp_quote(vt_ftp *s, const char *command);

VT_FTP_API int         vt_ftp_reply_code(const vt_ftp *s);   /* code of the last reply, 0 before any */
VT_FTP_API const char *vt_ftp_reply(const vt_ftp *s);        /* the last reply, all its lines, "" before any */
VT_FTP_API const char *vt_ftp_error(const vt_ftp *s);        /* one line saying what failed and why; "" after success */
/* Stops the running call with VT_FTP_E_CANCELLED; from any thread, or a signal handler.
   A cancel while no call runs is forgotten by the next call. */
VT_FTP_API void        vt_ftp_cancel(vt_ftp *s);

#ifdef __cplusplus
}
#endif

#endif /* VT_FTP_H */
