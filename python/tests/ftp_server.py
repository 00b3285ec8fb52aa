"""A real pyftpdlib server for the tests of this folder, in a process of its own.

The server runs apart from the test so that it never waits for the test's Python (or
the library inside it), and without the test's LD_PRELOAD: a sanitizer runtime that the
library needs would otherwise be forced on the server too.
"""

import os
import shutil
import subprocess
import sys
import tempfile


class Server:
    """pyftpdlib on an address (127.0.0.1 by default) and a port of its choosing, with
    the user "test"/"secret" over a fresh root directory."""

    def __init__(self, address="127.0.0.1"):
        self.root = tempfile.mkdtemp(prefix="vt_py_root_")
        env = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "ASAN_OPTIONS")}
        self.process = subprocess.Popen(
            ["/usr/bin/python3", os.path.abspath(__file__), address, self.root],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env, text=True)
        line = self.process.stdout.readline()
        if not line.strip().isdigit():
            self.process.kill()
            self.process.wait()
            raise RuntimeError("pyftpdlib did not start on %s: %r" % (address, line))
        self.port = int(line)

    def path(self, name):
        return os.path.join(self.root, name)

    def stop(self):
        # Closing its input ends the server; a kill is the fallback.
        self.process.stdin.close()
        try:
            self.process.wait(30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.process.stdout.close()
        shutil.rmtree(self.root, ignore_errors=True)


def _serve(address, root):
    import logging
    import threading

    from pyftpdlib.authorizers import DummyAuthorizer
    from pyftpdlib.handlers import FTPHandler
    from pyftpdlib.servers import FTPServer

    logging.basicConfig(level=logging.WARNING)
    logging.getLogger("pyftpdlib").setLevel(logging.WARNING)
    auth = DummyAuthorizer()
    auth.add_user("test", "secret", root, perm="elradfmwMT")

    class Handler(FTPHandler):
        pass

    Handler.authorizer = auth
    Handler.auth_failed_timeout = 0  # a refused login is answered at once
    server = FTPServer((address, 0), Handler)
    server.max_cons = 256
    print(server.address[1], flush=True)
    # The parent closes our input to stop us.
    threading.Thread(target=lambda: (sys.stdin.read(), os._exit(0)), daemon=True).start()
    server.serve_forever()


if __name__ == "__main__":
    _serve(sys.argv[1], sys.argv[2])
