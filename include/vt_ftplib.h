/*
 * vt_ftplib: an FTP client library with a small C API.
 *
 * A host program opens one FTP session for the whole process with
 * InitializeFTPSession, calls operations on it from one thread, and ends it with
 * FinalizeFTPSession. Two interchangeable backends do the work, chosen by the
 * SessionMode argument when the session opens:
 *
 *   1  the system engine: synchronous FTP calls (also serves the write test, the
 *      enumeration and the existence probes, whatever backend the session uses);
 *   2  the socket backend: the library's own event-driven FTP client, made
 *      synchronous by a message-pumping wait (15 seconds without progress time out).
 *
 * Codes: operations return 0 for success. The system engine returns its error code
 * (12003 when the server refused; GetLastFTPResponse then gives the server's reply),
 * the socket backend returns 1 for any failure. The codes a host can meet are the
 * VT_FTP_* result constants below.
 *
 * In a socket session the six engine-only exports (TestWriteToFTP, FTPFindFirst,
 * FTPFindNext, FTPFindClose, FTPFileExists, FTPDirectoryExists) and ExistsFTPFile still
 * work on the engine connection: the one an earlier system session left open, else
 * none, and then they answer false, 0 or VT_FTP_ERROR_INVALID_HANDLE.
 *
 * Threads: calls are serialised. A call made while another thread is inside the library
 * fails at once with a message, and while a socket session is open only the thread that
 * opened it may call the library at all (every export, InitializeFTPSession and
 * FinalizeFTPSession included, fails at once from any other thread and sends nothing).
 * When that thread ends, its socket session's connection is released with it.
 *
 * Misuse (an operation before InitializeFTPSession, for example) cannot raise an error
 * across a C boundary. Instead the export returns at once with VT_FTP_ERROR_RAISED
 * (code exports), false (Boolean exports), 0 (ExistsFTPFile), a null pointer
 * (GetLastFTPResponse) or -1 with an empty listing (GetFTPDirectory), and
 * GetLastFTPError() returns the message. Every other export clears that message on
 * entry. UploadFTPFile and DownloadFTPFile return 1 for such errors and keep the
 * message too.
 *
 * Texts are NUL-terminated 8-bit strings. Texts the library returns belong to the
 * library and stay valid until the next call into it.
 *
 * Ordinals of the exports, for hosts that bind by number on other platforms (ELF has
 * none):
 *   1 TestWriteToFTP      2 GetLastFTPResponse   3 FTPDirectoryExists  4 FTPFileExists
 *   5 FTPFindClose        6 FTPFindNext          7 FTPFindFirst        8 ExistsFTPFile
 *   9 CreateFTPFolder    10 RenameFTPFile       11 DeleteFTPFolder    12 DeleteFTPFile
 *  13 DownloadFTPFile    14 UploadFTPFile       15 GetFTPDirectory    16 FinalizeFTPSession
 *  17 InitializeFTPSession
 */
#ifndef VT_FTPLIB_H
#define VT_FTPLIB_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__i386__)
#define VT_STDCALL __attribute__((stdcall))
#define VT_CALLBACK_CONV __attribute__((regparm(2), stdcall))
#else
#define VT_STDCALL
#define VT_CALLBACK_CONV
#endif

#if defined(VT_FTPLIB_BUILDING)
#define VT_EXPORT __attribute__((visibility("default")))
#else
#define VT_EXPORT
#endif

/*
 * Result codes. Every code export answers one of these (GetFTPDirectory and
 * FinalizeFTPSession answer the thread's last system error code, which is one of them
 * too). The numbers are those of the system's own error codes and FTP library.
 */
#define VT_FTP_ERROR_RAISED (-1) /* failed with a message: see GetLastFTPError */
#define VT_FTP_OK 0              /* success */
#define VT_FTP_FAILED 1          /* socket backend: any failure; both: a cancelled transfer or
                                    a transfer error with a message; no backend serves the
                                    session's selector */
/* Codes of the system engine. The socket backend's GetFTPDirectory uses the same ones for
 * a listing that did not happen. */
#define VT_FTP_ERROR_INVALID_HANDLE 6        /* no engine connection (none open, or refused) */
#define VT_FTP_ERROR_NOT_ENOUGH_MEMORY 8     /* out of memory, or a listing over 256 MiB */
#define VT_FTP_ERROR_NO_MORE_FILES 18        /* no (more) entries; a complete listing */
#define VT_FTP_ERROR_INVALID_PARAMETER 87    /* a null or malformed argument */
#define VT_FTP_ERROR_TIMEOUT 12002           /* the server did not answer in time */
#define VT_FTP_ERROR_EXTENDED 12003          /* the server refused: GetLastFTPResponse has its
                                                reply */
