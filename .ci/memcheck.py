#!/usr/bin/env python3
"""Runs the whole test suite of a build folder under Valgrind memcheck.

Every test program of the build (the GoogleTest executables) runs once,
whole, under memcheck, in the folder CTest runs it from. Other tests (those
driven by a script, such as the command-line tests, and programs run with
arguments of their own) run as CTest would run them, with every program of
the build on their command line replaced by a wrapper that starts it under
memcheck. Any memory error or definite or indirect leak fails.

Usage: memcheck.py <build-dir> [jobs]"""

import concurrent.futures
import json
import os
import shutil
import shlex
import stat
import time
import subprocess
import sys
import tempfile

# --track-origins=yes explains an uninitialised value but doubles the time:
# add it by hand when a report needs it. Reading the inlined-call tables of
# every object's debug information (libc's from libc6-dbg among them) and
# the gdb server's start take about a third of a second per process, and
# the tool tests start hundreds: reports show the outermost function of an
# inlined chain instead (what is checked is the same).
VALGRIND = ["valgrind", "--quiet", "--error-exitcode=99", "--leak-check=full",
            "--errors-for-leak-kinds=definite,indirect", "--show-leak-kinds=definite,indirect",
            "--read-inline-info=no", "--vgdb=no"]

# Valgrind is some thirty times slower, and each start of the tool costs
# about a second: the stress test takes fewer rounds (it runs its threads
# one at a time anyway), the allocation-failure sweeps try every 16th
# failure point, the command-line bad-input test fewer truncation points
# (the start, the middle and the end of each kind of file) and one of its
# two wrong keys per SM4 mode, the command-line tests run each command,
# option and form once instead of in every combination with every message
# size (DOVOD_CLI_QUICK in tests/cli/cli_test.py says which). All of them
# run in full in the plain and sanitizer passes; the constant-time test has
# no quick mode.
ENV = dict(os.environ, DOVOD_STRESS_ROUNDS="3", DOVOD_SWEEP_STRIDE="16", DOVOD_CLI_ROBUST_QUICK="1",
           DOVOD_CLI_QUICK="1")

# Programs that run once more, with these variables: the constant-time test
# checks the cores the process chose from what Valgrind's CPUID shows (the
# avx2 SM4 core, for one: it shows AVX2 and AES-NI but no VAES, and the
# avx2 core is the vaes core's pass with 128-bit aesenclast, so its code is
# checked where VAES cannot run); with DOVOD_TEST_CPU=aesni it checks the
# aesni SM4 core's xmm pass and the ssse3 SM3 core (about 3 s), with
# DOVOD_TEST_CPU=aesni-sse the same code in the SSE encoding of the
# aesni-sse core (about 3 s), with DOVOD_TEST_CPU=portable the portable
# cores of SM4, SM3 and the curve engine (about 4 s).
RERUNS = {"test_ct": [{"DOVOD_TEST_CPU": "aesni"}, {"DOVOD_TEST_CPU": "aesni-sse"}, {"DOVOD_TEST_CPU": "portable"}]}


def kernel_cpu_flags():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("flags"):
                    return set(line.split(":", 1)[1].split())
    except OSError:
        pass
    return set()


# Valgrind's virtual CPU runs mulx, adcx and adox, but its CPUID shows no
# ADX: the programs of the cores add it back (DOVOD_TEST_CPU in
# tests/support/test_main.cpp), so that they run the curve code production
# runs on this CPU, the constant-time test among them.
if "adx" in kernel_cpu_flags() and "DOVOD_TEST_CPU" not in ENV:
    ENV["DOVOD_TEST_CPU"] = "all+adx"


