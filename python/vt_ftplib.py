"""FTP sessions from Python over libvt_ftplib's session-handle interface (vt_ftp.h).

A pure ctypes binding: nothing is compiled. Each Session owns one handle of the
library; the engine is "socket" (the library's event-driven client) or "system" (its
synchronous engine). Every failure raises Error, which carries the library's result
number, the server's last reply and the library's one-line error text.

    with vt_ftplib.Session(engine="socket", passive="yes") as s:
        s.connect("ftp.example.org", user="me", password="secret")
        for entry in s.list("/pub"):
            print(entry.name, entry.size)
        s.get("/pub/file.tar", "file.tar")

The library is found through the environment variable VT_FTPLIB_LIBRARY (a path to
the shared object), else as "libvt_ftplib.so.1" on the system's library path.

Texts cross the boundary as bytes: str arguments are encoded, and texts that come back
decoded, as UTF-8 with surrogate escapes, so names that are not UTF-8 survive a round
trip. bytes arguments are passed as they are.
"""

import ctypes
import os
import threading

__all__ = [
    "Session", "Entry", "Error", "strerror",
    "OK", "E_USAGE", "E_RESOLVE", "E_CONNECT", "E_TIMEOUT", "E_LOGIN", "E_REFUSED",
    "E_PROTOCOL", "E_CLOSED", "E_PARTIAL", "E_LOCAL", "E_CANCELLED", "E_PROXY", "E_TLS",
    "E_CERT", "E_TOO_BIG", "E_NOMEM",
    "FILE", "DIR", "LINK", "OTHER",
]

# Results, as the header numbers them.
OK = 0
E_USAGE = 1
E_RESOLVE = 2
E_CONNECT = 3
E_TIMEOUT = 4
E_LOGIN = 5
E_REFUSED = 6
E_PROTOCOL = 7
E_CLOSED = 8
E_PARTIAL = 9
E_LOCAL = 10
E_CANCELLED = 11
E_PROXY = 12
E_TLS = 13
E_CERT = 14
E_TOO_BIG = 15
E_NOMEM = 16

# Entry types.
FILE = 1
DIR = 2
LINK = 3
OTHER = 4

_ENGINES = {"system": 1, "socket": 2}
_RESUME = 1
_APPEND = 2
_INT64_MIN = -(2 ** 63)


class _Entry(ctypes.Structure):
    _fields_ = [
        ("name", ctypes.c_char_p),
        ("size", ctypes.c_uint64),
        ("mtime", ctypes.c_int64),
        ("type", ctypes.c_int),
        ("mode", ctypes.c_uint32),
        ("line", ctypes.c_char_p),
    ]


_ENTRY_FN = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.POINTER(_Entry))
_DATA_FN = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.POINTER(ctypes.c_char),
                            ctypes.c_size_t)
_PROGRESS_FN = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_uint64, ctypes.c_int64)

_lib = None
_lib_lock = threading.Lock()


def _library():
    """Loads the shared library once and declares the functions used."""
    global _lib
    with _lib_lock:
        if _lib is not None:
            return _lib
        lib = ctypes.CDLL(os.environ.get("VT_FTPLIB_LIBRARY") or "libvt_ftplib.so.1")
        handle = ctypes.c_void_p
        text = ctypes.c_char_p
        signatures = {
            "vt_ftp_strerror": (text, [ctypes.c_int]),
            "vt_ftp_new": (handle, [ctypes.c_int]),
            "vt_ftp_free": (None, [handle]),
            "vt_ftp_set": (ctypes.c_int, [handle, text, text]),
            "vt_ftp_connect": (ctypes.c_int, [handle, text, ctypes.c_int, text, text]),
            "vt_ftp_quit": (ctypes.c_int, [handle]),
            "vt_ftp_list": (ctypes.c_int, [handle, text, _ENTRY_FN, ctypes.c_void_p]),
            "vt_ftp_list_raw": (ctypes.c_int, [handle, text, _DATA_FN, ctypes.c_void_p]),
            "vt_ftp_get": (ctypes.c_int,
                           [handle, text, text, ctypes.c_int, _PROGRESS_FN, ctypes.c_void_p]),
            "vt_ftp_get_to": (ctypes.c_int,
                              [handle, text, ctypes.c_uint64, _DATA_FN, ctypes.c_void_p]),
            "vt_ftp_put": (ctypes.c_int,
                           [handle, text, text, ctypes.c_int, _PROGRESS_FN, ctypes.c_void_p]),
            "vt_ftp_delete": (ctypes.c_int, [handle, text]),
            "vt_ftp_mkdir": (ctypes.c_int, [handle, text]),
            "vt_ftp_rmdir": (ctypes.c_int, [handle, text]),
            "vt_ftp_rename": (ctypes.c_int, [handle, text, text]),
            "vt_ftp_cwd": (ctypes.c_int, [handle, text]),
            "vt_ftp_pwd": (ctypes.c_int, [handle, ctypes.POINTER(ctypes.c_char_p)]),
            "vt_ftp_size": (ctypes.c_int, [handle, text, ctypes.POINTER(ctypes.c_uint64)]),
            "vt_ftp_mtime": (ctypes.c_int, [handle, text, ctypes.POINTER(ctypes.c_int64)]),
            "vt_ftp_quote": (ctypes.c_int, [handle, text]),
            "vt_ftp_reply_code": (ctypes.c_int, [handle]),
            "vt_ftp_reply": (text, [handle]),
            "vt_ftp_error": (text, [handle]),
            "vt_ftp_cancel": (None, [handle]),
        }
        for name, (restype, argtypes) in signatures.items():
            function = getattr(lib, name)
            function.restype = restype
            function.argtypes = argtypes
        _lib = lib
        return lib