#define VT_FTP_ERROR_INTERNAL 12004          /* an internal error of the engine */
#define VT_FTP_ERROR_NAME_NOT_RESOLVED 12007 /* the server name could not be resolved */
#define VT_FTP_ERROR_INCORRECT_USER_NAME 12013 /* the server refused the user name */
#define VT_FTP_ERROR_INCORRECT_PASSWORD 12014  /* the server refused the password */
#define VT_FTP_ERROR_LOGIN_FAILURE 12015       /* the server refused the login */
#define VT_FTP_ERROR_OPERATION_CANCELLED 12017 /* the operation was cancelled */
#define VT_FTP_ERROR_INCORRECT_HANDLE_TYPE 12018 /* a handle of the wrong kind */
#define VT_FTP_ERROR_CANNOT_CONNECT 12029      /* no connection to the server or proxy */
#define VT_FTP_ERROR_CONNECTION_ABORTED 12030  /* the connection to the server was ended */
#define VT_FTP_ERROR_CONNECTION_RESET 12031    /* the connection to the server was reset */
#define VT_FTP_ERROR_TRANSFER_IN_PROGRESS 12110 /* another transfer is still open */
#define VT_FTP_ERROR_FTP_DROPPED 12111          /* the session was dropped after a protocol
                                                   error */
#define VT_FTP_ERROR_NO_PASSIVE_MODE 12112      /* the server offers no passive mode */

/* Session selectors (SessionMode). */
#define VT_FTP_SESSION_SYSTEM 1
#define VT_FTP_SESSION_SOCKET 2

/* Proxy choices (ProxyMode). */
#define VT_FTP_PROXY_SYSTEM 0 /* the user's system proxy settings */
#define VT_FTP_PROXY_DIRECT 1 /* connect directly */
#define VT_FTP_PROXY_GIVEN 2  /* the proxy named by ProxyHost and ProxyPort */

/* Attribute bits of enumeration entries. */
#define VT_FTP_ATTR_READONLY 0x01u
#define VT_FTP_ATTR_HIDDEN 0x02u
#define VT_FTP_ATTR_SYSTEM 0x04u
#define VT_FTP_ATTR_VOLUME 0x08u
#define VT_FTP_ATTR_DIRECTORY 0x10u
#define VT_FTP_ATTR_NORMAL 0x80u

/*
 * Progress of a transfer. Called during UploadFTPFile or DownloadFTPFile only, on the
 * caller's thread. UserData is the value the host passed; *AbortFlag is 0 on entry and
 * setting it nonzero cancels the transfer (the export then returns 1). TotalBytes is
 * the transfer's size when known, else 0; DoneBytes the bytes moved so far.
 * A callback whose address is below 65536 (NULL included) is never called. The callback
 * must not call into the library: every export it calls fails at once with "The FTP
 * library cannot be called from a progress callback." and the transfer goes on.
 */
typedef void(VT_CALLBACK_CONV *ProgressCallback)(int32_t UserData, uint8_t *AbortFlag,
                                                 int64_t TotalBytes, int64_t DoneBytes);

/* A 64-bit file time: 100-nanosecond intervals since 1601-01-01 UTC. */
typedef struct VT_FTP_FILETIME {
    uint32_t dwLowDateTime;
    uint32_t dwHighDateTime;
} VT_FTP_FILETIME;

/* One directory entry as the system engine describes it (318 bytes of data). */
typedef struct VT_FTP_FIND_DATA {
    uint32_t dwFileAttributes;
    VT_FTP_FILETIME ftCreationTime;
    VT_FTP_FILETIME ftLastAccessTime;
    VT_FTP_FILETIME ftLastWriteTime;
    uint32_t nFileSizeHigh;
    uint32_t nFileSizeLow;
    uint32_t dwReserved0;
    uint32_t dwReserved1;
    char cFileName[260];
    char cAlternateFileName[14];
} VT_FTP_FIND_DATA;

/*
 * The enumeration record: allocated by the host, filled by FTPFindFirst and
 * FTPFindNext, released by FTPFindClose. On 32-bit x86 it is exactly 344 bytes.
 */
typedef struct FTPSearchRecord {
    uint32_t DosDateTime;  /* last-write time, local: DOS date in bits 16-31, time in 0-15 */
    uint32_t SizeLow;      /* low 32 bits of the size (the high half is in EntryData) */
    uint32_t Attributes;   /* attribute bits of the current entry */
    char *EntryName;       /* points at EntryData.cFileName inside this record */
    uint32_t ExcludeMask;  /* attribute bits whose entries are skipped */
    uint32_t SearchHandle; /* find handle number, 0 when no enumeration is open */
    VT_FTP_FIND_DATA EntryData;
} FTPSearchRecord;

