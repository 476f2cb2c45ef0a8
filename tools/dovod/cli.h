// Command registry of the dovod tool. Each command lives in its own file and
// registers itself with DOVOD_COMMAND; self-tests register with
// DOVOD_SELFTEST and are run by "dovod selftest".
#pragma once

#include <string>
#include <vector>

namespace cli {

using Args = std::vector<std::string>;
// A command gets its arguments after the command name and returns the
// process exit status.
using CommandFn = int (*)(const Args &args);
// A self-test returns true on success; it may print detail to stderr.
using SelftestFn = bool (*)();

struct Command {
    const char *name;
    const char *summary;
    CommandFn run;
};

struct Selftest {
    const char *name;
    SelftestFn run;
};

std::vector<Command> &commands();
std::vector<Selftest> &selftests();

struct RegisterCommand {
    RegisterCommand(const char *name, const char *summary, CommandFn fn) {
        commands().push_back({name, summary, fn});
    }
};
struct RegisterSelftest {
    RegisterSelftest(const char *name, SelftestFn fn) { selftests().push_back({name, fn}); }
};

}  // namespace cli

#define DOVOD_CLI_CAT2(a, b) a##b
#define DOVOD_CLI_CAT(a, b) DOVOD_CLI_CAT2(a, b)
#define DOVOD_COMMAND(name, summary, fn) \
    static ::cli::RegisterCommand DOVOD_CLI_CAT(dovod_command_, __LINE__)(name, summary, fn)
#define DOVOD_SELFTEST(name, fn) \
    static ::cli::RegisterSelftest DOVOD_CLI_CAT(dovod_selftest_, __LINE__)(name, fn)