def main():
    build = os.path.abspath(sys.argv[1])
    jobs = int(sys.argv[2]) if len(sys.argv) > 2 else os.cpu_count() or 2
    info = json.loads(subprocess.run(["ctest", "--show-only=json-v1"], cwd=build, check=True,
                                     stdout=subprocess.PIPE).stdout)
    programs, scripted = {}, {}
    for test in info["tests"]:
        command = test.get("command")
        if not command:
            continue
        props = {p["name"]: p["value"] for p in test.get("properties", [])}
        if "interop" in props.get("LABELS", []):
            # Agreement with other libraries is a matter of bytes, checked in
            # the plain and sanitizer runs; the tool's code paths they take
            # run here in the command-line tests.
            continue
        cwd = props.get("WORKING_DIRECTORY", build)
        # GoogleTest programs run once, whole; a program of the build run
        # with arguments of its own (a generator's --check) runs as its test
        # does, through the wrapper like the script-driven tests.
        if command[0].startswith(build + os.sep) and all(a.startswith("--gtest_") for a in command[1:]):
            programs.setdefault(command[0], cwd)
        else:
            scripted[test["name"]] = (command, cwd)

    logs = tempfile.mkdtemp(prefix="memcheck-")
    wrappers = {}

    def wrapper(program):
        # A script that starts program under memcheck, one log per process.
        if program not in wrappers:
            path = os.path.join(logs, "wrap-" + os.path.basename(program))
            with open(path, "w") as f:
                f.write("#!/bin/sh\nexec %s --log-file=%s %s \"$@\"\n" % (
                    " ".join(VALGRIND), shlex.quote(os.path.join(logs, os.path.basename(program) + ".%p.log")),
                    shlex.quote(program)))
            os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)
            wrappers[program] = path
        return wrappers[program]

    def run_program(program, cwd, extra=None):
        start = time.time()
        p = subprocess.run(VALGRIND + [program, "--gtest_brief=1"], cwd=cwd, env=dict(ENV, **(extra or {})),
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        name = os.path.basename(program) + "".join(" %s=%s" % kv for kv in sorted((extra or {}).items()))
        return name, p.returncode == 0, p.stdout.decode(errors="replace"), time.time() - start

    def run_scripted(name, command, cwd):
        start = time.time()
        cmd = [wrapper(a) if a.startswith(build + os.sep) and os.access(a, os.X_OK) and os.path.isfile(a)
               else a for a in command]
        p = subprocess.run(cmd, cwd=cwd, env=ENV, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        return name, p.returncode == 0, p.stdout.decode(errors="replace"), time.time() - start

    for program in sorted(programs):
        wrapper(program)  # prepare before the pool, so the dictionary is not shared
    for command, _ in scripted.values():
        for a in command:
            if a.startswith(build + os.sep) and os.path.isfile(a) and os.access(a, os.X_OK):
                wrapper(a)

    failed = False
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        # The script-driven tests start many processes and take longest:
        # they go first, so that the pool ends evenly.
        futures = [pool.submit(run_scripted, n, c, cwd) for n, (c, cwd) in sorted(scripted.items())]
        futures += [pool.submit(run_program, p, cwd) for p, cwd in sorted(programs.items())]
        futures += [pool.submit(run_program, p, cwd, extra) for p, cwd in sorted(programs.items())
                    for extra in RERUNS.get(os.path.basename(p), [])]
        for f in concurrent.futures.as_completed(futures):
            name, ok, output, seconds = f.result()
            print("%-36s %-7s %6.1fs" % (name, "clean" if ok else "FAILED", seconds), flush=True)
            if not ok:
                failed = True
                print(output[-6000:])
    # Processes started through the wrappers report into their logs.
    for log in sorted(os.listdir(logs)):
        if log.endswith(".log") and os.path.getsize(os.path.join(logs, log)) > 0:
            failed = True
            with open(os.path.join(logs, log)) as f:
                print("memcheck report %s:\n%s" % (log, f.read()[-6000:]))
    started = sum(1 for log in os.listdir(logs) if log.endswith(".log"))
    print("%d test programs, %d script-driven tests (%d processes started through wrappers)"
          % (len(programs), len(scripted), started))
    shutil.rmtree(logs)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
