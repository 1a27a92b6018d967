#!/usr/bin/env python3
"""Runs one group of a GoogleTest program's tests for CTest, and checks it.

The group passes only when the program ran exactly the tests it lists (by
GoogleTest's XML report), none failed, the program ended well and left no
process running. Each test keeps its own limit: the program's watchdog ends
it when one test takes longer (tests/support/TestWatchdog.h). The outcome of every test, with a
skipped test's reason, goes to a file in --results for scripts/test's count.
"""

import argparse
import ctypes
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ElementTree

PR_SET_PDEATHSIG = 1


def die_with_parent():
    # CTest ends this script, not the program, when the group's own limit
    # passes; the program must not outlive it.
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)


def outcomes(report):
    """(full name, outcome, message) of every test the XML report holds."""
    tests = []
    for case in ElementTree.parse(report).getroot().iter("testcase"):
        name = case.get("classname", "") + "." + case.get("name", "")
        if case.get("status") != "run":
            tests.append((name, "not run", ""))
            continue
        failures = case.findall("failure")
        skips = case.findall("skipped")
        if failures:
            tests.append((name, "failed", failures[0].get("message", "")))
        elif skips or case.get("result") == "skipped":
            reason = skips[0].get("message", "") if skips else ""
            tests.append((name, "skipped", reason))
        else:
            tests.append((name, "passed", ""))
    return tests


def check(listed, tests):
    """What differs between the tests listed and those the report holds."""
    problems = []
    ran = [name for name, outcome, _ in tests if outcome != "not run"]
    missing = [name for name in listed if name not in ran]
    extra = [name for name in ran if name not in listed]
    repeated = sorted({name for name in ran if ran.count(name) > 1})
    if missing:
        problems.append("listed but not run: " + ", ".join(missing))
    if extra:
        problems.append("run but not listed: " + ", ".join(extra))
    if repeated:
        problems.append("run more than once: " + ", ".join(repeated))
    if len(ran) != len(listed) and not (missing or extra or repeated):
        problems.append("%d tests run, %d listed" % (len(ran), len(listed)))
    return problems


def left_in_group(group):
    """(pid, what) of every process of the group that is still running; one
    that has ended and waits to be reaped is not running."""
    left = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry, encoding="utf-8", errors="replace") as f:
                stat = f.read()
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                command = f.read().replace(b"\0", b" ").decode("utf-8", "replace").strip()
        except OSError:
            continue
        # pid (name) state ppid pgrp ...; the name may hold spaces and ')'.
        close = stat.rfind(")")
        fields = stat[close + 2:].split()
        if len(fields) < 3 or int(fields[2]) != group or fields[0] in "ZX":
            continue
        name = stat[stat.find("(") + 1:close]
        if len(command) > 200:
            command = command[:200] + "..."
        left.append((int(entry), "%s %s (%s)" % (entry, name, command)))
    return sorted(left)


def settled_left_in_group(group):
    # A process told to end as the program ended (its parent-death signal)
    # may take a moment: what is gone within this time was not left running.
    left = left_in_group(group)
    for _ in range(100):
        if not left:
            break
        time.sleep(0.02)
        left = left_in_group(group)
    return left


def describe_end(code):
    if code < 0:
        try:
            return "ended by signal %s" % signal.Signals(-code).name
        except ValueError:
            return "ended by signal %d" % -code
    if code == 124:
        return "ended by its watchdog (exit 124)"
    return "exit %d" % code


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--executable", required=True)
    parser.add_argument("--group", required=True, help="the CTest name of the group")
    parser.add_argument("--tests", required=True, help="the group's tests, full names joined by ':'")
    parser.add_argument("--timeout-per-test", type=int, required=True)
    parser.add_argument("--results", required=True, help="folder for the group's outcome")
    args = parser.parse_args()

    listed = [name for name in args.tests.split(":") if name]
    os.makedirs(args.results, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix="fw-group-") as scratch:
        report = os.path.join(scratch, "report.xml")
        env = dict(os.environ, FW_TEST_LIMIT=str(args.timeout_per_test))
        command = [args.executable, "--gtest_filter=" + args.tests, "--gtest_output=xml:" + report]
        sys.stdout.flush()
        process = subprocess.Popen(command, env=env, start_new_session=True, preexec_fn=die_with_parent)
        try:
            code = process.wait()
        except KeyboardInterrupt:
            os.killpg(process.pid, signal.SIGKILL)
            raise
        # Whatever the program left running in its group fails the group,
        # by name, and ends with it.
        problems = []
        left = settled_left_in_group(process.pid)
        if left:
            problems.append("its program left processes running (ended now): " + ", ".join(what for _, what in left))
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass

        tests = []
        if os.path.exists(report):
            try:
                tests = outcomes(report)
            except ElementTree.ParseError as error:
                problems.append("its report cannot be read: %s" % error)
            else:
                problems += check(listed, tests)
        else:
            problems.append("the program ended before it reported (%s)" % describe_end(code))
        failed = [name for name, outcome, _ in tests if outcome == "failed"]
        if code != 0 and not failed and not problems:
            problems.append("the program failed after its tests passed (%s)" % describe_end(code))

    # Tests with no report were not run.
    reported = {name for name, _, _ in tests}
    tests += [(name, "not run", "") for name in listed if name not in reported]
    safe = re.sub(r"[^A-Za-z0-9_.#-]", "_", args.group)
    with open(os.path.join(args.results, safe + ".json"), "w", encoding="utf-8") as out:
        json.dump({"group": args.group, "problems": problems,
                   "tests": [{"name": n, "outcome": o, "message": m} for n, o, m in tests]}, out)

    for name, outcome, message in tests:
        if outcome == "skipped":
            print("%s skipped: %s" % (name, message.strip().replace("\n", " ")))
    for problem in problems:
        print("%s: %s" % (args.group, problem), file=sys.stderr)
    return 1 if problems or failed or code != 0 else 0


if __name__ == "__main__":
    sys.exit(main())
