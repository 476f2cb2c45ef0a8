#!/usr/bin/env python3
"""Bad input at the dovod command-line tool: truncated files of every kind
the tool reads, bad hex, wrong key lengths and wrong keys on decryption.
Every case must end with a message on standard error and exit status 1 or
2 (never a signal), and must leave no output file behind: an existing one
keeps its contents. Usage: cli_robust_test.py --dovod PATH [unittest args]"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import clitest  # noqa: E402

DOVOD = None
# DOVOD_CLI_ROBUST_QUICK=1 (for slow runs, under Valgrind): fewer
# truncation points and wrong keys; every kind of input still once.
QUICK = os.environ.get("DOVOD_CLI_ROBUST_QUICK") == "1"
SM4_KEY = "0123456789abcdeffedcba9876543210"
SM4_IV = "000102030405060708090a0b0c0d0e0f"


def run(*args, input=None):
    return clitest.run(DOVOD, *args, input=input, check=False)


class BadInputTest(clitest.TempDirTest):
    PREFIX = "dovod-robust-"

    def setUp(self):
        super().setUp()
        self.count = 0

    def ok(self, *args, input=None):
        rc, out, err = run(*args, input=input)
        self.assertEqual(rc, 0, "%s: %s" % (args, err))
        return out

    def refused(self, args, what, input=None, message=None):
        """The command fails cleanly: status 1 or 2, a message, and the -out
        file (given last in args as '-out', OUT) neither created nor changed."""
        self.count += 1
        out = self.path("out%d" % self.count)
        existing = self.count % 2 == 0  # every other case has an output file already
        if existing:
            self.write("out%d" % self.count, b"previous contents")
        rc, stdout, err = run(*args, "-out", out, input=input)
        self.assertIn(rc, (1, 2), "%s: %s: status %d (a negative status is a signal)\n%s" % (what, args, rc, err))
        self.assertTrue(err.strip(), "%s: no message" % what)
        if message:
            self.assertIn(message, err, what)
        self.assertEqual(stdout, b"", "%s: output on stdout" % what)
        if existing:
            self.assertEqual(self.read("out%d" % self.count), b"previous contents", "%s: output file changed" % what)
        else:
            self.assertFalse(os.path.exists(out), "%s: an output file was left" % what)
        leftovers = [n for n in os.listdir(self.dir) if n.startswith("out%d" % self.count) and n != "out%d" % self.count]
        self.assertEqual(leftovers, [], "%s: temporary files left" % what)

    @staticmethod
    def cuts(n, text=False):
        """Truncation points: the very short ones, the middle, the end
        (DOVOD_CLI_ROBUST_QUICK=1, for slow runs: one of each)."""
        last = n - 2 if text else n - 1  # a text file without its newline may still be whole
        if QUICK:
            points = {1, n // 2, last}
        else:
            points = {0, 1, 2, 7, n // 3, n // 2, last}
        return sorted(p for p in points if 0 <= p <= last)


class TruncatedFiles(BadInputTest):
    def setUp(self):
        super().setUp()
        self.key = self.path("k.pem")
        self.pub = self.path("k.pub")
        self.ok("sm2", "keygen", "-out", self.key, "-pubout", self.pub)
        self.msg = self.write("m", b"a message of some length, long enough to span blocks" * 3)

    def test_sm2_ciphertexts(self):
        for form in [[], ["--raw"], ["--hex"]]:
            ct = self.ok("sm2", "encrypt", "-pubkey", self.pub, *form, "-in", self.msg)
            text = form == ["--hex"]
            for cut in self.cuts(len(ct), text):
                with self.subTest(form=form, cut=cut):
                    src = self.write("ct", ct[:cut])
                    self.refused(["sm2", "decrypt", "-key", self.key, "-in", src], "ciphertext %s cut at %d" % (form, cut))

    def test_sm2_signatures(self):
        for form in [[], ["--raw"]]:
            sig = self.ok("sm2", "sign", "-key", self.key, *form, "-in", self.msg)
            for cut in self.cuts(len(sig)):
                with self.subTest(form=form, cut=cut):
                    sig_file = self.write("sig", sig[:cut])
                    rc, _, err = run("sm2", "verify", "-pubkey", self.pub, "-sig", sig_file, "-in", self.msg)
                    self.assertEqual(rc, 1, err)
                    self.assertTrue(err.strip())

    def test_sm2_key_files(self):
        for form in ["--pem", "--der", "--hex"]:
            k = self.path("key" + form)
            self.ok("sm2", "keygen", "-out", k, form)
            data = self.read(os.path.basename(k))
            for cut in self.cuts(len(data), text=form != "--der"):
                with self.subTest(form=form, cut=cut):
                    bad = self.write("badkey", data[:cut])
                    self.refused(["sm2", "sign", "-key", bad, "-in", self.msg], "key %s cut at %d" % (form, cut))

    def test_sm4_ciphertexts(self):
        # All-zero plaintext: a ciphertext cut at a block boundary ends in a
        # block whose last byte is 0, never a valid pad.
        zeros = self.write("z", bytes(100))
        for mode in ["ecb", "cbc", "cfb", "ofb"]:
            iv = [] if mode == "ecb" else ["-iv", SM4_IV]
            args = ["sm4", "-mode", mode, "-K", SM4_KEY, *iv, "--pad"]
            ct = self.ok(args[0], "enc", *args[1:], "-in", zeros)
            cuts = {0, 1, 15, 16, 17, 48, len(ct) - 16, len(ct) - 1}
            if QUICK:
                cuts = {17, len(ct) - 16}
            for cut in sorted(cuts):
                with self.subTest(mode=mode, cut=cut):
                    src = self.write("ct", ct[:cut])
                    self.refused([args[0], "dec", *args[1:], "-in", src], "sm4 %s cut at %d" % (mode, cut))


class BadKeysAndHex(BadInputTest):
    def test_bad_hex_and_key_lengths(self):
        msg = self.write("m", b"x" * 40)
        good_key = self.path("k.hex")
        self.ok("sm2", "keygen", "-out", good_key, "-pubout", self.path("p.hex"), "--hex")
        hex_key = self.read("k.hex").strip()
        cases = [
            # SM4 keys and IVs on the command line and in key files.
            (["sm4", "enc", "-K", "0123456789abcdefg123456789abcdef", "-iv", SM4_IV, "-in", msg], "bad hex key"),
            (["sm4", "enc", "-K", SM4_KEY[:30], "-iv", SM4_IV, "-in", msg], "short key"),
            (["sm4", "enc", "-K", SM4_KEY + "00", "-iv", SM4_IV, "-in", msg], "long key"),
            (["sm4", "enc", "-K", SM4_KEY, "-iv", SM4_IV[:31], "-in", msg], "odd IV"),
            (["sm4", "enc", "-K", SM4_KEY, "-iv", "x" * 32, "-in", msg], "bad hex IV"),
            (["sm4", "enc", "--key-file", self.write("kf1", b"0123" * 7 + b"\n"), "-iv", SM4_IV, "-in", msg],
             "short key file"),
            (["sm4", "enc", "--key-file", self.write("kf2", SM4_KEY.replace("a", "z").encode()), "-iv", SM4_IV,
              "-in", msg], "bad hex key file"),
            (["sm4", "enc", "--key-file", self.write("kf3", b""), "-iv", SM4_IV, "-in", msg], "empty key file"),
            # SM2 keys in hex of the wrong length or with bad digits.
            (["sm2", "sign", "-key", self.write("h1", hex_key[:-2]), "-in", msg], "private key 62 digits"),
            (["sm2", "sign", "-key", self.write("h2", hex_key + b"00"), "-in", msg], "private key 66 digits"),
            (["sm2", "sign", "-key", self.write("h3", hex_key[:-1] + b"g"), "-in", msg], "private key bad digit"),
            (["sm2", "encrypt", "-pubkey", "04" + "1" * 127, "-in", msg], "public key odd digits"),
            (["sm2", "encrypt", "-pubkey", "04" + "zz" * 64, "-in", msg], "public key bad digits"),
            (["sm2", "encrypt", "-pubkey", "11" * 63, "-in", msg], "public key 126 digits"),
            (["sm2", "verify", "-pubkey", "11" * 66, "-sig", msg, "-in", msg], "public key 132 digits"),
        ]
        # A hex ciphertext with one bad digit is not taken for hex (nor for a
        # binary form): a failure, not a usage error.
        ct = self.ok("sm2", "encrypt", "-pubkey", self.path("p.hex"), "--hex", "-in", msg)
        cases.append((["sm2", "decrypt", "-key", good_key, "-in", self.write("hx", ct[:40] + b"z" + ct[41:])],
                      "ciphertext bad hex"))
        for args, what in cases:
            with self.subTest(what=what):
                self.refused(args, what)

    def test_wrong_keys_on_decryption(self):
        msg = self.write("m", bytes(range(77)))  # fixed, so that the wrong keys below stay wrong
        wrong_keys = ["ff" * 16, SM4_KEY[:-2] + "11"]
        for i, mode in enumerate(["ecb", "cbc", "cfb", "ofb"]):
            iv = [] if mode == "ecb" else ["-iv", SM4_IV]
            ct = self.write("c-" + mode, self.ok("sm4", "enc", "-mode", mode, "-K", SM4_KEY, *iv, "--pad", "-in", msg))
            # Quick: one of the two keys per mode, in turn.
            for wrong in wrong_keys[i % 2:i % 2 + 1] if QUICK else wrong_keys:
                with self.subTest(mode=mode, key=wrong):
                    # A wrong key leaves a wrong pad (but for a chance of
                    # about 1 in 256 per key and message: these are fixed).
                    self.refused(["sm4", "dec", "-mode", mode, "-K", wrong, *iv, "--pad", "-in", ct],
                                 "sm4 %s wrong key" % mode)
        k1, p1, k2 = self.path("k1"), self.path("p1"), self.path("k2")
        self.ok("sm2", "keygen", "-out", k1, "-pubout", p1)
        self.ok("sm2", "keygen", "-out", k2)
        for form in [[], ["--raw"]]:
            ct = self.write("c2", self.ok("sm2", "encrypt", "-pubkey", p1, *form, "-in", msg))
            with self.subTest(form=form):
                self.refused(["sm2", "decrypt", "-key", k2, "-in", ct], "sm2 wrong key %s" % form)
                # To standard output as well: no plaintext before the checks pass.
                rc, out, err = run("sm2", "decrypt", "-key", k2, "-in", ct)
                self.assertEqual((rc, out), (1, b""), err)


def main():
    global DOVOD
    opts, rest = clitest.parse_args(sys.argv[1:], ["dovod"], ["dovod"],
                                    "usage: cli_robust_test.py --dovod PATH [tests]")
    DOVOD = os.path.abspath(opts["dovod"])
    clitest.run_tests(rest)


if __name__ == "__main__":
    main()