def _encode(value):
    if value is None:
        return None
    if isinstance(value, bytes):
        return value
    if isinstance(value, os.PathLike):
        return os.fsencode(value)
    return str(value).encode("utf-8", "surrogateescape")


def _decode(raw):
    return "" if raw is None else raw.decode("utf-8", "surrogateescape")


def strerror(result):
    """The library's text for a result number ("unknown result" for any other)."""
    return _decode(_library().vt_ftp_strerror(int(result)))


class Error(Exception):
    """A call of the library failed.

    result: the result number (E_REFUSED, E_TIMEOUT, ...); reply_code and reply: the
    server's last reply (0 and "" when there was none); error: the library's line
    saying what failed and why.
    """

    def __init__(self, result, reply_code=0, reply="", error=""):
        self.result = result
        self.reply_code = reply_code
        self.reply = reply
        self.error = error
        super().__init__(error or strerror(result))


class Entry:
    """One directory entry: name, size (0 when unknown), mtime (seconds since 1970 UTC,
    None when unknown), type (FILE, DIR, LINK or OTHER), mode (permission bits, 0 when
    unknown) and the listing line it came from."""

    __slots__ = ("name", "size", "mtime", "type", "mode", "line")

    def __init__(self, name, size, mtime, type, mode, line):
        self.name = name
        self.size = size
        self.mtime = mtime
        self.type = type
        self.mode = mode
        self.line = line

    def is_dir(self):
        return self.type == DIR

    def __repr__(self):
        return "Entry(name=%r, size=%d, mtime=%r, type=%d, mode=0o%o)" % (
            self.name, self.size, self.mtime, self.type, self.mode)


class _Callback:
    """Runs a Python callable from inside a library call. An exception it raises stops
    the call (the callback answers nonzero) and is raised again once the call returned."""

    def __init__(self):
        self.exception = None

    def guard(self, function, *args):
        try:
            return 1 if function(*args) else 0
        except BaseException as e:  # re-raised by reraise()
            self.exception = e
            return 1

    def reraise(self):
        if self.exception is not None:
            e, self.exception = self.exception, None
            raise e


