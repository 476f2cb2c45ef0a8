#!/usr/bin/env python3
"""Tests of the dovod command-line tool: its behaviour, and interoperability
with the openssl command-line tool (keys, signatures, ciphertexts, SM4
files). Usage: cli_test.py --dovod PATH --openssl PATH [unittest args]"""

import os
import re
import subprocess
import sys
import tempfile
import unittest

DOVOD = None
OPENSSL = None


def run(*args, input=None, check=True):
    """Runs a program; returns (status, stdout bytes, stderr text)."""
    p = subprocess.run(list(args), input=input, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if check and p.returncode != 0:
        raise AssertionError("%s failed (%d): %s" % (" ".join(map(str, args)), p.returncode,
                                                      p.stderr.decode(errors="replace")))
    return p.returncode, p.stdout, p.stderr.decode(errors="replace")


def dovod(*args, **kw):
    return run(DOVOD, *args, **kw)


def openssl(*args, **kw):
    return run(OPENSSL, *args, **kw)


class TempDirTest(unittest.TestCase):
    def setUp(self):
        self._dir = tempfile.TemporaryDirectory(prefix="dovod-cli-")
        self.dir = self._dir.name

    def tearDown(self):
        self._dir.cleanup()

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)
        return self.path(name)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def assertFails(self, args, status=None, message=None, input=None):
        """The command fails (non-zero, or the given status) with a message."""
        rc, out, err = dovod(*args, input=input, check=False)
        if status is None:
            self.assertNotEqual(rc, 0, "expected a failure: %s" % (args,))
        else:
            self.assertEqual(rc, status, "%s: %s" % (args, err))
        self.assertTrue(err.strip(), "no message on stderr for %s" % (args,))
        if message is not None:
            self.assertIn(message, err)
        return err


class BasicsTests(TempDirTest):
    COMMANDS = ["sm3", "rand", "selftest"]

    def test_help_and_version(self):
        rc, out, _ = dovod("--help")
        for c in self.COMMANDS:
            self.assertIn(c.encode(), out)
        rc, out, _ = dovod("--version")
        self.assertRegex(out.decode(), r"^dovod \d+\.\d+\.\d+\n$")
        for c in self.COMMANDS:
            rc, out, _ = dovod(*c.split(), "--help")
            self.assertTrue(out.startswith(b"usage: dovod " + c.encode()), c)

    def test_usage_errors(self):
        self.assertFails(["no-such-command"], status=2, message="unknown command")
        rc, _, err = dovod(check=False)
        self.assertEqual(rc, 2)
        self.assertIn("usage", err)
        for c in self.COMMANDS:
            self.assertFails(c.split() + ["--no-such-option"], status=2, message="unknown option")

    def test_selftest(self):
        rc, out, _ = dovod("selftest")
        lines = out.decode().splitlines()
        m = re.fullmatch(r"(\d+) passed, 0 failed", lines[-1])
        self.assertTrue(m, lines[-1])
        self.assertEqual(int(m.group(1)), len(lines) - 1)
        self.assertTrue(all(l.endswith(" ok") for l in lines[:-1]))


class Sm3Tests(TempDirTest):
    def openssl_sm3(self, path):
        _, out, _ = openssl("dgst", "-sm3", "-r", path)
        return out.split()[0].decode()

    def test_files_equal_openssl(self):
        # Around the 64-byte block and the 1 MiB read size of the tool.
        sizes = [0, 1, 55, 56, 63, 64, 65, 1 << 20, (1 << 20) + 1, 3 * (1 << 20) - 7]
        files = [self.write("f%d" % n, os.urandom(n)) for n in sizes]
        _, out, _ = dovod("sm3", *files)
        lines = out.decode().splitlines()
        self.assertEqual(len(lines), len(files))
        for line, f in zip(lines, files):
            self.assertEqual(line, "%s  %s" % (self.openssl_sm3(f), f))

    def test_stdin(self):
        data = os.urandom(1000)
        expect = self.openssl_sm3(self.write("d", data))
        self.assertEqual(dovod("sm3", input=data)[1].decode(), expect + "  -\n")
        self.assertEqual(dovod("sm3", "-", input=data)[1].decode(), expect + "  -\n")

    def test_unreadable_file_is_reported_and_others_still_hashed(self):
        good = self.write("good", b"abc")
        rc, out, err = dovod("sm3", self.path("missing"), good, self.dir, check=False)
        self.assertEqual(rc, 1)
        self.assertEqual(out.decode(),
                         "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0  %s\n" % good)
        self.assertIn("missing", err)
        self.assertIn(self.dir, err)

    def test_identity_needs_key(self):
        self.assertFails(["sm3", "--id", "alice"], status=2, message="--pubkey")


class RandTests(TempDirTest):
    def test_lengths_and_forms(self):
        for n in [0, 1, 31, 100000]:
            self.assertEqual(len(dovod("rand", str(n))[1]), n)
        out = dovod("rand", "--hex", "16")[1].decode()
        self.assertRegex(out, r"^[0-9a-f]{32}\n$")
        self.assertNotEqual(out, dovod("rand", "--hex", "16")[1].decode())
        dovod("rand", "-out", self.path("r"), "77")
        self.assertEqual(len(self.read("r")), 77)

    def test_bad_counts(self):
        for bad in ["x", "-1", "1e3", "99999999999999999999999"]:
            self.assertFails(["rand", "--", bad], status=2)
        self.assertFails(["rand"], status=2)


def main():
    global DOVOD, OPENSSL
    argv = sys.argv[1:]
    rest = []
    while argv:
        a = argv.pop(0)
        if a == "--dovod":
            DOVOD = os.path.abspath(argv.pop(0))
        elif a == "--openssl":
            OPENSSL = argv.pop(0)
        else:
            rest.append(a)
    if not DOVOD or not OPENSSL:
        sys.exit("usage: cli_test.py --dovod PATH --openssl PATH [tests]")
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
