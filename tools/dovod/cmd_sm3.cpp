// dovod sm3: SM3 digests (GM/T 0004) of files, optionally over the SM2
// identity digest Z first (GM/T 0003.2), through the hash-object exports.
#include <cstdio>

#include "dovod.h"
#include "hashing.h"
#include "keys.h"
#include "util.h"

namespace {

const char kHelp[] =
    "usage: dovod sm3 [--id ID --pubkey KEY] [FILE...]\n"
    "\n"
    "Prints the SM3 digest of each FILE as 'DIGEST  NAME' (lowercase hex).\n"
    "With no FILE, or when FILE is '-', reads standard input.\n"
    "\n"
    "options:\n"
    "  --pubkey KEY   hash SM3(Z || data), the SM2 message digest e, where Z is\n"
    "                 the identity digest of the signer's public key; KEY is a\n"
    "                 public or private key file (PEM, DER or hex) or the public\n"
    "                 key as 128 or 130 hex digits\n"
    "  --id ID        the signer identity for Z (default 1234567812345678);\n"
    "                 needs --pubkey\n"
    "\n"
    "Exit status: 0 when every file was hashed, 1 otherwise.\n";

int run_sm3(const cli::Args &args) {
    auto opts = cli::parse_options(args, {"id=", "pubkey="});
    if (cli::wants_help(opts, kHelp)) return 0;
    if (opts.has("id") && !opts.has("pubkey")) cli::usage_error("--id needs --pubkey (the signer's public key)");
    if (opts.has("id") && opts.get("id").empty()) cli::usage_error("the identity given with --id is empty");

    cli::Bytes pubkey;
    std::string id;
    if (opts.has("pubkey")) {
        pubkey = cli::load_public_key(opts.get("pubkey"));
        id = opts.get("id", cli::kDefaultId);
    }

    std::vector<std::string> files = opts.positional;
    if (files.empty()) files.push_back("-");
    int status = 0;
    for (const auto &file : files) {
        try {
            cli::Input in(file);
            unsigned char digest[SM3_DIGEST_BYTES];
            cli::hash_input(in, pubkey, id, digest);
            std::printf("%s  %s\n", cli::to_hex(digest, sizeof digest).c_str(), in.name().c_str());
        } catch (const cli::Failure &f) {
            std::fflush(stdout);
            std::fprintf(stderr, "dovod sm3: %s\n", f.what());
            status = cli::kExitFailure;
        }
    }
    if (std::fflush(stdout) != 0) cli::fail("cannot write to stdout");
    return status;
}

}  // namespace

DOVOD_COMMAND("sm3", "SM3 digests of files, optionally over the SM2 identity digest", run_sm3);
