"""The clients the benchmark compares, each as the command line for one piece of work.

Every function takes the server (address, port, user, password) and the work's
arguments and returns (argv, env): one process that does the whole piece of work in
one FTP session.
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def _vtftp(binary, backend, library_dir=None):
    def command(server, op, args):
        address, port, user, password = server
        base = [binary, "-q", "--backend", backend, "--no-proxy"]
        target = "%s@%s:%d" % (user, address, port) if port != 21 else "%s@%s" % (user, address)
        env = {"VTFTP_PASSWORD": password}
        if library_dir:
            env["LD_LIBRARY_PATH"] = library_dir
        if op == "get":
            return base + [target, "get", args[0], args[1]], env
        if op == "put":
            return base + [target, "put", args[0], args[1]], env
        if op == "put-many":
            local_dir, remote_dir = args
            script = "; ".join("put %s/%s %s/%s" % (local_dir, n, remote_dir, n)
                               for n in sorted(os.listdir(local_dir)))
            return base + [target, "-c", script], env
        if op == "get-many":
            remote_dir, local_dir, names = args
            script = "; ".join("get %s/%s %s/%s" % (remote_dir, n, local_dir, n) for n in names)
            return base + [target, "-c", script], env
        if op == "list":
            # The server's listing as it comes, like curl's and lftp's: "ls" alone would
            # also parse and sort the names.
            return base + [target, "ls", "-l", args[0]], env
        raise ValueError(op)
    return command


def _handle_client(binary, engine):
    """The session-handle interface (vt_ftp.h) through bench/handle_client."""
    def command(server, op, args):
        address, port, user, password = server
        base = [binary, engine, address, str(port), user, password]
        if op in ("get", "put", "list"):
            return base + [op] + list(args), {}
        if op == "put-many":
            local_dir, remote_dir = args
            return base + [op, local_dir, remote_dir] + sorted(os.listdir(local_dir)), {}
        if op in ("get-many", "parallel-get"):
            remote_dir, local_dir, names = args
            return base + [op, remote_dir, local_dir] + list(names), {}
        raise ValueError(op)
    return command


def _exports_client(binary, backend, library_dir=None):
    """The 17 exports (vt_ftplib.h) through bench/exports_client.c; port 21 only."""
    env = {"LD_LIBRARY_PATH": library_dir} if library_dir else {}

    def command(server, op, args):
        address, port, user, password = server
        if port != 21 or op == "parallel-get":
            raise ValueError(op)
        base = [binary, str(backend), address, user, password]
        if op in ("get", "put", "list"):
            return base + [op] + list(args), env
        if op == "put-many":
            local_dir, remote_dir = args
            return base + [op, local_dir, remote_dir] + sorted(os.listdir(local_dir)), env
        if op == "get-many":
            remote_dir, local_dir, names = args
            return base + [op, remote_dir, local_dir] + list(names), env
        raise ValueError(op)
    return command


def _curl(server, op, args):
    address, port, user, password = server
    url = "ftp://%s:%d/" % (address, port)
    base = ["curl", "-s", "-S", "--user", "%s:%s" % (user, password), "--ftp-pasv"]
    if op == "get":
        return base + ["-o", args[1], url + args[0]], {}
    if op == "put":
        return base + ["-T", args[0], url + args[1]], {}
    if op == "put-many":
        local_dir, remote_dir = args
        names = sorted(os.listdir(local_dir))
        # One curl process with one -T per file reuses the control connection.
        argv = list(base)
        for n in names:
            argv += ["-T", os.path.join(local_dir, n), url + remote_dir + "/" + n]
        return argv, {}
    if op == "get-many":
        remote_dir, local_dir, names = args
        argv = list(base)
        for n in names:
            argv += ["-o", os.path.join(local_dir, n), url + remote_dir + "/" + n]
        return argv, {}
    if op == "list":
        return base + ["-o", "/dev/null", url + args[0] + "/"], {}
    if op == "parallel-get":
        # One curl process per file, all at once: as many sessions as files.
        remote_dir, local_dir, names = args
        runs = " ".join("%s -o %s %s &" % (" ".join(base), os.path.join(local_dir, n),
                                             url + remote_dir + "/" + n) for n in names)
        return ["/bin/sh", "-c", runs + " wait"], {}
    raise ValueError(op)


def _lftp(server, op, args):
    address, port, user, password = server
    settings = ("set cmd:fail-exit yes; set net:max-retries 1; set ftp:passive-mode on; "
                "set xfer:clobber on; set ftp:sync-mode off; ")
    if op == "get":
        work = "get %s -o %s" % (args[0], args[1])
    elif op == "put":
        work = "put %s -o %s" % (args[0], args[1])
    elif op == "put-many":
        work = "lcd %s; cd %s; mput *" % (args[0], args[1])
    elif op == "get-many":
        work = "cd %s; lcd %s; mget *" % (args[0], args[1])
    elif op == "list":
        work = "ls %s > /dev/null" % args[0]
    else:
        raise ValueError(op)
    return ["lftp", "-u", "%s,%s" % (user, password), "-p", str(port),
            "-e", settings + work + "; quit", address], {}


def _ftplib(server, op, args):
    address, port, user, password = server
    script = os.path.join(HERE, "ftplib_client.py")
    if op == "parallel-get":
        raise ValueError(op)
    if op == "get-many":
        args = args[:2]
    return ["/usr/bin/python3", script, address, str(port), user, password, op] + list(args), {}


def _limit(binary):
    """The minimal C client: one big file each way, nothing else."""
    def command(server, op, args):
        address, port, user, password = server
        if op not in ("get", "put"):
            raise ValueError(op)
        return [binary, address, str(port), user, password, op, args[0], args[1]], {}
    return command


def clients(vtftp_binary, limit_binary=None, baseline=None, handle_binary=None,
            exports_binary=None):
    """The clients in the order of the tables: name and command builder. Builders raise
    ValueError for work they do not do. baseline, a build folder of another version
    (bin/vtftp, bin/exports_client, lib/), adds its vtftp's two backends and its
    exports client's."""
    limit = [("limit", _limit(limit_binary))] if limit_binary else []
    if baseline:
        vtftp = os.path.join(baseline, "bin", "vtftp")
        library = os.path.join(baseline, "lib")
        limit += [("baseline (system)", _vtftp(vtftp, "system", library)),
                  ("baseline (socket)", _vtftp(vtftp, "socket", library))]
        exports_client = os.path.join(baseline, "bin", "exports_client")
        if os.access(exports_client, os.X_OK):
            limit += [("baseline exports (system)", _exports_client(exports_client, 1, library)),
                      ("baseline exports (socket)", _exports_client(exports_client, 2, library))]
    handles = []
    if handle_binary:
        handles = [("vt_ftp (system)", _handle_client(handle_binary, "system")),
                   ("vt_ftp (socket)", _handle_client(handle_binary, "socket"))]
    exports = []
    if exports_binary:
        exports = [("exports (system)", _exports_client(exports_binary, 1)),
                   ("exports (socket)", _exports_client(exports_binary, 2))]
    return limit + [
        ("vtftp (system)", _vtftp(vtftp_binary, "system")),
        ("vtftp (socket)", _vtftp(vtftp_binary, "socket")),
    ] + handles + exports + [
        ("curl", _curl),
        ("lftp", _lftp),
        ("Python ftplib", _ftplib),
    ]


if __name__ == "__main__":
    sys.exit("clients.py is imported by bench/run")
