#!/usr/bin/env python3
"""Registers a GoogleTest program's tests with CTest in groups.

Run by CTest before the tests (cmake/TestGroups.cmake): lists the program's
tests and writes a CTest file that runs them a group at a time, one process
for up to --group-size tests of one suite. Starting a sanitised test program
costs more than most of its tests, so one process per test spent most of the
suite's time starting programs. Each group runs through
cmake/run-test-group.py, which checks that it ran exactly the tests listed
here and records each test's outcome; each test still passes or fails by
itself in the group's output.
"""

import argparse
import os
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree


def listed_tests(executable, test_filter, timeout):
    """(suite, [test names]) in the program's order, from its XML listing:
    whatever else the program prints is never taken for a test."""
    with tempfile.TemporaryDirectory(prefix="fw-list-") as scratch:
        listing = os.path.join(scratch, "tests.xml")
        command = [executable, "--gtest_list_tests", "--gtest_output=xml:" + listing]
        if test_filter:
            command.append("--gtest_filter=" + test_filter)
        run = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=timeout,
                             check=False)
        output = run.stdout.decode("utf-8", "replace")
        if run.returncode != 0 or not os.path.exists(listing):
            sys.exit("cannot list the tests of %s (exit %d):\n%s" % (executable, run.returncode, output))
        root = ElementTree.parse(listing).getroot()
    suites = []
    for suite in root.iter("testsuite"):
        # Disabled tests are listed but never run.
        tests = [case.get("name") for case in suite.iter("testcase")
                 if not case.get("name").startswith("DISABLED_")]
        if tests and not suite.get("name").startswith("DISABLED_"):
            suites.append((suite.get("name"), tests))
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
    parser.add_argument("--python", required=True)
    parser.add_argument("--runner", required=True, help="cmake/run-test-group.py")
    parser.add_argument("--results", required=True, help="folder for each group's outcome")
    parser.add_argument("--group-size", type=int, default=1)
    parser.add_argument("--filter", default="")
    parser.add_argument("--discovery-timeout", type=int, default=60)
    parser.add_argument("--timeout-per-test", type=int, default=600)
    parser.add_argument("--property", action="append", default=[], metavar="NAME=VALUE")
    args = parser.parse_args()

    lines = []
    for name, test_filter in groups(listed_tests(args.executable, args.filter, args.discovery_timeout),
                                    max(1, args.group_size)):
        # -S: the runner needs the standard library only, and starts sooner.
        command = [args.python, "-S", args.runner, "--executable", args.executable, "--group", name,
                   "--tests", test_filter, "--timeout-per-test", str(args.timeout_per_test),
                   "--results", args.results]
        lines.append("add_test(%s %s)" % (bracket(name), " ".join(bracket(part) for part in command)))
        # Each test has its own limit inside the group (the program's
        # watchdog ends it, naming the test); the group's limit only backs
        # that up, so it is not the sum of its tests' limits: a hang must
        # fail by name long before any outer limit.
        tests = test_filter.count(":") + 1
        properties = [("WORKING_DIRECTORY", args.working_directory),
                      ("TIMEOUT", str(args.timeout_per_test * min(tests, 2)))]
        properties += [tuple(p.split("=", 1)) for p in args.property]
        lines.append("set_tests_properties(%s PROPERTIES %s)" % (
            bracket(name), " ".join("%s %s" % (key, bracket(value)) for key, value in properties)))
    with open(args.out, "w", encoding="utf-8") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
