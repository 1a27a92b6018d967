#!/usr/bin/env python3
"""The test runner against a program whose tests misbehave on purpose.

  runner_test.py PROBE-PROGRAM

A hang fails by the hung test's name at that test's own limit, a test that
leaves the process changed (descriptors of every kind too) fails by name
and the next test finds it put back, a group whose program leaves a process
running fails naming it, a group that runs fewer tests than it lists fails, skipped tests are
counted and named with their reasons, and a listing ignores stray output.
"""

import json
import os
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
CMAKE = os.path.join(HERE, "..", "..", "..", "cmake")
PROBE = None


def ended(pid):
    """Whether the process is gone or only waits to be reaped, within a moment
    of being killed."""
    for _ in range(100):
        try:
            with open("/proc/%d/stat" % pid, encoding="utf-8", errors="replace") as f:
                if f.read().rsplit(")", 1)[1].split()[0] in "ZX":
                    return True
        except OSError:
            return True
        time.sleep(0.02)
    return False


class Runner(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory(prefix="fw-runner-test-")
        self.results = os.path.join(self.scratch.name, "results")

    def tearDown(self):
        self.scratch.cleanup()

    def run_group(self, tests, limit=60):
        run = subprocess.run([sys.executable, os.path.join(CMAKE, "run-test-group.py"), "--executable", PROBE,
                              "--group", "Probe", "--tests", ":".join("Probe." + t for t in tests),
                              "--timeout-per-test", str(limit), "--results", self.results],
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, check=False)
        with open(os.path.join(self.results, "Probe.json"), encoding="utf-8") as f:
            outcome = json.load(f)
        return run.returncode, run.stdout.decode("utf-8", "replace"), outcome

    def outcomes(self, recorded):
        return {test["name"]: test["outcome"] for test in recorded["tests"]}

    def test_a_hang_fails_by_name_at_its_own_limit(self):
        code, output, recorded = self.run_group(["Passes", "Hangs"], limit=2)
        self.assertNotEqual(code, 0)
        self.assertIn("[  TIMEOUT ] Probe.Hangs did not end within its limit of 2 s", output)
        self.assertTrue(recorded["problems"])

    def test_a_test_that_leaves_the_process_changed_fails_by_name_and_the_next_finds_it_put_back(self):
        code, output, recorded = self.run_group(["LeavesTheProcessChanged", "FindsTheProcessAsItWas"])
        self.assertEqual(code, 1, output)
        self.assertIn("Probe.LeavesTheProcessChanged changed the process and did not put it back", output)
        for change in ("working folder / instead of", "umask", "environment variable FW_PROBE_LEFT set",
                       "disposition of signal %d (USR2) changed" % 12, "signal 10 (USR1) left blocked",
                       "(/dev/null) left open", ") left running"):
            self.assertIn(change, output)
        self.assertEqual(self.outcomes(recorded), {"Probe.LeavesTheProcessChanged": "failed",
                                                   "Probe.FindsTheProcessAsItWas": "passed"})
        self.assertEqual(recorded["problems"], [])
        self.assertNotIn("processes the test program left running were ended", output)

    def test_descriptors_left_open_fail_their_test_by_name_unless_kept_for_the_process(self):
        code, output, recorded = self.run_group(["LeavesAPipeOpen", "LeavesAnInotifyDescriptorOpen",
                                                 "LeavesAnEventCounterOpen", "RunsWorkOnTheSharedPool",
                                                 "KeepsADescriptorForTheProcess"])
        self.assertEqual(code, 1, output)
        self.assertEqual(self.outcomes(recorded), {"Probe.LeavesAPipeOpen": "failed",
                                                   "Probe.LeavesAnInotifyDescriptorOpen": "failed",
                                                   "Probe.LeavesAnEventCounterOpen": "failed",
                                                   "Probe.RunsWorkOnTheSharedPool": "passed",
                                                   "Probe.KeepsADescriptorForTheProcess": "passed"})
        for test, kind in (("LeavesAPipeOpen", "pipe:"), ("LeavesAnInotifyDescriptorOpen", "anon_inode:inotify"),
                           ("LeavesAnEventCounterOpen", "anon_inode:[eventfd]")):
            failure = next(t["message"] for t in recorded["tests"] if t["name"] == "Probe." + test)
            self.assertIn("Probe.%s changed the process and did not put it back" % test, failure)
            self.assertEqual(failure.count(") left open"), 2 if kind == "pipe:" else 1, failure)
            self.assertIn("(" + kind, failure)
        self.assertEqual(recorded["problems"], [])

    def test_a_process_left_running_when_the_program_ends_fails_the_group_by_name(self):
        code, output, recorded = self.run_group(["Passes", "StartsAProcessThatOutlivesTheProgram"])
        self.assertEqual(code, 1, output)
        self.assertEqual(self.outcomes(recorded), {"Probe.Passes": "passed",
                                                   "Probe.StartsAProcessThatOutlivesTheProgram": "passed"})
        self.assertEqual(len(recorded["problems"]), 1, recorded["problems"])
        self.assertRegex(recorded["problems"][0],
                         r"^its program left processes running \(ended now\): \d+ fw-probe-left \(")
        self.assertIn("Probe: its program left processes running", output)
        summary = subprocess.run([sys.executable, os.path.join(CMAKE, "test-summary.py"), self.results],
                                 stdout=subprocess.PIPE, check=True).stdout.decode()
        self.assertIn("Groups that failed beside their tests:\n  Probe: its program left processes running", summary)
        left = int(recorded["problems"][0].split(": ", 1)[1].split()[0])
        self.assertTrue(ended(left), "process %d was ended" % left)

    def test_a_group_that_runs_fewer_tests_than_it_lists_fails(self):
        code, output, recorded = self.run_group(["Passes", "IsNotThere"])
        self.assertEqual(code, 1, output)
        self.assertEqual(recorded["problems"], ["listed but not run: Probe.IsNotThere"])

    def test_skipped_tests_are_counted_and_named_with_their_reasons(self):
        code, output, recorded = self.run_group(["Passes", "Skips"])
        self.assertEqual(code, 0, output)
        summary = subprocess.run([sys.executable, os.path.join(CMAKE, "test-summary.py"), self.results],
                                 stdout=subprocess.PIPE, check=True).stdout.decode()
        lines = summary.splitlines()
        self.assertEqual(lines[0], "Tests: 2 run, 1 passed, 0 failed, 1 skipped")
        self.assertEqual(lines[1], "Skipped:")
        self.assertTrue(lines[2].startswith("  Probe.Skips: nothing to check here (")
                        and "ProbeTest.cpp:" in lines[2], lines[2])

    def test_the_listing_takes_no_stray_output_for_a_test(self):
        out = os.path.join(self.scratch.name, "tests.cmake")
        env = dict(os.environ, FW_PROBE_NOISE="1")
        subprocess.run([sys.executable, os.path.join(CMAKE, "test-groups.py"), "--executable", PROBE, "--out", out,
                        "--working-directory", self.scratch.name, "--python", sys.executable, "--runner", "runner",
                        "--results", self.results, "--group-size", "16"], env=env, check=True)
        with open(out, encoding="utf-8") as f:
            text = f.read()
        self.assertIn("[=[Probe.Passes:Probe.Skips:Probe.Hangs:Probe.LeavesTheProcessChanged:"
                      "Probe.FindsTheProcessAsItWas:Probe.LeavesAPipeOpen:Probe.LeavesAnInotifyDescriptorOpen:"
                      "Probe.LeavesAnEventCounterOpen:Probe.RunsWorkOnTheSharedPool:Probe.KeepsADescriptorForTheProcess:Probe.StartsAProcessThatOutlivesTheProgram]=]", text)
        self.assertNotIn("NotA", text)


if __name__ == "__main__":
    PROBE = sys.argv.pop(1)
    unittest.main()
