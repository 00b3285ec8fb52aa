"""The Python binding against a real pyftpdlib server on 127.0.0.1, on both engines.

Run with the library named by VT_FTPLIB_LIBRARY and this folder's parent on the path:
    VT_FTPLIB_LIBRARY=build/lib/libvt_ftplib.so.1 PYTHONPATH=python \\
        /usr/bin/python3 -m unittest discover -s python/tests
"""

import os
import shutil
import socket
import tempfile
import unittest

import vt_ftplib
from ftp_server import Server

ENGINES = ("socket", "system")


def has_ipv6_loopback():
    try:
        with socket.socket(socket.AF_INET6, socket.SOCK_STREAM) as probe:
            probe.bind(("::1", 0))
        return True
    except OSError:
        return False


class BindingTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.srv = Server()

    @classmethod
    def tearDownClass(cls):
        cls.srv.stop()

    def setUp(self):
        self.local = tempfile.mkdtemp(prefix="vt_py_local_")
        self.clean()

    def clean(self):
        """Empties the server's root, so each engine starts from the same place."""
        for name in os.listdir(self.srv.root):
            target = self.srv.path(name)
            if os.path.isdir(target):
                shutil.rmtree(target)
            else:
                os.remove(target)

    def tearDown(self):
        shutil.rmtree(self.local, ignore_errors=True)

    def session(self, engine, **options):
        s = vt_ftplib.Session(engine=engine, timeout=30, **options)
        s.connect("127.0.0.1", self.srv.port, "test", "secret")
        return s

    def test_every_operation_on_both_engines(self):
        payload = os.urandom(150000)
        for engine in ENGINES:
            self.clean()
            with self.subTest(engine=engine), self.session(engine) as s:
                self.assertEqual(s.pwd(), "/")
                s.mkdir("sub")
                s.cwd("sub")
                self.assertEqual(s.pwd(), "/sub")

                up = os.path.join(self.local, "up.bin")
                with open(up, "wb") as f:
                    f.write(payload)
                reports = []
                s.put(up, "data.bin", progress=lambda done, total: reports.append((done, total)))
                with open(self.srv.path("sub/data.bin"), "rb") as f:
                    self.assertEqual(f.read(), payload)
                self.assertTrue(reports)
                self.assertEqual(reports[-1], (len(payload), len(payload)))

                entries = {e.name: e for e in s.list("/sub")}
                self.assertEqual(set(entries), {"data.bin"})
                self.assertEqual(entries["data.bin"].size, len(payload))
                self.assertEqual(entries["data.bin"].type, vt_ftplib.FILE)
                self.assertIn("data.bin", entries["data.bin"].line)
                root_entries = {e.name: e for e in s.list("/")}
                self.assertTrue(root_entries["sub"].is_dir())

                self.assertEqual(s.size("data.bin"), len(payload))
                self.assertEqual(s.mtime("data.bin"),
                                 int(os.stat(self.srv.path("sub/data.bin")).st_mtime))

                down = os.path.join(self.local, "down.bin")
                s.get("data.bin", down)
                with open(down, "rb") as f:
                    self.assertEqual(f.read(), payload)
                self.assertEqual(s.get_bytes("data.bin", 100000), payload[100000:])

                s.rename("data.bin", "renamed.bin")
                self.assertTrue(os.path.exists(self.srv.path("sub/renamed.bin")))
                s.delete("renamed.bin")
                s.cwd("/")
                s.rmdir("sub")
                self.assertEqual(os.listdir(self.srv.root), [])

                code, reply = s.quote("NOOP")
                self.assertEqual(code, 200)
                self.assertTrue(reply.startswith("200"))
                s.quit()
                with self.assertRaises(vt_ftplib.Error) as caught:
                    s.pwd()
                self.assertEqual(caught.exception.result, vt_ftplib.E_USAGE)
                # The handle can connect again after quit.
                s.connect("127.0.0.1", self.srv.port, "test", "secret")
                self.assertEqual(s.pwd(), "/")

    def test_refusals_carry_result_reply_and_error_line(self):
        for engine in ENGINES:
            with self.subTest(engine=engine), self.session(engine) as s:
                keep = os.path.join(self.local, "keep.txt")
                with open(keep, "wb") as f:
                    f.write(b"precious")
                with self.assertRaises(vt_ftplib.Error) as caught:
                    s.get("missing.bin", keep)
                e = caught.exception
                self.assertEqual(e.result, vt_ftplib.E_REFUSED)
                self.assertEqual(e.reply_code, 550)
                self.assertTrue(e.reply.startswith("550"), e.reply)
                self.assertTrue(e.error)
                self.assertEqual(str(e), e.error)
                with open(keep, "rb") as f:
                    self.assertEqual(f.read(), b"precious", "a refused download keeps the file")
                # The session goes on after a refusal.
                self.assertEqual(s.pwd(), "/")

    def test_login_and_option_failures(self):
        for engine in ENGINES:
            with self.subTest(engine=engine):
                with vt_ftplib.Session(engine=engine) as s:
                    with self.assertRaises(vt_ftplib.Error) as caught:
                        s.connect("127.0.0.1", self.srv.port, "test", "wrong")
                    self.assertEqual(caught.exception.result, vt_ftplib.E_LOGIN)
                    self.assertEqual(caught.exception.reply_code, 530)
                with vt_ftplib.Session(engine=engine) as s:
                    with self.assertRaises(vt_ftplib.Error) as caught:
                        s.set("passive", "maybe")
                    self.assertEqual(caught.exception.result, vt_ftplib.E_USAGE)
                    self.assertIn("passive", caught.exception.error)
                    with self.assertRaises(vt_ftplib.Error) as caught:
                        s.connect("bad\r\nhost", self.srv.port)
                    self.assertEqual(caught.exception.result, vt_ftplib.E_USAGE)

    def test_callbacks_cancel_and_their_exceptions_come_through(self):
        payload = os.urandom(400000)
        with open(self.srv.path("big.bin"), "wb") as f:
            f.write(payload)
        for name in ("a", "b", "c"):
            open(self.srv.path(name), "wb").close()
        for engine in ENGINES:
            with self.subTest(engine=engine), self.session(engine) as s:
                target = os.path.join(self.local, engine + "-big.bin")
                with self.assertRaises(vt_ftplib.Error) as caught:
                    s.get("big.bin", target, progress=lambda done, total: done > 0)
                self.assertEqual(caught.exception.result, vt_ftplib.E_CANCELLED)
                self.assertFalse(os.path.exists(target), "a cancelled get leaves nothing")

                class Boom(Exception):
                    pass

                def explode(done, total):
                    raise Boom()

                with self.assertRaises(Boom):
                    s.get("big.bin", target, progress=explode)
                # A cancel is not latched: the next call works.
                s.get("big.bin", target)
                with open(target, "rb") as f:
                    self.assertEqual(f.read(), payload)
                self.assertEqual(sorted(e.name for e in s.list("/")),
                                 ["a", "b", "big.bin", "c"])

    def test_ipv6_on_both_engines_and_both_modes(self):
        if not has_ipv6_loopback():
            self.skipTest("this machine has no IPv6 loopback address ::1")
        six = Server("::1")
        try:
            payload = os.urandom(90000)
            with open(six.path("six.bin"), "wb") as f:
                f.write(payload)
            up = os.path.join(self.local, "up.bin")
            with open(up, "wb") as f:
                f.write(payload[::-1])
            for engine in ENGINES:
                for passive in ("yes", "no"):
                    with self.subTest(engine=engine, passive=passive), vt_ftplib.Session(
                            engine=engine, ip="6", passive=passive, timeout=30) as s:
                        s.connect("::1", six.port, "test", "secret")
                        self.assertIn("six.bin", [e.name for e in s.list("/")])
                        down = os.path.join(self.local, "six.bin")
                        s.get("six.bin", down)
                        with open(down, "rb") as f:
                            self.assertEqual(f.read(), payload)
                        s.put(up, "up.bin")
                        with open(six.path("up.bin"), "rb") as f:
                            self.assertEqual(f.read(), payload[::-1])
                        os.remove(six.path("up.bin"))
            with vt_ftplib.Session(engine="socket", ip="4") as s:
                with self.assertRaises(vt_ftplib.Error) as caught:
                    s.connect("::1", six.port, "test", "secret")
                self.assertNotEqual(caught.exception.result, vt_ftplib.OK)
        finally:
            six.stop()

    def test_strerror_and_a_closed_session(self):
        self.assertEqual(vt_ftplib.strerror(999), "unknown result")
        self.assertNotEqual(vt_ftplib.strerror(vt_ftplib.E_TIMEOUT), "unknown result")
        s = vt_ftplib.Session(engine="socket")
        self.assertEqual((s.reply_code, s.reply, s.error), (0, "", ""))
        s.close()
        s.close()
        with self.assertRaises(vt_ftplib.Error):
            s.pwd()
        with self.assertRaises(ValueError):
            vt_ftplib.Session(engine="carrier-pigeon")


if __name__ == "__main__":
    unittest.main()
