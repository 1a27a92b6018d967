#!/usr/bin/env python3
"""Counts the outcomes the test groups recorded (cmake/run-test-group.py).

  test-summary.py [--title TEXT] RESULTS-FOLDER...

Prints how many tests ran, passed, failed and were skipped, then every
skipped test with its reason, every failed test and every group that failed
beside its tests (ran other tests than it lists, ended early). Exits 1 when a folder holds no outcome at all.
"""

import argparse
import glob
import json
import os
import sys


def reason(message):
    # "file:line\nSkipped\nwhy": the why first, then where.
    lines = [line.strip() for line in message.strip().splitlines() if line.strip()]
    where = lines[0] if lines and ":" in lines[0] and " " not in lines[0] else ""
    rest = [line for line in lines[1 if where else 0:] if line != "Skipped"]
    text = " ".join(rest) or "no reason given"
    return text + (" (" + where + ")" if where else "")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--title", default="Tests")
    parser.add_argument("folders", nargs="+")
    args = parser.parse_args()

    counts = {"passed": 0, "failed": 0, "skipped": 0, "not run": 0}
    skipped, failed, problems = [], [], []
    empty = []
    for folder in args.folders:
        files = sorted(glob.glob(os.path.join(folder, "*.json")))
        if not files:
            empty.append(folder)
        for path in files:
            with open(path, encoding="utf-8") as f:
                group = json.load(f)
            problems += ["%s: %s" % (group["group"], p) for p in group["problems"]]
            for test in group["tests"]:
                counts[test["outcome"]] = counts.get(test["outcome"], 0) + 1
                if test["outcome"] == "skipped":
                    skipped.append((test["name"], reason(test["message"])))
                elif test["outcome"] == "failed":
                    failed.append(test["name"])

    run = counts["passed"] + counts["failed"] + counts["skipped"]
    line = "%s: %d run, %d passed, %d failed, %d skipped" % (
        args.title, run, counts["passed"], counts["failed"], counts["skipped"])
    if counts["not run"]:
        line += ", %d listed but not run" % counts["not run"]
    print(line)
    if skipped:
        print("Skipped:")
        for name, why in sorted(skipped):
            print("  %s: %s" % (name, why))
    if failed:
        print("Failed:")
        for name in sorted(failed):
            print("  " + name)
    if problems:
        print("Groups that failed beside their tests:")
        for problem in problems:
            print("  " + problem)
    for folder in empty:
        print("No test outcomes in %s" % folder)
    return 1 if empty else 0


if __name__ == "__main__":
    sys.exit(main())
