#!/usr/bin/env python3
"""Tests of the dovod command-line tool: its behaviour, and interoperability
with the openssl command-line tool (keys, signatures, ciphertexts, SM4
files). Usage: cli_test.py --dovod PATH --openssl PATH [unittest args]"""

import base64
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import clitest  # noqa: E402
from clitest import run  # noqa: E402

DOVOD = None
OPENSSL = None
BUILD_DIR = None
SOURCE_DIR = None
SANITIZE = ""  # the sanitizers of the build, which its users must link too
# DOVOD_CLI_QUICK=1 (for slow runs, under Valgrind, where each start of the
# tool costs about a second): the larger tables shrink so that each command,
# option and form still runs at least once, but not in every combination
# with every size (the plain and sanitizer runs take them all).
QUICK = os.environ.get("DOVOD_CLI_QUICK") == "1"


def quick(full, few):
    """The cases to run: all of full, or only few in a quick run."""
    return few if QUICK else full


def dovod(*args, **kw):
    return run(DOVOD, *args, **kw)


def openssl(*args, **kw):
    return run(OPENSSL, *args, **kw)


class TempDirTest(clitest.TempDirTest):
    PREFIX = "dovod-cli-"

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
    COMMANDS = ["sm3", "sm4", "sm2", "sm2 keygen", "sm2 pubkey", "sm2 sign", "sm2 verify", "sm2 encrypt",
                "sm2 decrypt", "rand", "selftest", "speed"]  # grows with the tool

    def test_help_and_version(self):
        rc, out, _ = dovod("--help")
        for c in self.COMMANDS:
            self.assertIn(c.split()[0].encode(), out)
        self.assertIn(b"--version", out)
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
            if c != "sm2":
                self.assertFails(c.split() + ["--no-such-option"], status=2, message="unknown option")
        self.assertFails(["sm2", "sing"], status=2, message="unknown operation")
        # A usage error points to the help of the command, or of the
        # operation where there is one.
        for args, topic in [(["sm4", "enc", "-mode", "ctr"], "sm4"), (["sm2", "sign"], "sm2 sign"),
                            (["sm2", "encrypt", "--layout", "c3c2c1", "-pubkey", "x"], "sm2 encrypt"),
                            (["sm2"], "sm2"), (["rand"], "rand")]:
            with self.subTest(args=args):
                err = self.assertFails(args, status=2)
                self.assertTrue(err.rstrip().endswith("See 'dovod %s --help'." % topic), err)

    def test_speed_reports_every_figure(self):
        # A tiny duration: this checks what is measured and printed, not
        # how fast anything is.
        _, out, _ = dovod("speed", "--seconds", "0.01", "--rounds", "2", "--compare", "--bytes", "16,48", "sm3",
                          "sm4-ofb", "sm2-verify", "sm2-encrypt", "sm2-decrypt")
        lines = out.decode().splitlines()
        self.assertRegex(lines[0], r"^dovod \d+\.\d+\.\d+; ")
        self.assertRegex(lines[1], r"^cores: sm4 [a-z0-9-]+, sm3 [a-z0-9-]+, sm2p256 [a-z0-9-]+ "
                                   r"\(every feature of this CPU\)$")
        rows = {}
        current = None
        for line in lines[1:]:
            m = re.fullmatch(r"(\S.*?|  openssl|  ratio)\s+((?:\s*[0-9.]+k?)+)", line)
            if not m:
                continue
            name = m.group(1).strip()
            if name in ("openssl", "ratio"):
                name = current + " " + name
            else:
                current = name
            rows[name] = [float(v.rstrip("k")) for v in m.group(2).split()]
        for name in ["sm3", "sm4-ofb enc", "sm4-ofb dec"]:
            for suffix in ["", " openssl", " ratio"]:
                self.assertEqual(len(rows[name + suffix]), 2, name + suffix)
                self.assertTrue(all(v > 0 for v in rows[name + suffix]), rows[name + suffix])
        for name in ["sm2 verify", "sm2 encrypt 32 B", "sm2 encrypt 1 MiB", "sm2 decrypt 32 B"]:
            ops, us, ossl_ops, ossl_us, ratio = rows[name]
            # Rates and times are printed to 0.1 (a rate of a few per second
            # for 1 MiB on a slow machine or under Valgrind: its rounding
            # alone moves the product by 0.05 / ops), the ratio to 0.01.
            self.assertAlmostEqual(ops * us, 1e6, delta=1e6 * (0.001 + 0.05 / ops + 0.05 / us))
            self.assertAlmostEqual(ratio, ops / ossl_ops, delta=0.01 + ratio * (0.01 + 0.05 / ops + 0.05 / ossl_ops))
        self.assertNotIn("sm4-cbc enc", rows)
        self.assertNotIn("sm2 sign", rows)
        for args in (["nope"], ["--bytes", "15"], ["--seconds", "x"], ["--rounds", "0"]):
            self.assertFails(["speed", *args], status=2)

    def test_speed_on_the_cores_of_a_smaller_feature_set(self):
        # Where the kernel lists the features of a set (Linux's names), the
        # library runs that set's cores and the tool names them; a set the
        # CPU lacks is refused, and so is a name no set has.
        flags = set()
        if os.path.exists("/proc/cpuinfo"):
            with open("/proc/cpuinfo") as f:
                flags = next((set(l.split(":", 1)[1].split()) for l in f if l.startswith("flags")), set())
        sets = [("portable", [], "sm4 portable, sm3 portable, sm2p256 portable"),
                ("aesni-sse", ["ssse3", "sse4_1", "aes"], "sm4 aesni-sse, sm3 ssse3, sm2p256 portable"),
                ("aesni", ["ssse3", "sse4_1", "aes", "avx"], "sm4 aesni, sm3 ssse3, sm2p256 portable"),
                ("vaes", ["ssse3", "sse4_1", "aes", "avx", "avx2", "bmi1", "bmi2", "adx", "vaes"],
                 "sm4 vaes, sm3 avx2, sm2p256 adx")]
        for name, needs, cores in sets:
            with self.subTest(set=name):
                if all(f in flags for f in needs):
                    _, out, _ = dovod("speed", "--cpu", name, "--seconds", "0.01", "--rounds", "1", "--bytes",
                                      "16", "sm3", "sm4-cbc", "sm2-sign")
                    lines = out.decode().splitlines()
                    self.assertEqual(lines[1], "cores: %s (the %s set)" % (cores, name))
                    for row in ["sm3 ", "sm4-cbc enc ", "sm4-cbc dec ", "sm2 sign "]:
                        self.assertTrue(any(l.startswith(row) for l in lines), row)
                elif flags:
                    self.assertFails(["speed", "--cpu", name], status=1, message="does not have the %s set" % name)
        self.assertFails(["speed", "--cpu", "nope"], status=2, message="unknown feature set 'nope'")

    def test_selftest(self):
        rc, out, _ = dovod("selftest")
        lines = out.decode().splitlines()
        m = re.fullmatch(r"(\d+) passed, 0 failed", lines[-1])
        self.assertTrue(m, lines[-1])
        self.assertEqual(int(m.group(1)), len(lines) - 1)
        self.assertTrue(all(l.endswith(" ok") for l in lines[:-1]))


