// dovod: command-line front end of the dovod-1 library.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "cli.h"
#include "dovod.h"
#include "util.h"

namespace cli {

// The list is built on the first call, so code running during static initialisation in another
// source file can add to it whatever the order of initialisation.
std::vector<Command> &commands() {
    static std::vector<Command> list;
    return list;
}

std::vector<Selftest> &selftests() {
    static std::vector<Selftest> list;
    return list;
}

}  // namespace cli

namespace {

void usage(std::FILE *out) {
    std::fprintf(out, "usage: dovod <command> [options]\n\ncommands:\n");
    // A copy, so sorting for display leaves the registered order alone.
    auto list = cli::commands();
    std::sort(list.begin(), list.end(),
              [](const cli::Command &a, const cli::Command &b) { return std::strcmp(a.name, b.name) < 0; });
    for (const auto &c : list) std::fprintf(out, "  %-10s %s\n", c.name, c.summary);
    std::fprintf(out,
                 "\noptions:\n"
                 "  --help      this list\n"
                 "  --version   the tool's version\n"
                 "\n'dovod <command> --help' describes a command.\n"
                 "\n"
                 "Output files (-out, -pubout) are written in full before they take the\n"
                 "place of the target, which keeps its mode and owner: a failure leaves an\n"
                 "existing file as it was. Symbolic links are followed. A file with several\n"
                 "hard links is overwritten in place once the output is complete, so that\n"
                 "all its names keep seeing the same file. Devices, FIFOs and terminals are\n"
                 "written directly, never replaced. Two outputs naming one file are refused.\n");
}

const char kSelftestHelp[] =
    "usage: dovod selftest\n"
    "\n"
    "Runs the known-answer tests through the library's exports and prints one\n"
    "line per test and a summary. Exit status 0 only when every test passed.\n";

int run_selftest(const cli::Args &args) {
    auto opts = cli::parse_options(args, {});
    if (cli::wants_help(opts, kSelftestHelp)) return 0;
    if (!opts.positional.empty()) cli::usage_error("selftest takes no arguments");
    int failed = 0, passed = 0;
    // Families in the order they build on each other.
    auto rank = [](const char *name) {
        // The position in this table is the rank: "sm3..." gives 0 and "sm2..." gives 2. Names
        // outside the table get 3 and run last.
        static const char *const order[] = {"sm3", "sm4", "sm2"};
        for (int i = 0; i < 3; i++)
            if (std::strncmp(name, order[i], 3) == 0) return i;
        return 3;
    };
    auto tests = cli::selftests();
    // The stable sort keeps tests of one family in the order in which they were registered.
    std::stable_sort(tests.begin(), tests.end(),
                     [&](const cli::Selftest &a, const cli::Selftest &b) { return rank(a.name) < rank(b.name); });
    for (const auto &t : tests) {
        bool ok = false;
        try {
            // An exception leaves ok false, so the test counts as failed and the remaining ones
            // still run.
            ok = t.run();
        } catch (const std::exception &e) {
            std::fprintf(stderr, "%s: %s\n", t.name, e.what());
        }
        std::printf("%-46s %s\n", t.name, ok ? "ok" : "FAILED");
        (ok ? passed : failed)++;
    }
    std::printf("%d passed, %d failed\n", passed, failed);
    // With no tests registered nothing has failed, but nothing has been shown either, so that also
    // returns 1.
    return failed == 0 && passed > 0 ? 0 : 1;
}

DOVOD_COMMAND("selftest", "run the known-answer self-tests", run_selftest);

}  // namespace

int main(int argc, char **argv) {
    // Without a command the list goes to stderr with status 2, while a request for help prints it
    // to stdout with status 0.
    if (argc < 2) {
        usage(stderr);
        return 2;
    }
    std::string name = argv[1];
    if (name == "--help" || name == "-h" || name == "help") {
        usage(stdout);
        return 0;
    }
    if (name == "--version") {
        std::printf("dovod %s\n", DOVOD_VERSION);
        return 0;
    }
    // Comes before the command is run, and after the help and version answers, which do not need
    // the library.
    SM_Initialize();
    cli::Args args(argv + 2, argv + argc);
    for (const auto &c : cli::commands()) {
        if (name != c.name) continue;
        cli::set_help_topic(c.name);
        try {
            int status = c.run(args);
            // Inside the try block, so that an exception thrown while finishing the output is
            // reported under the command's name instead of the command's status being returned.
            cli::finish_stdout();
            return status;
        } catch (const cli::Failure &f) {
            // Output already printed is pushed out first, so it comes before the error message
            // when both streams go to the same place.
            std::fflush(stdout);
            std::fprintf(stderr, "dovod %s: %s\n", c.name, f.what());
            if (f.status == cli::kExitUsage)
                std::fprintf(stderr, "See 'dovod %s --help'.\n", cli::help_topic().c_str());
            // A Failure brings its own exit status; other standard exceptions end with
            // kExitFailure.
            return f.status;
        } catch (const std::exception &e) {
            std::fflush(stdout);
            std::fprintf(stderr, "dovod %s: %s\n", c.name, e.what());
            return cli::kExitFailure;
        }
    }
    std::fprintf(stderr, "dovod: unknown command '%s'\nSee 'dovod --help'.\n", name.c_str());
    return 2;
}
