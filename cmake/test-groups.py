#!/usr/bin/env python3
"""Registers a GoogleTest program's tests with CTest in groups.

Run by CTest before the tests (cmake/TestGroups.cmake): lists the program's
tests and writes a CTest file that runs them a group at a time, one process
for up to --group-size tests of one suite. Starting a sanitised test program
costs more than most of its tests, so one process per test spent most of the
suite's time starting programs. A group's tests are the program's own; each
still passes or fails by itself in the group's output.
"""

import argparse
import subprocess
import sys


def listed_tests(executable, test_filter, timeout):
    command = [executable, "--gtest_list_tests"]
    if test_filter:
        command.append("--gtest_filter=" + test_filter)
    run = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=timeout, check=False)
    output = run.stdout.decode("utf-8", "replace")
    if run.returncode != 0:
        sys.exit("cannot list the tests of %s (exit %d):\n%s" % (executable, run.returncode, output))
    suites = []  # (suite, [test names]) in the program's order
    for line in output.splitlines():
        if not line.strip() or line.startswith("Running main()"):
            continue
        if not line.startswith(" "):
            suite = line.split("#")[0].strip()
            if suite.endswith("."):
                suites.append((suite[:-1], []))
            continue
        name = line.split("#")[0].strip()
        if suites and name:
            suites[-1][1].append(name)
    return suites


def groups(suites, size):
    for suite, tests in suites:
        chunks = [tests[i:i + size] for i in range(0, len(tests), size)]
        for number, chunk in enumerate(chunks, 1):
            if len(chunk) == 1:
                name = suite + "." + chunk[0]
            elif len(chunks) == 1:
                name = suite
            else:
                name = "%s#%d" % (suite, number)
            yield name, ":".join(suite + "." + test for test in chunk)


def bracket(text):
    equals = "="
    while "]" + equals + "]" in text:
        equals += "="
    return "[" + equals + "[" + text + "]" + equals + "]"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--executable", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--working-directory", required=True)
    parser.add_argument("--group-size", type=int, default=1)
    parser.add_argument("--filter", default="")
    parser.add_argument("--discovery-timeout", type=int, default=60)
    parser.add_argument("--timeout-per-test", type=int, default=600)
    parser.add_argument("--property", action="append", default=[], metavar="NAME=VALUE")
    args = parser.parse_args()

    lines = []
    for name, test_filter in groups(listed_tests(args.executable, args.filter, args.discovery_timeout),
                                    max(1, args.group_size)):
        lines.append("add_test(%s %s %s)" % (bracket(name), bracket(args.executable),
                                             bracket("--gtest_filter=" + test_filter)))
        # Each test keeps the limit it would have alone: a group of tests
        # that are slow beside other work (a scan's threads run at the
        # lowest priority) must not fail for the sum of theirs.
        tests = test_filter.count(":") + 1
        properties = [("WORKING_DIRECTORY", args.working_directory), ("TIMEOUT", str(args.timeout_per_test * tests))]
        properties += [tuple(p.split("=", 1)) for p in args.property]
        lines.append("set_tests_properties(%s PROPERTIES %s)" % (
            bracket(name), " ".join("%s %s" % (key, bracket(value)) for key, value in properties)))
    with open(args.out, "w", encoding="utf-8") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
