// dovod rand: random bytes from the library's random source.
#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "dovod.h"
#include "util.h"

namespace {

const char kHelp[] =
    "usage: dovod rand [--hex] [-out FILE] N\n"
    "\n"
    "Writes N random bytes from the library's random source (the system's\n"
    "cryptographically secure generator).\n"
    "\n"
    "options:\n"
    "  --hex        write lowercase hex and a newline instead of raw bytes\n"
    "  -out FILE    write to FILE instead of standard output; the file is\n"
    "               complete before it replaces FILE (see 'dovod --help')\n";

// Takes decimal digits alone, so a sign, a space or a 0x prefix is refused before strtoull sees
// it; strtoull itself would accept "-1" and wrap it to a huge count. "0" passes.
uint64_t parse_count(const std::string &text) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        cli::usage_error("the byte count '" + text + "' is not a number");
    // strtoull reports overflow through errno and does not clear it on success, so an old ERANGE
    // would make a good count look too large.
    errno = 0;
    unsigned long long n = std::strtoull(text.c_str(), nullptr, 10);
    if (errno == ERANGE) cli::usage_error("the byte count '" + text + "' is too large");
    return n;
}

int run_rand(const cli::Args &args) {
    auto opts = cli::parse_options(args, {"hex", "out|o="});
    if (cli::wants_help(opts, kHelp)) return 0;
    if (opts.positional.size() != 1) cli::usage_error("give the number of bytes");
    uint64_t count = parse_count(opts.positional[0]);

    cli::Output out(opts.get("out"));
    cli::SecretBytes buf(count < cli::kChunk ? count : cli::kChunk);
    bool hex = opts.has("hex");
    // Each pass takes the smaller of what is left and the buffer size: kChunk + 10 bytes need one
    // full pass and one of 10. A count of 0 skips the loop, and --hex then writes just the
    // newline.
    while (count > 0) {
        uint32_t n = static_cast<uint32_t>(count < buf.size() ? count : buf.size());
        if (SM_GenRandom(n, buf.data()) != SM_OK) cli::fail("the random source failed");
        if (hex) {
            std::string text = cli::to_hex(buf.data(), n);
            out.write(text);
        } else {
            out.write(buf.data(), n);
        }
        count -= n;
    }
    if (hex) out.write("\n", 1);
    // Comes after the last write, so a failure in the loop ends the run with nothing committed.
    out.commit();
    return 0;
}

}  // namespace

DOVOD_COMMAND("rand", "random bytes from the library's random source", run_rand);
