#!/usr/bin/python3
"""A stand-in miner for the window tests: prints the lines of a script, as a
miner prints its output, paced by the test.

    fake_miner.py SCRIPT GATES

A script line is printed as it is, except for these:
    @until NAME   the lines up to @end are printed once a second until the
                  file GATES/go-NAME exists
    @repeat       the lines up to @end are printed once a second for ever
    @exit N       ends with status N
"""
import os
import sys
import time


def blocks(lines):
    """Splits the script into ("line", text), ("until", name, body),
    ("repeat", body) and ("exit", status) steps."""
    steps, i = [], 0
    while i < len(lines):
        line = lines[i]
        if line.startswith("@until ") or line == "@repeat":
            end = lines.index("@end", i)
            body = lines[i + 1:end]
            steps.append(("until", line.split(" ", 1)[1], body) if line != "@repeat" else ("repeat", body))
            i = end + 1
            continue
        steps.append(("exit", int(line.split()[1])) if line.startswith("@exit ") else ("line", line))
        i += 1
    return steps


def main():
    script, gates = sys.argv[1], sys.argv[2]
    with open(script, encoding="utf-8") as f:
        lines = f.read().splitlines()
    for step in blocks(lines):
        if step[0] == "line":
            print(step[1], flush=True)
        elif step[0] == "exit":
            return step[1]
        else:
            gate = os.path.join(gates, "go-" + step[1]) if step[0] == "until" else None
            while gate is None or not os.path.exists(gate):
                for line in step[-1]:
                    print(line, flush=True)
                time.sleep(1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
