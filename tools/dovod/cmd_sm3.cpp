// dovod sm3: SM3 digests (GM/T 0004) of files, optionally over the SM2
// identity digest Z first (GM/T 0003.2), through the hash-object exports.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "dovod.h"
#include "hashing.h"
#include "keys.h"
#include "util.h"

namespace {

const char kHelp[] =
    "usage: dovod sm3 [--pubkey KEY [--id ID | --id-hex HEX]] [FILE...]\n"
    "\n"
    "Prints the SM3 digest of each FILE as 'DIGEST  NAME' (lowercase hex).\n"
    "With no FILE, or when FILE is '-', reads standard input.\n"
    "\n"
    "options:\n"
    "  --pubkey KEY   hash SM3(Z || data), the SM2 message digest e, where Z is\n"
    "                 the identity digest of the signer's public key; KEY is a\n"
    "                 public or private key file (PEM, DER or hex) or the public\n"
    "                 key as hex (128, 130 or 66 digits)\n"
    "  --id ID        the signer identity for Z (default 1234567812345678); --id ''\n"
    "                 is the empty identity (ENTL = 0); needs --pubkey\n"
    "  --id-hex HEX   a binary identity, as hex; needs --pubkey\n"
    "Identities are at most 8191 bytes.\n"
    "\n"
    "Exit status: 0 when every file was hashed, 1 otherwise.\n";

// Hashes the files one after another with the same key and identity. A file that fails is reported
// and the rest are still hashed, but the exit status stays at failure.
int run_sm3(const cli::Args &args) {
    auto opts = cli::parse_options(args, {"id=", "id-hex=", "pubkey="});
    if (cli::wants_help(opts, kHelp)) return 0;
    // Z is computed from the identity together with the public key, so an identity alone could not
    // change the digest and is refused rather than ignored.
    if ((opts.has("id") || opts.has("id-hex")) && !opts.has("pubkey"))
        cli::usage_error(std::string(opts.has("id") ? "--id" : "--id-hex") + " needs --pubkey (the signer's public key)");
    std::optional<cli::Bytes> id = cli::identity_option(opts, opts.has("pubkey"));
    cli::Bytes pubkey;
    // Loaded once, before the loop, so a bad key ends the run before any digest is printed.
    // Without the option pubkey stays empty and the plain SM3 digest is printed.
    if (opts.has("pubkey")) pubkey = cli::load_public_key(opts.get("pubkey"));

    std::vector<std::string> files = opts.positional;
    if (files.empty()) files.push_back("-");
    int status = 0;
    for (const auto &file : files) {
        try {
            cli::Input in(file);
            unsigned char digest[SM3_DIGEST_BYTES];
            cli::hash_input(in, pubkey, id, digest);
            std::printf("%s  %s\n", cli::to_hex(digest, sizeof digest).c_str(), in.name().c_str());
            // Thrown inside the try block, so it lands in the handler below, which tells it from
            // an input error by the same ferror test.
            if (std::ferror(stdout)) cli::fail(std::string("cannot write to stdout: ") + std::strerror(errno));
        } catch (const cli::Failure &f) {
            if (std::ferror(stdout)) throw;  // no use hashing the others
            // Sends out the digests printed so far before the message, so that they appear in the
            // right order when both streams go to one place.
            std::fflush(stdout);
            std::fprintf(stderr, "dovod sm3: %s\n", f.what());
            status = cli::kExitFailure;
        }
    }
    // Digests may still be buffered at this point, so a full disk can show up as late as here.
    cli::finish_stdout();
    return status;
}

}  // namespace

DOVOD_COMMAND("sm3", "SM3 digests of files, optionally over the SM2 identity digest", run_sm3);
