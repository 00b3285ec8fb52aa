"""A real pyftpdlib server for the tests of this folder."""

import logging
import os
import shutil
import tempfile
import threading

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.ioloop import IOLoop
from pyftpdlib.servers import FTPServer

# pyftpdlib logs every session and every pass of its loop; only trouble is of interest.
logging.basicConfig(level=logging.WARNING)
logging.getLogger("pyftpdlib").setLevel(logging.WARNING)


class Server:
    """pyftpdlib on an address (127.0.0.1 by default) and a port of its choosing,
    served from a thread."""

    def __init__(self, address="127.0.0.1"):
        self.root = tempfile.mkdtemp(prefix="vt_py_root_")
        auth = DummyAuthorizer()
        auth.add_user("test", "secret", self.root, perm="elradfmwMT")

        class Handler(FTPHandler):
            pass

        Handler.authorizer = auth
        Handler.auth_failed_timeout = 0
        # A loop of its own: servers on the shared default loop would stop together.
        self.server = FTPServer((address, 0), Handler, ioloop=IOLoop())
        self.port = self.server.address[1]
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        # One pass of the server's loop at a time, so that stop() can end it from here.
        while not self.stopping.is_set():
            self.server.serve_forever(timeout=0.2, blocking=False)
        self.server.close_all()

    def path(self, name):
        return os.path.join(self.root, name)

    def stop(self):
        self.stopping.set()
        self.thread.join(30)
        shutil.rmtree(self.root, ignore_errors=True)