class OutputTests(TempDirTest):
    """-out: regular files are replaced atomically (through symbolic links,
    keeping mode and owner), hard-linked ones rewritten in place once the
    output is complete; devices and FIFOs are written, never replaced."""

    def leftovers(self):
        return [n for n in os.listdir(self.dir) if n.startswith(".")]

    def test_targets_keep_their_kind(self):
        target = self.write("target", b"old")
        os.chmod(target, 0o640)
        os.symlink("target", self.path("link"))
        os.symlink(self.path("link"), self.path("link2"))  # a chain, absolute
        os.link(target, self.path("hard"))
        for name in ["link", "link2", "hard", "target"]:
            with self.subTest(name=name):
                before = os.stat(target)
                _, data, _ = dovod("rand", "-out", self.path(name), "40")
                self.assertEqual(self.read("target"), self.read("hard"))
                self.assertEqual(len(self.read("target")), 40)
                self.assertTrue(os.path.islink(self.path("link")) and os.path.islink(self.path("link2")))
                after = os.stat(target)
                self.assertEqual(stat.S_IMODE(after.st_mode), 0o640)
                self.assertEqual(after.st_nlink, 2)  # written in place: both names share the new contents
                self.assertEqual(after.st_ino, before.st_ino)
                self.assertEqual(self.leftovers(), [])
        # A dangling link creates the file it names.
        os.symlink("fresh", self.path("dangling"))
        dovod("rand", "-out", self.path("dangling"), "5")
        self.assertTrue(os.path.islink(self.path("dangling")))
        self.assertEqual(len(self.read("fresh")), 5)

    def test_single_regular_file_is_replaced_keeping_mode_and_owner(self):
        target = self.write("t", b"old")
        os.chmod(target, 0o751)
        ino = os.stat(target).st_ino
        owner = (os.getuid(), os.getgid())
        if os.geteuid() == 0:
            owner = (12345, 23456)
            os.chown(target, *owner)
        dovod("rand", "-out", target, "9")
        st = os.stat(target)
        self.assertNotEqual(st.st_ino, ino)  # a new file took the name
        self.assertEqual((stat.S_IMODE(st.st_mode), st.st_uid, st.st_gid), (0o751,) + owner)
        # A private key into an existing file keeps only the owner's bits.
        os.chmod(target, 0o644)
        dovod("sm2", "keygen", "-out", target)
        self.assertEqual(stat.S_IMODE(os.stat(target).st_mode), 0o600)

    @unittest.skipUnless(os.geteuid() == 0 and shutil.which("setpriv"), "needs root and setpriv to run as another user")
    def test_files_a_new_file_could_not_replace_are_written_in_place(self):
        # As an unprivileged user: a file it may write but not own (a new
        # file would change the owner), and one in a folder it may not
        # write (no temporary file beside it).
        as_nobody = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", DOVOD]
        if subprocess.run(as_nobody + ["--version"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode:
            self.skipTest("user 65534 cannot run the tool in this build folder")
        os.chmod(self.dir, 0o755)
        shared = self.path("shared")
        os.mkdir(shared)
        os.chmod(shared, 0o1777)
        targets = [os.path.join(shared, "owned-by-root"), self.path("in-closed-folder")]
        for target in targets:
            with open(target, "wb") as f:
                f.write(b"old")
            os.chmod(target, 0o666)
            ino = os.stat(target).st_ino
            with self.subTest(target=os.path.basename(target)):
                p = subprocess.run(as_nobody + ["rand", "-out", target, "33"], stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, env=dict(os.environ, TMPDIR=shared))
                self.assertEqual(p.returncode, 0, p.stderr.decode())
                st = os.stat(target)
                self.assertEqual((st.st_ino, st.st_uid, st.st_size, stat.S_IMODE(st.st_mode)), (ino, 0, 33, 0o666))
                self.assertEqual([n for n in os.listdir(shared) if n.startswith(".")], [])

    def test_failure_leaves_every_kind_of_target_alone(self):
        # A fixed message: under the wrong key below its last block decrypts
        # to a bad pad (with a random one, 1 run in about 256 found a valid
        # pad there and decrypted).
        src = self.write("m", bytes(range(100)))
        dovod("sm4", "enc", "-K", SM4_KEY, "-iv", SM4_IV, "-in", src, "-out", self.path("c"))
        target = self.write("target", b"previous contents")
        os.symlink("target", self.path("link"))
        os.link(target, self.path("hard"))
        for name in ["target", "link", "hard"]:
            with self.subTest(name=name):
                self.assertFails(["sm4", "dec", "-K", "00" * 16, "-iv", SM4_IV, "-in", self.path("c"), "-out",
                                  self.path(name)], status=1, message="padding")
                self.assertEqual(self.read("target"), b"previous contents")
                self.assertEqual(os.stat(target).st_nlink, 2)
                self.assertEqual(self.leftovers(), [])

    def test_devices_and_fifos_are_written_not_replaced(self):
        # As root, a private null device in the test's folder, so that a
        # tool that wrongly renamed over its target could not replace the
        # system's /dev/null; other users cannot replace /dev/null anyway.
        null = "/dev/null"
        if os.geteuid() == 0:
            null = self.path("null")
            try:
                os.mknod(null, 0o666 | stat.S_IFCHR, os.makedev(1, 3))
            except PermissionError:
                null = None  # no device nodes here (a container without CAP_MKNOD)
        if null is not None:
            dovod("rand", "-out", null, "100")
            self.assertTrue(stat.S_ISCHR(os.stat(null).st_mode))
        fifo = self.path("fifo")
        os.mkfifo(fifo)
        reader = subprocess.Popen(["cat", fifo], stdout=subprocess.PIPE)
        msg = self.random_bytes(1000)
        dovod("sm4", "enc", "-mode", "ofb", "-K", SM4_KEY, "-iv", SM4_IV, "-out", fifo, input=msg)
        ct = reader.communicate(timeout=30)[0]
        self.assertEqual(len(ct), 1000)
        self.assertTrue(stat.S_ISFIFO(os.stat(fifo).st_mode))
        self.assertEqual(self.leftovers(), [])
        self.assertFails(["rand", "-out", self.dir, "4"], status=1, message="folder")

    def test_two_outputs_naming_one_file_are_refused(self):
        os.mkdir(self.path("sub"))
        self.write("existing", b"keep me")
        os.symlink("existing", self.path("link"))
        os.link(self.path("existing"), self.path("hard"))
        cwd = os.getcwd()
        os.chdir(self.dir)
        try:
            for a, b in [("k", "k"), ("k", "./k"), ("k", os.path.join(self.dir, "k")), ("k", "sub/../k"),
                         ("existing", "link"), ("existing", "hard"), ("link", "hard")]:
                with self.subTest(a=a, b=b):
                    self.assertFails(["sm2", "keygen", "-out", a, "-pubout", b], status=2, message="same file")
                    self.assertFalse(os.path.exists("k"))
                    self.assertEqual(self.read("existing"), b"keep me")
                    self.assertEqual(self.leftovers(), [])
            # Different files, and standard output twice, are fine.
            dovod("sm2", "keygen", "-out", "k", "-pubout", "sub/k")
            _, both, _ = dovod("sm2", "keygen", "-out", "-", "-pubout", "-")
            self.assertIn(b"PRIVATE KEY", both)
            self.assertIn(b"PUBLIC KEY", both)
        finally:
            os.chdir(cwd)


class Sm3Tests(TempDirTest):
    def openssl_sm3(self, path):
        _, out, _ = openssl("dgst", "-sm3", "-r", path)
        return out.split()[0].decode()

    def test_files_equal_openssl(self):
        # Around the 64-byte block and the 1 MiB read size of the tool.
        sizes = [0, 1, 55, 56, 63, 64, 65, 1 << 20, (1 << 20) + 1, 3 * (1 << 20) - 7]
        files = [self.write("f%d" % n, self.random_bytes(n)) for n in sizes]
        _, out, _ = dovod("sm3", *files)
        lines = out.decode().splitlines()
        self.assertEqual(len(lines), len(files))
        for line, f in zip(lines, files):
            self.assertEqual(line, "%s  %s" % (self.openssl_sm3(f), f))

    def test_stdin(self):
        data = self.random_bytes(1000)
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
        self.assertFails(["sm3", "--id-hex", "00", "f"], status=2, message="--pubkey")

    def test_full_stdout_names_the_reason(self):
        f = self.write("f", b"abc")
        with open("/dev/full", "wb") as full:
            for args in (["sm3", f], ["rand", "--hex", "16"], ["sm4", "enc", "-K", SM4_KEY, "-iv", SM4_IV, f]):
                with self.subTest(args=args):
                    p = subprocess.run([DOVOD] + args, stdout=full, stderr=subprocess.PIPE)
                    self.assertEqual(p.returncode, 1)
                    self.assertIn("cannot write to stdout: No space left on device", p.stderr.decode())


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



SM4_KEY = "0123456789abcdeffedcba9876543210"
SM4_IV = "00112233445566778899aabbccddeeff"


def pkcs7(data):
    n = 16 - len(data) % 16
    return data + bytes([n]) * n


class Sm4Tests(TempDirTest):
    MODES = ["ecb", "cbc", "cfb", "ofb"]

    def dovod_sm4(self, op, mode, pad, src, dst, key=SM4_KEY, check=True):
        args = ["sm4", op, "-mode", mode, "-K", key, "-in", src, "-out", dst, "--pad" if pad else "--nopad"]
        if mode != "ecb":
            args += ["-iv", SM4_IV]
        return dovod(*args, check=check)

    def openssl_enc(self, op, mode, pad, src, dst):
        args = ["enc", "-sm4-" + mode, "-d" if op == "dec" else "-e", "-K", SM4_KEY, "-in", src, "-out", dst]
        if mode != "ecb":
            args += ["-iv", SM4_IV]
        if not pad:
            args.append("-nopad")
        return openssl(*args)

    def test_interop_with_openssl_every_mode(self):
        # openssl enc pads ECB and CBC only; CFB and OFB are stream modes
        # there. dovod pads in every mode when asked: openssl then sees the
        # pad bytes as part of the plaintext.
        # Quick: a whole block and a partial one (the 3 MiB stream of the
        # next test crosses the tool's 1 MiB pieces).
        sizes = quick([0, 1, 15, 16, 17, 1000, (1 << 20) + 5], [16, 17])
        for mode in self.MODES:
            for pad in (True, False):
                for n in sizes:
                    if not pad and mode in ("ecb", "cbc") and n % 16:
                        continue
                    with self.subTest(mode=mode, pad=pad, n=n):
                        msg = self.random_bytes(n)
                        src = self.write("m", msg)
                        # dovod -> openssl
                        self.dovod_sm4("enc", mode, pad, src, self.path("c1"))
                        openssl_pad = pad and mode in ("ecb", "cbc")
                        self.openssl_enc("dec", mode, openssl_pad, self.path("c1"), self.path("p1"))
                        expect = pkcs7(msg) if pad and not openssl_pad else msg
                        self.assertEqual(self.read("p1"), expect)
                        # openssl -> dovod
                        self.openssl_enc("enc", mode, openssl_pad, src, self.path("c2"))
                        if pad and not openssl_pad:
                            continue  # openssl writes no padding in this mode
                        self.assertEqual(self.read("c2"), self.read("c1"))
                        self.dovod_sm4("dec", mode, pad, self.path("c2"), self.path("p2"))
                        self.assertEqual(self.read("p2"), msg)

    def test_defaults_match_openssl_and_streams(self):
        # Default mode cbc with padding; stdin to stdout; several MiB so the
        # tool works through many pieces.
        msg = self.random_bytes(3 * (1 << 20) + 7)
        _, ct, _ = dovod("sm4", "enc", "-K", SM4_KEY, "-iv", SM4_IV, input=msg)
        src = self.write("m", msg)
        _, expect, _ = openssl("enc", "-sm4-cbc", "-K", SM4_KEY, "-iv", SM4_IV, "-in", src)
        self.assertEqual(ct, expect)
        _, back, _ = dovod("sm4", "dec", "-K", SM4_KEY, "-iv", SM4_IV, "-", input=ct)
        self.assertEqual(back, msg)
        # CFB defaults to no padding, like openssl, and takes any length.
        _, ct, _ = dovod("sm4", "enc", "-mode", "cfb", "-K", SM4_KEY, "-iv", SM4_IV, src)
        _, expect, _ = openssl("enc", "-sm4-cfb", "-K", SM4_KEY, "-iv", SM4_IV, "-in", src)
        self.assertEqual(ct, expect)
        # The key may come from a file instead of the command line.
        keyfile = self.write("key", (SM4_KEY + "\n").encode())
        _, ct2, _ = dovod("sm4", "enc", "-mode", "cfb", "--key-file", keyfile, "-iv", SM4_IV, src)
        self.assertEqual(ct2, ct)

    def test_failures_leave_no_output(self):
        msg = bytes(range(100))  # fixed, so that the wrong key below gives a bad pad every time
        src = self.write("m", msg)
        self.dovod_sm4("enc", "cbc", True, src, self.path("c"))
        # The wrong key gives bad padding: the existing output file is kept as
        # it was and no temporary file is left behind.
        self.write("out", b"previous contents")
        rc, _, err = self.dovod_sm4("dec", "cbc", True, self.path("c"), self.path("out"),
                                    key="00" * 16, check=False)
        self.assertEqual(rc, 1)
        self.assertIn("padding", err)
        self.assertEqual(self.read("out"), b"previous contents")
        rc, _, err = self.dovod_sm4("dec", "cbc", True, self.path("c"), self.path("new"), key="00" * 16,
                                    check=False)
        self.assertEqual(rc, 1)
        self.assertEqual(sorted(os.listdir(self.dir)), ["c", "m", "out"])
        # Truncated ciphertext; unpadded input that is not whole blocks.
        truncated = self.write("t", self.read("c")[:-3])
        self.assertFails(["sm4", "dec", "-K", SM4_KEY, "-iv", SM4_IV, "-in", truncated, "-out", self.path("x")],
                         status=1, message="multiple of 16")
        self.assertFails(["sm4", "enc", "-mode", "ecb", "--nopad", "-K", SM4_KEY, "-in", src, "-out",
                          self.path("x")], status=1, message="multiple of 16")
        self.assertFails(["sm4", "dec", "-K", SM4_KEY, "-iv", SM4_IV], status=1, input=b"", message="empty")
        self.assertFalse(os.path.exists(self.path("x")))

    def test_usage_errors(self):
        cases = [
            (["sm4"], "enc or dec"),
            (["sm4", "mix", "-K", SM4_KEY, "-iv", SM4_IV], "unknown operation"),
            (["sm4", "enc", "-mode", "ctr", "-K", SM4_KEY, "-iv", SM4_IV], "unknown mode"),
            (["sm4", "enc", "-K", SM4_KEY[:-1], "-iv", SM4_IV], "32 hex digits"),
            (["sm4", "enc", "-K", "zz" * 16, "-iv", SM4_IV], "32 hex digits"),
            (["sm4", "enc", "-K", SM4_KEY + "00", "-iv", SM4_IV], "32 hex digits"),
            (["sm4", "enc", "-K", SM4_KEY], "needs an IV"),
            (["sm4", "enc", "-iv", SM4_IV], "key"),
            (["sm4", "enc", "-K", SM4_KEY, "--key-file", "k", "-iv", SM4_IV], "both -K and --key-file"),
            (["sm4", "enc", "-K", SM4_KEY, "-iv", SM4_IV, "--hex", "-a"], "--hex"),
            (["sm4", "enc", "-K", SM4_KEY, "-iv", SM4_IV, "--pad", "--nopad"], "--pad"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                self.assertFails(args, status=2, message=message, input=b"x")
        self.assertFails(["sm4", "enc", "-K", SM4_KEY, "-iv", SM4_IV, self.path("missing")], status=1,
                         message="cannot open")

    def test_text_forms_match_openssl(self):
        # Sizes around the 48 bytes of one 64-character base64 line, and
        # the tool's 1 MiB pieces (groups of 3 bytes straddle them).
        sizes = [0, 1, 31, 32, 47, 48, 49, 1000, (1 << 20) + 1]
        for n, modes in quick([(n, ["cbc", "cfb"]) for n in sizes], [(0, ["cbc"]), (49, ["cfb"])]):
            with self.subTest(n=n):
                msg = self.random_bytes(n)
                src = self.write("m", msg)
                for mode in modes:
                    _, b64, _ = dovod("sm4", "enc", "-mode", mode, "-K", SM4_KEY, "-iv", SM4_IV, "-a", src)
                    _, expect, _ = openssl("enc", "-sm4-" + mode, "-a", "-K", SM4_KEY, "-iv", SM4_IV, "-in", src)
                    self.assertEqual(b64, expect)
                    _, back, _ = dovod("sm4", "dec", "-mode", mode, "-K", SM4_KEY, "-iv", SM4_IV, "--base64",
                                       input=expect)
                    self.assertEqual(back, msg)
                    _, hx, _ = dovod("sm4", "enc", "-mode", mode, "-K", SM4_KEY, "-iv", SM4_IV, "--hex", src)
                    self.assertEqual(hx, (base64.b64decode(expect).hex() + "\n").encode() if expect else b"")
                    # Hex is read in any case and across line breaks.
                    upper = hx.upper()
                    folded = b"\n".join(upper[i:i + 50] for i in range(0, len(upper), 50))
                    _, back, _ = dovod("sm4", "dec", "-mode", mode, "-K", SM4_KEY, "-iv", SM4_IV, "--hex",
                                       input=folded)
                    self.assertEqual(back, msg)

    def test_bad_text_input_is_refused(self):
        _, good, _ = dovod("sm4", "enc", "-K", SM4_KEY, "-iv", SM4_IV, "-a", input=b"x" * 40)
        cases = [("--base64", b"*" + good, "not base64"),
                 ("--base64", good[:40] + b"\x00" + good[40:], "not base64"),
                 ("--base64", b"QUJDR\n", "middle of a group"),
                 ("--base64", b"QUJDRA==QUJD\n", "after the '=' padding"),
                 ("--base64", b"Q===\n", "'=' too early"),
                 ("--hex", b"0011g2", "not hex"),
                 ("--hex", b"00" * 16 + b"0", "odd number")]
        for form, data, message in cases:
            with self.subTest(form=form, data=data[:20]):
                self.assertFails(["sm4", "dec", "-K", SM4_KEY, "-iv", SM4_IV, form, "-in", self.write("c", data),
                                  "-out", self.path("out")], status=1, message=message)
                self.assertFalse(os.path.exists(self.path("out")))

    def test_openssl_habits(self):
        src = self.write("m", self.random_bytes(100))
        _, expect, _ = dovod("sm4", "enc", "-mode", "cbc", "-K", SM4_KEY, "-iv", SM4_IV, src)
        # Mode names in any case; hex keys and IVs with 0x.
        for mode in ["CBC", "Cbc"]:
            self.assertEqual(dovod("sm4", "enc", "-mode", mode, "-K", "0x" + SM4_KEY, "-iv", "0X" + SM4_IV, src)[1],
                             expect)
        # ECB ignores an IV with a warning, as openssl enc does.
        _, plain_ecb, _ = dovod("sm4", "enc", "-mode", "ecb", "-K", SM4_KEY, src)
        rc, out, err = dovod("sm4", "enc", "-mode", "ECB", "-K", SM4_KEY, "-iv", SM4_IV, src)
        self.assertEqual(out, plain_ecb)
        self.assertIn("warning", err)
        _, expect, _ = openssl("enc", "-sm4-ecb", "-K", SM4_KEY, "-in", src)
        self.assertEqual(out, expect)


# GB/T 32918.5 curve parameters, for an independent computation of Z.
SM2_A = "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFC"
SM2_B = "28E9FA9E9D9F5E344D5A9E4BCF6509A7F39789F515AB8F92DDBCBD414D940E93"
SM2_GX = "32C4AE2C1F1981195F9904466A39C9948FE30BBFF2660BE1715A4589334C74C7"
SM2_GY = "BC3736A2F4F6779C59BDCEE36B692153D0A9877CC62A474002DF32E52139F0A0"
DEFAULT_ID = "1234567812345678"


# Affine arithmetic on the curve, for ciphertexts the tool refuses to make:
# plain integers, public values only.
SM2_P = int(SM2_A, 16) + 3
SM2_G = (int(SM2_GX, 16), int(SM2_GY, 16))


def sm2_add(a, b):
    """a + b on the curve (neither the point at infinity, a != -b)."""
    if a == b:
        slope = (3 * a[0] * a[0] + int(SM2_A, 16)) * pow(2 * a[1], -1, SM2_P)
    else:
        slope = (b[1] - a[1]) * pow(b[0] - a[0], -1, SM2_P)
    x = (slope * slope - a[0] - b[0]) % SM2_P
    return x, (slope * (a[0] - x) - a[1]) % SM2_P


def sm2_mul(k, point):
    result = None
    for bit in bin(k)[2:]:
        result = result and sm2_add(result, result)
        if bit == "1":
            result = sm2_add(result, point) if result else point
    return result


def be32(v):
    return v.to_bytes(32, "big")


class Sm2Base(TempDirTest):
    def openssl_key(self, name="o"):
        """A key pair made by openssl: private PEM, public PEM."""
        k, p = self.path(name + ".key"), self.path(name + ".pub")
        openssl("genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:SM2", "-out", k)
        openssl("pkey", "-in", k, "-pubout", "-out", p)
        return k, p

    def dovod_key(self, name="d", form=None):
        k, p = self.path(name + ".key"), self.path(name + ".pub")
        dovod("sm2", "keygen", "-out", k, "-pubout", p, *([form] if form else []))
        return k, p

    def public_hex(self, pub_pem):
        _, der, _ = openssl("pkey", "-pubin", "-in", pub_pem, "-outform", "DER")
        return der[-65:].hex()

    def openssl_verify(self, pub, msg_path, sig_path, ident=DEFAULT_ID):
        rc, out, _ = openssl("pkeyutl", "-verify", "-rawin", "-digest", "sm3", "-pkeyopt", "distid:" + ident,
                             "-pubin", "-inkey", pub, "-in", msg_path, "-sigfile", sig_path, check=False)
        return rc == 0 and b"Verified Successfully" in out

    def sm3(self, data):
        return bytes.fromhex(openssl("dgst", "-sm3", "-r", self.write("sm3-in", data))[1].split()[0].decode())


class Sm2KeyTests(Sm2Base):
    def test_dovod_keys_read_by_openssl(self):
        k, p = self.dovod_key()
        self.assertEqual(os.stat(k).st_mode & 0o777, 0o600)
        self.assertTrue(self.read("d.key").startswith(b"-----BEGIN PRIVATE KEY-----\n"))
        _, text, _ = openssl("pkey", "-in", k, "-text", "-noout")
        self.assertIn(b"SM2", text)
        # openssl derives the same public key from the private key file.
        _, pub, _ = openssl("pkey", "-in", k, "-pubout")
        self.assertEqual(pub, self.read("d.pub"))
        openssl("pkey", "-pubin", "-in", p, "-noout")
        # DER forms.
        kd, pd = self.dovod_key("der", "--der")
        _, pub_der, _ = openssl("pkey", "-inform", "DER", "-in", kd, "-pubout", "-outform", "DER")
        self.assertEqual(pub_der, self.read("der.pub"))
        self.assertEqual(len(pub_der), 91)

    def test_openssl_keys_read_by_dovod(self):
        k, p = self.openssl_key()
        # The public key of the private key file, and of the public key
        # file, comes out as openssl writes it, in each form.
        for src in (k, p):
            self.assertEqual(dovod("sm2", "pubkey", src)[1], self.read("o.pub"))
        _, der, _ = openssl("pkey", "-in", k, "-pubout", "-outform", "DER")
        self.assertEqual(dovod("sm2", "pubkey", "--der", k)[1], der)
        self.assertEqual(dovod("sm2", "pubkey", "--hex", p)[1].decode(), der[-65:].hex() + "\n")
        # A parameters block before the key, the SEC 1 form, DER key files.
        params = self.path("params.pem")
        openssl("ecparam", "-name", "SM2", "-genkey", "-out", params)
        _, pub, _ = openssl("pkey", "-in", params, "-pubout")
        self.assertEqual(dovod("sm2", "pubkey", params)[1], pub)
        kder = self.path("k.der")
        openssl("pkey", "-in", k, "-outform", "DER", "-out", kder)
        self.assertEqual(self.read("k.der")[:5], b"\x30\x77\x02\x01\x01")  # SEC 1 ECPrivateKey
        self.assertEqual(dovod("sm2", "pubkey", kder)[1], self.read("o.pub"))
        b64 = base64.encodebytes(self.read("k.der")).decode()
        sec1 = self.write("sec1.pem", ("-----BEGIN EC PRIVATE KEY-----\n%s-----END EC PRIVATE KEY-----\n" % b64).encode())
        self.assertEqual(dovod("sm2", "pubkey", sec1)[1], self.read("o.pub"))

    def test_hex_keys_round_trip(self):
        k, p = self.dovod_key("h", "--hex")
        priv = self.read("h.key").decode()
        pub = self.read("h.pub").decode()
        self.assertRegex(priv, r"^[0-9a-f]{64}\n$")
        self.assertRegex(pub, r"^04[0-9a-f]{128}\n$")
        self.assertEqual(dovod("sm2", "pubkey", "--hex", k)[1].decode(), pub)
        # hex -> PEM is read by openssl and gives the same point.
        pem = self.write("h.pem", dovod("sm2", "pubkey", p)[1])
        self.assertEqual(self.public_hex(pem) + "\n", pub)

    def test_compressed_and_prefixed_public_keys(self):
        k, p = self.openssl_key()
        _, full_der, _ = openssl("pkey", "-pubin", "-in", p, "-outform", "DER")
        _, comp_pem, _ = openssl("ec", "-pubin", "-in", p, "-conv_form", "compressed", "-pubout")
        _, comp_der, _ = openssl("ec", "-pubin", "-in", p, "-conv_form", "compressed", "-pubout", "-outform", "DER")
        full, comp = full_der[-65:].hex(), comp_der[-33:].hex()
        self.assertIn(comp[:2], ("02", "03"))
        # dovod writes the compressed forms as openssl does.
        self.assertEqual(dovod("sm2", "pubkey", "--compressed", k)[1], comp_pem)
        self.assertEqual(dovod("sm2", "pubkey", "--compressed", "--der", p)[1], comp_der)
        self.assertEqual(dovod("sm2", "pubkey", "--compressed", "--hex", p)[1].decode(), comp + "\n")
        # Every form of the key, on the command line and in files, is the
        # same key.
        keys = [comp, "0x" + comp, comp.upper(), full, "0x" + full, full[2:], "0X" + full[2:],
                self.write("comp.pem", comp_pem), self.write("comp.der", comp_der),
                self.write("comp.hex", ("0x" + comp + "\n").encode()), self.write("full.hex", ("0x" + full).encode())]
        for key in keys:
            with self.subTest(key=key):
                self.assertEqual(dovod("sm2", "pubkey", "--hex", key)[1].decode(), full + "\n")
        # A compressed key verifies and encrypts.
        msg = self.write("m", b"compressed")
        openssl("pkeyutl", "-sign", "-rawin", "-digest", "sm3", "-pkeyopt", "distid:" + DEFAULT_ID, "-inkey", k, "-in",
                msg, "-out", self.path("s"))
        dovod("sm2", "verify", "-pubkey", comp, "-sig", self.path("s"), msg)
        dovod("sm2", "encrypt", "-pubkey", "0x" + comp, "-in", msg, "-out", self.path("c"))
        self.assertEqual(openssl("pkeyutl", "-decrypt", "-inkey", k, "-in", self.path("c"))[1], b"compressed")
        # The other parity is another point (or none): never this key.
        other = ("03" if comp[:2] == "02" else "02") + comp[2:]
        rc, out, _ = dovod("sm2", "pubkey", "--hex", other, check=False)
        self.assertNotEqual(out.decode(), full + "\n")

    def test_key_files_naming_the_sm2_algorithm(self):
        # The form Botan writes: the AlgorithmIdentifier names SM2 itself
        # (1.2.156.10197.1.301.1) with the curve as parameter, instead of
        # id-ecPublicKey. Made here from openssl's files by swapping the
        # identifier and mending the outer length.
        k, p = self.openssl_key()
        _, spki, _ = openssl("pkey", "-pubin", "-in", p, "-outform", "DER")
        _, pkcs8, _ = openssl("pkcs8", "-topk8", "-nocrypt", "-in", k, "-outform", "DER")
        ec_alg = bytes.fromhex("301306072a8648ce3d020106082a811ccf5501822d")
        sm2_alg = bytes.fromhex("301506092a811ccf5501822d0106082a811ccf5501822d")
        p256_alg = bytes.fromhex("301506092a811ccf5501822d0106082a8648ce3d030107")  # names another curve

        def swapped(der, alg):
            body = der[2:] if der[1] < 0x80 else der[2 + (der[1] & 0x7f):]
            self.assertIn(ec_alg, body)
            body = body.replace(ec_alg, alg)
            n = len(body)
            head = bytes([n]) if n < 0x80 else bytes([0x81, n]) if n < 256 else bytes([0x82, n >> 8, n & 255])
            return b"\x30" + head + body

        expect = dovod("sm2", "pubkey", "--hex", p)[1]
        pem = "-----BEGIN PUBLIC KEY-----\n%s-----END PUBLIC KEY-----\n" % base64.encodebytes(swapped(spki, sm2_alg)).decode()
        files = [self.write("b.pub.der", swapped(spki, sm2_alg)), self.write("b.pub.pem", pem.encode()),
                 self.write("b.key.der", swapped(pkcs8, sm2_alg))]
        for f in files:
            with self.subTest(f=os.path.basename(f)):
                self.assertEqual(dovod("sm2", "pubkey", "--hex", f)[1], expect)
        msg = self.write("m", b"signed with a key file naming SM2")
        dovod("sm2", "sign", "-key", files[2], "-out", self.path("s"), msg)
        self.assertTrue(self.openssl_verify(p, msg, self.path("s")))
        self.assertFails(["sm2", "sign", "-key", files[0], msg], status=1, message="public key, not a private key")
        for der in (swapped(spki, p256_alg), swapped(pkcs8, p256_alg)):
            self.assertFails(["sm2", "pubkey", self.write("bad", der)], status=1, message="another curve")

    def test_wrong_point_prefixes_get_one_message(self):
        _, p = self.openssl_key()
        _, der, _ = openssl("pkey", "-pubin", "-in", p, "-outform", "DER")
        xy = der[-64:].hex()
        for key, message in [("05" + xy, "starts with 04"), ("06" + xy, "starts with 04"), ("01" + xy[:64], "02 or 03"),
                             ("04" + xy[:64], "02 or 03")]:
            for where in ("arg", "file"):
                with self.subTest(key=key[:4], where=where):
                    arg = key if where == "arg" else self.write("k.hex", key.encode())
                    err = self.assertFails(["sm2", "encrypt", "-pubkey", arg], status=1, message=message, input=b"m")
                    self.assertIn(key[:2], err)
                    self.assertLessEqual(err.count("public key"), 1, err)
                    self.assertNotIn("not a point", err)
                    self.assertEqual(len(err.strip().splitlines()), 1, err)

    def test_bad_keys(self):
        other = self.path("p256.pem")
        openssl("genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-out", other)
        _, p = self.openssl_key()
        n = "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFF7203DF6B21C6052B53BBF40939D54123"
        cases = [
            (["sm2", "pubkey", other], "SM2 curve"),
            (["sm2", "sign", "-key", p, "-in", p], "public key, not a private key"),
            (["sm2", "pubkey", self.write("zero", b"00" * 32)], "range"),
            (["sm2", "pubkey", self.write("n", n.encode())], "range"),
            (["sm2", "pubkey", self.write("odd", b"abc")], "hex"),
            (["sm2", "pubkey", self.write("junk", b"\x01\x02\x03")], "not a public key"),
            (["sm2", "pubkey", self.path("missing")], "cannot open"),
            (["sm2", "encrypt", "-pubkey", "04" + "11" * 64, "-in", p], "not a point on the SM2 curve"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                self.assertFails(args, status=1, message=message)
        self.assertFails(["sm2", "keygen", "-out", self.path("nodir/k.pem")], status=1, message="cannot write")
        self.assertFalse(os.path.exists(self.path("nodir")))


class Sm2SignTests(Sm2Base):
    def openssl_sign(self, key, msg_path, sig_path, ident=DEFAULT_ID):
        openssl("pkeyutl", "-sign", "-rawin", "-digest", "sm3", "-pkeyopt", "distid:" + ident,
                "-inkey", key, "-in", msg_path, "-out", sig_path)


    def test_signatures_each_way(self):
        dk, dp = self.dovod_key()
        ok, op = self.openssl_key()
        cases = [(n, ident) for n in [0, 1, 100, (1 << 20) + 3] for ident in [None, "alice@example.com"]]
        for n, ident in quick(cases, [(0, None), ((1 << 20) + 3, "alice@example.com")]):
            with self.subTest(n=n, ident=ident):
                msg = self.write("m", self.random_bytes(n))
                id_args = ["--id", ident] if ident else []
                # dovod signs, openssl verifies.
                dovod("sm2", "sign", "-key", dk, "-out", self.path("s1"), *id_args, msg)
                self.assertTrue(self.openssl_verify(dp, msg, self.path("s1"), ident or DEFAULT_ID))
                # openssl signs, dovod verifies.
                self.openssl_sign(ok, msg, self.path("s2"), ident or DEFAULT_ID)
                _, out, _ = dovod("sm2", "verify", "-pubkey", op, "-sig", self.path("s2"), *id_args, msg)
                self.assertEqual(out, b"verification ok\n")

    def test_empty_and_binary_identities_with_openssl(self):
        # openssl signs with the empty identity when given no distid, both
        # in pkeyutl and in dgst; hexdistid takes binary identities.
        dk, dp = self.dovod_key()
        ok, op = self.openssl_key()
        msg = self.write("m", self.random_bytes(300))
        sig = self.path("s")
        cases = [(["--id", ""], []), (["--id-hex", "00ff0102"], ["-pkeyopt", "hexdistid:00ff0102"]),
                 (["--id-hex", "31323334"], ["-pkeyopt", "distid:1234"])]
        for dovod_id, openssl_opts in quick(cases, cases[:2]):
            with self.subTest(id=dovod_id):
                dovod("sm2", "sign", "-key", dk, *dovod_id, "-out", sig, msg)
                rc, out, _ = openssl("pkeyutl", "-verify", "-rawin", "-digest", "sm3", *openssl_opts, "-pubin",
                                     "-inkey", dp, "-in", msg, "-sigfile", sig, check=False)
                self.assertIn(b"Verified Successfully", out)
                openssl("pkeyutl", "-sign", "-rawin", "-digest", "sm3", *openssl_opts, "-inkey", ok, "-in", msg,
                        "-out", sig)
                self.assertEqual(dovod("sm2", "verify", "-pubkey", op, *dovod_id, "-sig", sig, msg)[1],
                                 b"verification ok\n")
                # The same signature does not verify under the default identity.
                self.assertFails(["sm2", "verify", "-pubkey", op, "-sig", sig, msg], status=1,
                                 message="verification failed")
        openssl("dgst", "-sm3", "-sign", ok, "-out", sig, msg)
        dovod("sm2", "verify", "-pubkey", op, "--id", "", "-sig", sig, msg)
        dovod("sm2", "sign", "-key", dk, "--id", "", "-out", sig, msg)
        _, out, _ = openssl("dgst", "-sm3", "-verify", dp, "-signature", sig, msg)
        self.assertEqual(out, b"Verified OK\n")

    def test_forms_and_failures(self):
        k, p = self.dovod_key()
        msg = self.write("m", b"message")
        other = self.write("other", b"messagf")
        pub_hex = dovod("sm2", "pubkey", "--hex", k)[1].decode().strip()
        verify_keys = [p, pub_hex, pub_hex[2:], k]
        for i, form in enumerate([[], ["--raw"], ["--hex"], ["--raw", "--hex"]]):
            with self.subTest(form=form):
                sig = self.path("s")
                dovod("sm2", "sign", "-key", k, "-out", sig, *form, "-in", msg)
                size = len(self.read("s"))
                if "--raw" in form:
                    self.assertEqual(size, 129 if "--hex" in form else 64)
                # Verified with the key file, with the key in hex, and with
                # the private key file.
                for key in quick(verify_keys, verify_keys[i:i + 1]):
                    dovod("sm2", "verify", "-pubkey", key, "-sig", sig, msg)
                rc, out, err = dovod("sm2", "verify", "-pubkey", p, "-sig", sig, other, check=False)
                self.assertEqual((rc, out), (1, b""))
                self.assertIn("verification failed", err)
        # Another identity, or a flipped signature bit, fails.
        dovod("sm2", "sign", "-key", k, "-out", self.path("s"), msg)
        self.assertFails(["sm2", "verify", "-pubkey", p, "-sig", self.path("s"), "--id", "bob", msg],
                         status=1, message="verification failed")
        sig = bytearray(self.read("s"))
        sig[-1] ^= 1
        self.assertFails(["sm2", "verify", "-pubkey", p, "-sig", self.write("bad", bytes(sig)), msg],
                         status=1, message="verification failed")
        self.assertFails(["sm2", "verify", "-pubkey", p, "-sig", self.write("short", b"\x30\x02\x02\x00"), msg],
                         status=1, message="not a signature")
        self.assertFails(["sm2", "verify", "-pubkey", p, msg], status=2, message="-sig")
        self.assertFails(["sm2", "sign", msg], status=2, message="-key")

    def test_sm3_over_z_equals_independent_computation(self):
        k, p = self.dovod_key()
        pub = bytes.fromhex(self.public_hex(p))
        data = self.random_bytes(3000)
        f = self.write("data", data)
        # The longest identity whose bit length fits the 16-bit ENTL is 8191
        # bytes; a longer one is refused.
        for args in (["--id", "x" * 8192], ["--id-hex", "00" * 8192]):
            err = self.assertFails(["sm3", "--pubkey", p, *args, f], status=1, message="identity")
            self.assertIn("at most 8191 bytes", err)
        self.assertFails(["sm3", "--pubkey", p, "--id", "a", "--id-hex", "61", f], status=2, message="not both")
        self.assertFails(["sm3", "--pubkey", p, "--id-hex", "6", f], status=2, message="hex")
        # The empty identity (ENTL = 0) and binary ones, with zero bytes and
        # bytes that are no text.
        for ident, args in [(DEFAULT_ID.encode(), []), (b"alice", ["--id", "alice"]), (b"x" * 1000, ["--id", "x" * 1000]),
                            (b"y" * 8191, ["--id", "y" * 8191]), (b"", ["--id", ""]), (b"", ["--id-hex", ""]),
                            (b"\x00\xff\x80 a", ["--id-hex", "0x00FF802061"])]:
            with self.subTest(ident=ident[:10]):
                z = self.sm3((len(ident) * 8).to_bytes(2, "big") + ident +
                             bytes.fromhex(SM2_A + SM2_B + SM2_GX + SM2_GY) + pub[1:])
                expect = self.sm3(z + data).hex()
                self.assertEqual(dovod("sm3", "--pubkey", p, *args, f)[1].decode(), "%s  %s\n" % (expect, f))


class Sm2EncryptTests(Sm2Base):
    def test_ciphertexts_each_way(self):
        dk, dp = self.dovod_key()
        ok, op = self.openssl_key()
        for n in quick([1, 31, 128, 200, 5000], [1, 5000]):
            with self.subTest(n=n):
                msg = self.random_bytes(n)
                src = self.write("m", msg)
                dovod("sm2", "encrypt", "-pubkey", op, "-in", src, "-out", self.path("c1"))
                _, plain, _ = openssl("pkeyutl", "-decrypt", "-inkey", ok, "-in", self.path("c1"))
                self.assertEqual(plain, msg)
                openssl("pkeyutl", "-encrypt", "-pubin", "-inkey", dp, "-in", src, "-out", self.path("c2"))
                _, plain, _ = dovod("sm2", "decrypt", "-key", dk, self.path("c2"))
                self.assertEqual(plain, msg)

    def test_forms_and_failures(self):
        k, p = self.dovod_key()
        forms = [[], ["--raw"], ["--hex"], ["--raw", "--hex"]]
        cases = [(n, form) for n in [0, 1, 1000] for form in forms]
        for n, form in quick(cases, list(zip([0, 1, 1000, 0], forms))):
            msg = self.random_bytes(n)
            with self.subTest(n=n, form=form):
                _, ct, _ = dovod("sm2", "encrypt", "-pubkey", p, *form, input=msg)
                if form == ["--raw"]:
                    self.assertEqual(len(ct), n + 97)
                    self.assertEqual(ct[0], 4)
                _, plain, _ = dovod("sm2", "decrypt", "-key", k, input=ct)
                self.assertEqual(plain, msg)
        # A damaged ciphertext, or the wrong key: refused, no output file.
        src = self.write("m", b"attack at dawn")
        other_k, _ = self.dovod_key("other")
        for form in [[], ["--raw"]]:
            ct_path = self.path("c")
            dovod("sm2", "encrypt", "-pubkey", p, "-in", src, "-out", ct_path, *form)
            ct = bytearray(self.read("c"))
            ct[-1] ^= 1
            for key, ct_file in [(k, self.write("bad", bytes(ct))), (other_k, ct_path)]:
                with self.subTest(form=form, key=key):
                    self.assertFails(["sm2", "decrypt", "-key", key, "-in", ct_file, "-out", self.path("p")],
                                     status=1, message="decryption failed")
                    self.assertFalse(os.path.exists(self.path("p")))
        self.assertFails(["sm2", "decrypt", "-key", k, "--raw"], status=1, message="too short", input=b"\x04" * 96)

    def test_raw_layouts(self):
        k, p = self.dovod_key()
        for n in [33] if QUICK else [0, 1, 33, 1000]:
            msg = self.random_bytes(n)
            # The default raw form, C1 || C3 || C2 with C1 = 04 || x || y,
            # rearranged here by hand into every other form.
            _, ct, _ = dovod("sm2", "encrypt", "-pubkey", p, "--raw", input=msg)
            c1, c3, c2 = ct[:65], ct[65:97], ct[97:]
            forms = [([], c1 + c3 + c2), (["--layout", "c1c3c2"], c1 + c3 + c2), (["--layout", "C1C2C3"], c1 + c2 + c3),
                     (["--no-prefix"], c1[1:] + c3 + c2), (["--layout", "c1c2c3", "--no-prefix"], c1[1:] + c2 + c3)]
            for opts, data in forms:
                with self.subTest(n=n, opts=opts):
                    for form in (data,) if QUICK else (data, data.hex().encode()):
                        _, plain, _ = dovod("sm2", "decrypt", "-key", k, *opts, input=form)
                        self.assertEqual(plain, msg)
                    # What encrypt writes in this form decrypts in it, and
                    # has the form's length and first octet (quick: the
                    # decryption of this form ran above).
                    _, mine, _ = dovod("sm2", "encrypt", "-pubkey", p, *(opts or ["--raw"]), input=msg)
                    self.assertEqual(len(mine), len(data))
                    if "--no-prefix" not in opts:
                        self.assertEqual(mine[0], 4)
                    if not QUICK:
                        self.assertEqual(dovod("sm2", "decrypt", "-key", k, *opts, input=mine)[1], msg)
        # A raw ciphertext in another layout than the one given fails and
        # names the layouts there are.
        msg = self.random_bytes(50)
        _, ct, _ = dovod("sm2", "encrypt", "-pubkey", p, "--layout", "c1c2c3", input=msg)
        err = self.assertFails(["sm2", "decrypt", "-key", k], status=1, input=ct, message="decryption failed")
        self.assertIn("--layout c1c2c3", err)
        self.assertIn("--no-prefix", err)
        _, ct, _ = dovod("sm2", "encrypt", "-pubkey", p, "--no-prefix", input=msg)
        if ct[0] not in (0x04, 0x30):
            self.assertFails(["sm2", "decrypt", "-key", k], status=1, input=ct, message="--no-prefix")
        self.assertFails(["sm2", "decrypt", "-key", k, "--der", "--no-prefix"], status=2, input=ct)
        self.assertFails(["sm2", "decrypt", "-key", k, "--no-prefix"], status=1, input=b"\x01" * 95,
                         message="at least 96 bytes")

    def test_a_zero_key_stream_is_named(self):
        # GB/T 32918.4 has the sender draw a new k when the key stream t is
        # all zero, and the library refuses such a ciphertext; senders that
        # do not draw again send C2 = M, about one 1-byte message in 256.
        # The ciphertext here is that: the first k (from 1) whose key
        # stream for one byte is zero, for a fixed key.
        d = 0x1649AB77A00637BD5E2EFE283FBF353534AA7F7CB89463F208DDBC2920BB0DA0
        key = self.write("k", b"%064x\n" % d)
        other_k, _ = self.dovod_key("other")
        pub = sm2_mul(d, SM2_G)
        c1, shared = SM2_G, pub
        while self.sm3(be32(shared[0]) + be32(shared[1]) + b"\0\0\0\1")[0] != 0:
            c1, shared = sm2_add(c1, SM2_G), sm2_add(shared, pub)
        msg = b"A"
        x1, y1, x2, y2 = be32(c1[0]), be32(c1[1]), be32(shared[0]), be32(shared[1])
        c3 = self.sm3(x2 + msg + y2)

        def der_integer(v):
            v = v.lstrip(b"\0") or b"\0"
            v = b"\0" + v if v[0] & 0x80 else v
            return b"\x02" + bytes([len(v)]) + v

        body = der_integer(x1) + der_integer(y1) + b"\x04\x20" + c3 + b"\x04\x01" + msg
        der = b"\x30" + bytes([len(body)]) + body
        zero = "the key stream of this ciphertext is all zero"
        cases = [
            ("raw", key, [], b"\x04" + x1 + y1 + c3 + msg, zero),
            ("raw C1 C2 C3 without 04", key, ["--no-prefix", "--layout", "c1c2c3"], x1 + y1 + msg + c3, zero),
            ("DER", key, [], der, zero),
            ("C3 changed", key, [], b"\x04" + x1 + y1 + bytes([c3[0] ^ 1]) + c3[1:] + msg, None),
            ("another key", other_k, [], b"\x04" + x1 + y1 + c3 + msg, None),
        ]
        for what, k, opts, ct, message in cases:
            with self.subTest(what):
                err = self.assertFails(["sm2", "decrypt", "-key", k, *opts, "-out", self.path("p")], status=1,
                                       input=ct, message=message or "decryption failed")
                if message is None:
                    self.assertNotIn(zero, err)
                self.assertFalse(os.path.exists(self.path("p")))



class InstallTests(TempDirTest):
    """Installs the build into a temporary prefix and builds the examples
    against it, through the CMake package and through pkg-config."""

    EXAMPLES = ["hash", "sm4", "sm2_sign", "sm2_encrypt"]

    def test_install_and_build_against_it(self):
        if not BUILD_DIR or not SOURCE_DIR:
            self.skipTest("needs --build-dir and --source-dir")
        prefix = self.path("prefix")
        run("cmake", "--install", BUILD_DIR, "--prefix", prefix)
        libdir = next(os.path.join(prefix, d) for d in ("lib", "lib64") if os.path.isdir(os.path.join(prefix, d)))
        for name in ["include/dovod.h", "include/kq.h", "bin/dovod", "share/man/man1/dovod.1.gz"]:
            self.assertTrue(os.path.exists(os.path.join(prefix, name)), name)
        # The installed tool runs from the prefix and finds its libraries.
        _, out, _ = run(os.path.join(prefix, "bin", "dovod"), "selftest")
        self.assertTrue(out.decode().splitlines()[-1].endswith(" passed, 0 failed"))

        # find_package(dovod) and the imported target dovod::dovod.
        consumer = self.path("consumer")
        sanitize = ["-fsanitize=" + SANITIZE] if SANITIZE else []
        run("cmake", "-S", os.path.join(SOURCE_DIR, "examples", "consumer"), "-B", consumer,
            "-DCMAKE_PREFIX_PATH=" + prefix, "-DCMAKE_BUILD_TYPE=Release", "-DCMAKE_C_FLAGS=" + " ".join(sanitize))
        run("cmake", "--build", consumer)
        env = dict(os.environ, LD_LIBRARY_PATH=libdir)
        for example in self.EXAMPLES:
            p = subprocess.run([os.path.join(consumer, example)], env=env, stdout=subprocess.PIPE)
            self.assertEqual(p.returncode, 0, example)
            self.assertTrue(p.stdout.endswith(b"ok\n"), example)

        # pkg-config, the prefix found from the .pc file's own place; no other
        # .pc file is needed (the machine's own are out of its search path).
        env["PKG_CONFIG_LIBDIR"] = os.path.join(libdir, "pkgconfig")
        flags = subprocess.run(["pkg-config", "--cflags", "--libs", "dovod"], env=env, check=True,
                               stdout=subprocess.PIPE).stdout.decode().split()
        exe = self.path("hash-pc")
        subprocess.run(["cc", "-o", exe, os.path.join(SOURCE_DIR, "examples", "hash.c")] + sanitize + flags, env=env,
                       check=True)
        self.assertEqual(subprocess.run([exe], env=env, stdout=subprocess.PIPE).returncode, 0)


def main():
    global DOVOD, OPENSSL, BUILD_DIR, SOURCE_DIR, SANITIZE
    opts, rest = clitest.parse_args(sys.argv[1:], ["dovod", "openssl", "build-dir", "source-dir", "sanitize"],
                                    ["dovod", "openssl"], "usage: cli_test.py --dovod PATH --openssl PATH [tests]")
    DOVOD = os.path.abspath(opts["dovod"])
    OPENSSL = opts["openssl"]
    BUILD_DIR = os.path.abspath(opts["build-dir"]) if "build-dir" in opts else None
    SOURCE_DIR = os.path.abspath(opts["source-dir"]) if "source-dir" in opts else None
    SANITIZE = opts.get("sanitize", "")
    clitest.run_tests(rest)


if __name__ == "__main__":
    main()
