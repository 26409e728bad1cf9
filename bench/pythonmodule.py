#!/usr/bin/python3
"""The skerrow Python module against skerrow-scan (bench/run.sh): record_file and count_file
against skerrow-scan and skerrow-scan -c, scan_file against skerrow-scan -o, on each corpus; and
scan() of a str of the prefix's text against skerrow-scan on the prefix as a file. Every round
runs each pair once, in an order that turns from round to round, after a round that warms the
page cache; skerrow-scan's output is drained through a pipe, as in the other timings. The module
is called in this one process, so what is timed is the call, not Python's start.

Also, each in a process of its own: the peak memory of scan_file() on each corpus (the resident
set of a process that has imported the module and done nothing else is given beside it), and the
first scan() of the str, which pays for the UTF-8 form that Python keeps with a str once made.

Usage: pythonmodule.py --scanner PATH --rounds N --out FILE.json LABEL=FILE... prefix=FILE
Prints progress on standard error; writes the medians and checks as JSON.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import time

import skerrow


def run_scanner(scanner, *arguments):
    """skerrow-scan's wall time, its output drained through a pipe; returns (seconds, output
    bytes)."""
    started = time.perf_counter()
    process = subprocess.Popen([scanner, *arguments], stdout=subprocess.PIPE)
    size = 0
    while chunk := process.stdout.read(1 << 20):
        size += len(chunk)
    process.wait()
    elapsed = time.perf_counter() - started
    if process.returncode not in (0, 1):
        sys.exit(f"pythonmodule: {scanner} {arguments} ended with {process.returncode}")
    return elapsed, size


def timed(call):
    started = time.perf_counter()
    result = call()
    return time.perf_counter() - started, result


def in_child(code, *arguments):
    """Runs `code` in a new /usr/bin/python3 with the module on the same path; returns what it
    prints (JSON)."""
    completed = subprocess.run([sys.executable, "-c", code, *arguments], capture_output=True,
                               text=True, check=True)
    return json.loads(completed.stdout)


# The peak resident memory of the process, as the kernel keeps it for its memory since its exec
# (getrusage's ru_maxrss would count the memory of the parent that forked it).
PEAK = """
import json, sys, skerrow
def peak_kib():
    with open("/proc/self/status") as status:
        return next(int(line.split()[1]) for line in status if line.startswith("VmHWM:"))
before = peak_kib()
addresses = skerrow.scan_file(sys.argv[1])
print(json.dumps({"count": len(addresses), "baseline_kib": before, "peak_kib": peak_kib()}))
"""

FIRST_SCAN = """
import json, sys, time, skerrow
with open(sys.argv[1], "rb") as file:
    text = file.read().decode("utf-8", "replace")
started = time.perf_counter()
addresses = skerrow.scan(text)
first = time.perf_counter() - started
started = time.perf_counter()
skerrow.scan(text)
print(json.dumps({"first": first, "again": time.perf_counter() - started,
                  "count": len(addresses)}))
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--scanner", required=True)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--out", required=True)
    parser.add_argument("inputs", nargs="+")
    options = parser.parse_args()
    inputs = dict(entry.split("=", 1) for entry in options.inputs)
    prefix = inputs.pop("prefix")
    scanner = options.scanner

    # The pairs: (group, name) -> a function that returns seconds.
    pairs = {}
    for label, path in inputs.items():
        pairs[(label, "skerrow-scan")] = lambda path=path: run_scanner(scanner, path)[0]
        pairs[(label, "record_file")] = lambda path=path: timed(lambda: skerrow.record_file(path))[0]
        pairs[(label, "skerrow-scan -c")] = lambda path=path: run_scanner(scanner, "-c", path)[0]
        pairs[(label, "count_file")] = lambda path=path: timed(lambda: skerrow.count_file(path))[0]
        pairs[(label, "skerrow-scan -o")] = lambda path=path: run_scanner(scanner, "-o", path)[0]
        pairs[(label, "scan_file")] = lambda path=path: timed(lambda: skerrow.scan_file(path))[0]
    with open(prefix, "rb") as file:
        text = file.read().decode("utf-8", "replace")
    pairs[("prefix", "skerrow-scan")] = lambda: run_scanner(scanner, prefix)[0]
    pairs[("prefix", "scan(str)")] = lambda: timed(lambda: skerrow.scan(text))[0]

    checks = []
    # The module's bytes are skerrow-scan's; its addresses are -o's, and the str's the file's.
    for label, path in list(inputs.items()) + [("prefix", prefix)]:
        record = subprocess.run([scanner, path], capture_output=True).stdout
        lines = subprocess.run([scanner, "-o", path], capture_output=True).stdout
        addresses = [line.decode("utf-8", "surrogateescape") for line in lines.split(b"\n")[:-1]]
        same = skerrow.record_file(path) == record and skerrow.scan_file(path) == addresses
        if label == "prefix":
            same = same and skerrow.scan(text) == addresses
        checks.append(["PASS" if same else "FAIL",
                       f"python: the module's record and addresses equal skerrow-scan's ({label})",
                       f"{len(addresses)} addresses"])
        print(f"python: {label} checked", file=sys.stderr)

    times = {key: [] for key in pairs}
    keys = list(pairs)
    for round_number in range(options.rounds + 1):
        turned = keys[round_number % len(keys):] + keys[:round_number % len(keys)]
        for key in turned:
            elapsed = pairs[key]()
            if round_number > 0:
                times[key].append(elapsed)
        print(f"python: round {round_number} of {options.rounds}"
              f"{' (warm-up)' if round_number == 0 else ''}", file=sys.stderr)

    peaks = {label: in_child(PEAK, path) for label, path in inputs.items()}
    first = in_child(FIRST_SCAN, prefix)
    result = {
        "medians": {f"{group}|{name}": statistics.median(values)
                    for (group, name), values in times.items()},
        "peaks": peaks,
        "first_scan": first,
        "sizes": {label: os.path.getsize(path) for label, path in list(inputs.items())
                  + [("prefix", prefix)]},
        "checks": checks,
    }
    with open(options.out, "w", encoding="utf-8") as out:
        json.dump(result, out, indent=1)


if __name__ == "__main__":
    main()