#if defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L && !defined(__cplusplus)
#define VT_FTP_STATIC_ASSERT _Static_assert
#elif defined(__cplusplus)
#define VT_FTP_STATIC_ASSERT static_assert
#endif

#ifdef VT_FTP_STATIC_ASSERT
VT_FTP_STATIC_ASSERT(sizeof(VT_FTP_FIND_DATA) == 320, "find data block is 318 bytes + 2 pad");
VT_FTP_STATIC_ASSERT(__builtin_offsetof(VT_FTP_FIND_DATA, cFileName) == 44, "cFileName");
VT_FTP_STATIC_ASSERT(__builtin_offsetof(VT_FTP_FIND_DATA, cAlternateFileName) == 304, "alt");
VT_FTP_STATIC_ASSERT(__builtin_offsetof(FTPSearchRecord, DosDateTime) == 0, "DosDateTime");
VT_FTP_STATIC_ASSERT(__builtin_offsetof(FTPSearchRecord, SizeLow) == 4, "SizeLow");
VT_FTP_STATIC_ASSERT(__builtin_offsetof(FTPSearchRecord, Attributes) == 8, "Attributes");
#if defined(__i386__)
VT_FTP_STATIC_ASSERT(__builtin_offsetof(FTPSearchRecord, EntryName) == 12, "EntryName");
VT_FTP_STATIC_ASSERT(__builtin_offsetof(FTPSearchRecord, ExcludeMask) == 16, "ExcludeMask");
VT_FTP_STATIC_ASSERT(__builtin_offsetof(FTPSearchRecord, SearchHandle) == 20, "SearchHandle");
VT_FTP_STATIC_ASSERT(__builtin_offsetof(FTPSearchRecord, EntryData) == 24, "EntryData");
VT_FTP_STATIC_ASSERT(sizeof(FTPSearchRecord) == 344, "record is 344 bytes");
#else
VT_FTP_STATIC_ASSERT(__builtin_offsetof(FTPSearchRecord, EntryName) == 16, "EntryName");
VT_FTP_STATIC_ASSERT(__builtin_offsetof(FTPSearchRecord, ExcludeMask) == 24, "ExcludeMask");
VT_FTP_STATIC_ASSERT(__builtin_offsetof(FTPSearchRecord, SearchHandle) == 28, "SearchHandle");
VT_FTP_STATIC_ASSERT(__builtin_offsetof(FTPSearchRecord, EntryData) == 32, "EntryData");
VT_FTP_STATIC_ASSERT(sizeof(FTPSearchRecord) == 352, "record is 352 bytes on 64-bit");
#endif
#endif

/*
 * Opens the process's session. SessionMode picks the backend (1 system, 2 socket; any
 * other value opens nothing and returns 1). ProxyMode: 0 system settings, 1 direct,
 * 2 ProxyHost:ProxyPort. User empty means "anonymous" and Password empty the default
 * password (socket backend). ServerPort is text ("" or "ftp" means 21); the socket
 * backend always uses port 21. PassiveMode nonzero selects passive data connections
 * (system backend). Reserved1 and Reserved2 are ignored.
 * Returns 0 when connected and logged in, else the backend's code. The session counts
 * as open even when this fails: end it with FinalizeFTPSession.
 * FTPS without a change to the host: VT_FTPLIB_TLS=explicit (AUTH TLS; a server that
 * refuses it fails the session, there is no fall back to clear text) or implicit (TLS
 * from the first byte, usually port 990); VT_FTPLIB_TLS_VERIFY=yes (default: the
 * server's certificate is checked against the system's CA store, or the file named by
 * VT_FTPLIB_TLS_CA_FILE, and against the server's name) or no. Each is read from the
 * environment, else under the same name from the registry file's Internet settings
 * key. Data connections are in TLS too, each resuming the control connection's session.
 * System backend: a certificate that is not accepted gives 12045, other TLS failures
 * 12157. Socket backend: implicit TLS uses port 990; a TLS or certificate failure
 * returns 1, and GetLastFTPResponse gives "500 TLS failed: " and the reason.
 */
VT_EXPORT int32_t VT_STDCALL InitializeFTPSession(uint8_t SessionMode, uint8_t ProxyMode,
                                                  const char *Server, const char *User,
                                                  const char *Password, const char *ServerPort,
                                                  const char *ProxyHost, const char *ProxyPort,
                                                  int32_t Reserved1, int32_t Reserved2,
                                                  uint8_t PassiveMode);

/* Ends the session and releases the backend's connection. Returns the backend's code. */
VT_EXPORT int32_t VT_STDCALL FinalizeFTPSession(void);

