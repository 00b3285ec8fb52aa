"""The example program examples/vt_ftp_fetch.c, as built, against a real pyftpdlib
server. VT_FTP_FETCH names the program."""

import os
import shutil
import subprocess
import tempfile
import unittest

from ftp_server import Server


class ExampleProgramTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.program = os.environ["VT_FTP_FETCH"]
        cls.srv = Server()

    @classmethod
    def tearDownClass(cls):
        cls.srv.stop()

    def setUp(self):
        self.local = tempfile.mkdtemp(prefix="vt_example_")

    def tearDown(self):
        shutil.rmtree(self.local, ignore_errors=True)

    def fetch(self, *args):
        return subprocess.run([self.program, *args], capture_output=True, text=True,
                              timeout=120)

    def test_fetches_a_file_and_reports_failures_by_result(self):
        payload = os.urandom(70000)
        with open(self.srv.path("file.bin"), "wb") as f:
            f.write(payload)
        port = str(self.srv.port)
        for engine in ("socket", "system"):
            with self.subTest(engine=engine):
                target = os.path.join(self.local, engine + ".bin")
                r = self.fetch("-e", engine, "-o", "passive=no", "127.0.0.1", port, "test",
                               "secret", "file.bin", target)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stdout, "%d bytes\n" % len(payload))
                with open(target, "rb") as f:
                    self.assertEqual(f.read(), payload)

                r = self.fetch("-e", engine, "127.0.0.1", port, "test", "secret", "missing",
                               target)
                self.assertEqual(r.returncode, 6, r.stderr)  # VT_FTP_E_REFUSED
                self.assertTrue(r.stderr.startswith("vt_ftp_fetch: "), r.stderr)
                with open(target, "rb") as f:
                    self.assertEqual(f.read(), payload, "a refused download keeps the file")

        r = self.fetch("-o", "passive=perhaps", "127.0.0.1", port, "-", "", "f", "f")
        self.assertEqual(r.returncode, 1, r.stderr)  # VT_FTP_E_USAGE
        self.assertIn("passive", r.stderr)


if __name__ == "__main__":
    unittest.main()