class Session:
    """One FTP session of the library. Options given as keywords are set at once
    (see set()); the session is not connected until connect()."""

    def __init__(self, engine="socket", **options):
        if engine not in _ENGINES:
            raise ValueError("engine must be 'socket' or 'system', not %r" % (engine,))
        self._lib = _library()
        self._handle = self._lib.vt_ftp_new(_ENGINES[engine])
        if not self._handle:
            raise MemoryError("vt_ftp_new failed")
        self.engine = engine
        for name, value in options.items():
            self.set(name, value)

    # ---- plumbing ----

    def _h(self):
        if not self._handle:
            raise Error(E_USAGE, 0, "", "the session has been closed")
        return self._handle

    def _check(self, result, callback=None):
        if callback is not None:
            callback.reraise()
        if result != OK:
            raise Error(result, self.reply_code, self.reply, self.error)

    # ---- state ----

    @property
    def reply_code(self):
        """The code of the last reply, 0 before any."""
        return self._lib.vt_ftp_reply_code(self._h())

    @property
    def reply(self):
        """The last reply, all its lines."""
        return _decode(self._lib.vt_ftp_reply(self._h()))

    @property
    def error(self):
        """What the last call found wrong; "" after a success."""
        return _decode(self._lib.vt_ftp_error(self._h()))

    # ---- session ----

    def set(self, name, value):
        """Sets an option of the library (passive, ip, timeout, connect_timeout, proxy,
        trace, ...). Booleans become "yes"/"no", numbers their decimal text."""
        if value is True:
            value = "yes"
        elif value is False:
            value = "no"
        self._check(self._lib.vt_ftp_set(self._h(), _encode(name), _encode(value)))

    def connect(self, host, port=0, user=None, password=None):
        """Connects and logs in (anonymously without a user); port 0 is the default."""
        self._check(self._lib.vt_ftp_connect(self._h(), _encode(host), int(port),
                                             _encode(user), _encode(password)))

    def quit(self):
        """Says QUIT and closes the connection; the session can connect again."""
        self._check(self._lib.vt_ftp_quit(self._h()))

    def close(self):
        """Frees the handle (QUIT first when connected). Closing twice is harmless."""
        if self._handle:
            handle, self._handle = self._handle, None
            self._lib.vt_ftp_free(handle)

    def cancel(self):
        """Asks the call running on this session (on another thread) to stop."""
        if self._handle:
            self._lib.vt_ftp_cancel(self._handle)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def __del__(self):
        try:
            self.close()
        except Exception:
            pass

    # ---- listings ----

    def list(self, directory=""):
        """Lists a directory (MLSD when the server offers it, else a parsed LIST) and
        returns an iterator over its entries. The whole listing has arrived when this
        returns, so a failure raises here and not half-way through the loop."""
        entries = []
        guard = _Callback()

        def take(_user, raw):
            e = raw.contents
            entries.append(Entry(_decode(e.name), e.size,
                                 None if e.mtime == _INT64_MIN else e.mtime,
                                 e.type, e.mode, _decode(e.line)))
            return 0

        fn = _ENTRY_FN(lambda user, raw: guard.guard(take, user, raw))
        self._check(self._lib.vt_ftp_list(self._h(), _encode(directory), fn, None), guard)
        return iter(entries)

    def list_raw(self, directory=""):
        """The LIST text of a directory as bytes."""
        return self._collect(lambda fn: self._lib.vt_ftp_list_raw(
            self._h(), _encode(directory), fn, None))

    # ---- transfers ----

    def get(self, remote, local, resume=False, progress=None):
        """Downloads remote into the local file. Without resume the data goes to a
        temporary file that replaces local only when complete; with resume the local
        file is continued from its size. progress(done, total) is called as data
        arrives (total -1 when unknown); a true answer cancels."""
        self._transfer(self._lib.vt_ftp_get, _encode(remote), _encode(local),
                       _RESUME if resume else 0, progress)

    def get_bytes(self, remote, offset=0):
        """The remote file's bytes from offset on."""
        return self._collect(lambda fn: self._lib.vt_ftp_get_to(
            self._h(), _encode(remote), int(offset), fn, None))

    def put(self, local, remote, resume=False, append=False, progress=None):
        """Uploads the local file to remote; resume continues from the remote size,
        append adds to the remote file. progress(done, total) as for get()."""
        flags = (_RESUME if resume else 0) | (_APPEND if append else 0)
        self._transfer(self._lib.vt_ftp_put, _encode(local), _encode(remote), flags, progress)

    def _transfer(self, function, first, second, flags, progress):
        guard = _Callback()
        fn = _PROGRESS_FN() if progress is None else _PROGRESS_FN(
            lambda _user, done, total: guard.guard(progress, done, total))
        self._check(function(self._h(), first, second, flags, fn, None), guard)

    def _collect(self, call):
        chunks = []

        def take(_user, data, n):
            chunks.append(ctypes.string_at(data, n))
            return 0

        guard = _Callback()
        fn = _DATA_FN(lambda user, data, n: guard.guard(take, user, data, n))
        self._check(call(fn), guard)
        return b"".join(chunks)

    # ---- single commands ----

    def delete(self, path):
        self._check(self._lib.vt_ftp_delete(self._h(), _encode(path)))

    def mkdir(self, path):
        self._check(self._lib.vt_ftp_mkdir(self._h(), _encode(path)))

    def rmdir(self, path):
        self._check(self._lib.vt_ftp_rmdir(self._h(), _encode(path)))

    def rename(self, source, target):
        self._check(self._lib.vt_ftp_rename(self._h(), _encode(source), _encode(target)))

    def cwd(self, directory):
        self._check(self._lib.vt_ftp_cwd(self._h(), _encode(directory)))

    def pwd(self):
        """The working directory."""
        out = ctypes.c_char_p()
        self._check(self._lib.vt_ftp_pwd(self._h(), ctypes.byref(out)))
        return _decode(out.value)

    def size(self, path):
        """The remote file's size in bytes."""
        out = ctypes.c_uint64()
        self._check(self._lib.vt_ftp_size(self._h(), _encode(path), ctypes.byref(out)))
        return out.value

    def mtime(self, path):
        """The remote file's modification time, seconds since 1970-01-01 UTC."""
        out = ctypes.c_int64()
        self._check(self._lib.vt_ftp_mtime(self._h(), _encode(path), ctypes.byref(out)))
        return out.value

    def quote(self, command):
        """Sends one raw command; returns (reply code, reply text) whatever the code."""
        self._check(self._lib.vt_ftp_quote(self._h(), _encode(command)))
        return self.reply_code, self.reply