/*
 * Lists Directory as one text. *Listing receives a pointer to the text (never NULL; an
 * empty text when there is nothing), *ListingLength its length in bytes. Returns the
 * thread's last system error code after the backend finished: on the system engine a
 * complete listing answers 18 (VT_FTP_ERROR_NO_MORE_FILES), not 0. A listing that did
 * not happen is an empty text with a nonzero code: on the socket backend 12003 when the
 * server refused a step (CWD, PORT, LIST, or a failure reply after 150; its reply is
 * then GetLastFTPResponse), 12002 on a timeout, 12030 when the connection ended, 8 for a
 * listing over 256 MiB (268435456 bytes) or out of memory. A NULL or empty Directory
 * lists the working directory; the working directory of a successful listing stays
 * Directory. -1 (VT_FTP_ERROR_RAISED) with "FTP Session wasn't initialized!" from
 * GetLastFTPError before a session, and -1 with a message when Listing or ListingLength
 * is NULL (the other is still written). The text stays valid until the next
 * GetFTPDirectory.
 */
VT_EXPORT int32_t VT_STDCALL GetFTPDirectory(const char *Directory, char **Listing,
                                             int32_t *ListingLength);

/* Uploads LocalFile to RemoteFile, reporting progress to Callback. 0 on success, 1 when
 * cancelled or for any error of the library, else the backend's code. */
VT_EXPORT int32_t VT_STDCALL UploadFTPFile(const char *LocalFile, const char *RemoteFile,
                                           ProgressCallback Callback, int32_t UserData);

/* Downloads RemoteFile to LocalFile, reporting progress to Callback. Results as upload.
 * The local file is created (or truncated) only once the server has accepted the
 * transfer: a refused download leaves an existing local file untouched. */
VT_EXPORT int32_t VT_STDCALL DownloadFTPFile(const char *LocalFile, const char *RemoteFile,
                                             ProgressCallback Callback, int32_t UserData);

/* Deletes a remote file. 0 on success, else the backend's code. */
VT_EXPORT int32_t VT_STDCALL DeleteFTPFile(const char *RemoteFile);

/* Removes a remote folder. 0 on success, else the backend's code. */
VT_EXPORT int32_t VT_STDCALL DeleteFTPFolder(const char *RemoteFolder);

/* Renames a remote file. 0 on success, else the backend's code. */
VT_EXPORT int32_t VT_STDCALL RenameFTPFile(const char *OldName, const char *NewName);

/* Creates a remote folder. 0 on success, else the backend's code. */
VT_EXPORT int32_t VT_STDCALL CreateFTPFolder(const char *RemoteFolder);

/* 1 when a remote entry matches RemoteFile (through the system engine), else 0. */
VT_EXPORT int32_t VT_STDCALL ExistsFTPFile(const char *RemoteFile);

/* The last server response or error text of the session's backend; NULL when the
 * session's selector has no backend. */
VT_EXPORT const char *VT_STDCALL GetLastFTPResponse(void);

/* System engine only: true when a file of that name could be written and deleted. An
 * existing remote file of that name is never touched. */
VT_EXPORT uint8_t VT_STDCALL TestWriteToFTP(const char *RemoteFile);

/* System engine only: starts an enumeration of Directory into Record, returning entries
 * that carry none of the hidden, system, volume and directory bits (0x1E) that Attributes
 * leaves out; the other bits (read-only, normal) never exclude an entry. 0 when the
 * record holds the first entry, else the engine's code (18: no matching entry); -1 with
 * a message for a NULL Record. The working directory becomes Directory ("/" is put in
 * front of a relative name). */
VT_EXPORT int32_t VT_STDCALL FTPFindFirst(const char *Directory, uint32_t Attributes,
                                          FTPSearchRecord *Record);

/* System engine only: the next entry. 0 when the record holds it; 18 at the end. */
VT_EXPORT int32_t VT_STDCALL FTPFindNext(FTPSearchRecord *Record);

/* System engine only: ends the enumeration; calling it again does nothing. */
VT_EXPORT void VT_STDCALL FTPFindClose(FTPSearchRecord *Record);

/* System engine only: true when the remote file can be opened for reading. */
VT_EXPORT uint8_t VT_STDCALL FTPFileExists(const char *RemoteFile);

/* System engine only: true when the server accepts Directory as working directory; the
 * working directory is left as it was. */
VT_EXPORT uint8_t VT_STDCALL FTPDirectoryExists(const char *Directory);

/* The message of the last export of this thread that failed with an error instead of a
 * code (for example "FTP Session wasn't initialized!"), or NULL when it had none. */
VT_EXPORT const char *VT_STDCALL GetLastFTPError(void);

#ifdef __cplusplus
}
#endif

#endif /* VT_FTPLIB_H */
