#!/usr/bin/env python3
"""Reads what bench/run.sh measured into OUT and prints the tables and the targets.
Exits 1 when a target or a check failed, or when a measurement is missing."""

import glob
import json
import os
import statistics
import sys

MIB = 1 << 20
CORPORA = ("real-lf", "real-crlf", "dense")
TOOLS = ("skerrow-scan", "rg", "grep", "wc")
PATHOLOGICAL = ("at-dot", "letters", "mailto-line", "mailto-token")
WHOLE_CORPORA = ("real-lf", "dense")


def read_tsv(path):
    with open(path, encoding="utf-8") as file:
        return [line.rstrip("\n").split("\t") for line in file if line.strip()]


class Results:
    def __init__(self, out):
        self.sizes = {row[0]: int(row[2]) for row in read_tsv(os.path.join(out, "files.tsv"))}
        self.memory = {row[0]: (int(row[1]) * 1024, int(row[2]))
                       for row in read_tsv(os.path.join(out, "memory.tsv"))}
        self.checks = read_tsv(os.path.join(out, "checks.tsv"))
        addresses = os.path.join(out, "dense-addresses.txt")
        self.dense_addresses = None
        if os.path.exists(addresses):
            with open(addresses, encoding="utf-8") as file:
                self.dense_addresses = int(file.read().strip() or 0)
        self.wall = {}
        self.cpu = {}
        for path in sorted(glob.glob(os.path.join(out, "times", "*.json"))):
            group = os.path.basename(path).rsplit("-", 1)[0]
            with open(path, encoding="utf-8") as file:
                for result in json.load(file)["results"]:
                    key = (group, result["command"])
                    self.wall.setdefault(key, []).append(result["times"][0])
                    self.cpu.setdefault(key, []).append(result["user"] + result["system"])

    def median(self, group, command):
        times = self.wall.get((group, command))
        return statistics.median(times) if times else None

    def cpu_median(self, group, command):
        times = self.cpu.get((group, command))
        return statistics.median(times) if times else None


def seconds(value):
    return "-" if value is None else f"{value:.3f}"


def ratio(numerator, denominator):
    if numerator is None or not denominator:
        return None
    return numerator / denominator


def number(value, digits=2):
    return "-" if value is None else f"{value:.{digits}f}"


def table(header, rows):
    widths = [max(len(str(row[i])) for row in [header] + rows) for i in range(len(header))]
    lines = ["  ".join(str(cell).rjust(width) if i else str(cell).ljust(width)
                       for i, (cell, width) in enumerate(zip(row, widths)))
             for row in [header] + rows]
    lines.insert(1, "  ".join("-" * width for width in widths))
    return "\n".join(lines)


def load_json(out, name):
    path = os.path.join(out, name)
    if not os.path.exists(path):
        return None
    with open(path, encoding="utf-8") as file:
        return json.load(file)


def python_module(out, verdicts, target):
    """The module against skerrow-scan (bench/pythonmodule.py)."""
    measured = load_json(out, "python.json")
    if measured is None:
        verdicts.append(("FAIL", "python: the module was measured", "no python.json"))
        return
    median = lambda group, name: measured["medians"].get(f"{group}|{name}")  # noqa: E731
    print("The Python module against skerrow-scan: median wall time in seconds (the module's "
          "calls timed in one process), scan_file's cost per address and peak memory.")
    rows = []
    for corpus in ("real-lf", "dense"):
        peak = measured["peaks"][corpus]
        addresses = peak["count"]
        scan_file = median(corpus, "scan_file")
        rows.append([corpus, seconds(median(corpus, "skerrow-scan")),
                     seconds(median(corpus, "record_file")),
                     seconds(median(corpus, "skerrow-scan -c")),
                     seconds(median(corpus, "count_file")),
                     seconds(median(corpus, "skerrow-scan -o")), seconds(scan_file),
                     f"{addresses:,}",
                     number(None if not addresses else scan_file / addresses * 1e9, 1),
                     number(peak["peak_kib"] / 1024, 1), number(peak["baseline_kib"] / 1024, 1)])
    print(table(["corpus", "scan", "record_file", "scan -c", "count_file", "scan -o", "scan_file",
                 "addresses", "ns/address", "peak MiB", "import MiB"], rows))
    first = measured["first_scan"]
    prefix_scan = median("prefix", "skerrow-scan")
    prefix_str = median("prefix", "scan(str)")
    print(f"prefix ({measured['sizes']['prefix'] / MIB:.1f} MiB): skerrow-scan "
          f"{seconds(prefix_scan)} s; scan() of its text as a str {seconds(prefix_str)} s, the "
          f"first call on a new str {seconds(first['first'])} s (Python makes the str's UTF-8 "
          f"form, and keeps it), the next {seconds(first['again'])} s.")
    print()
    for corpus in ("real-lf", "dense"):
        over = ratio(median(corpus, "record_file"), median(corpus, "skerrow-scan"))
        target(f"python: record_file at most 1.2 times skerrow-scan ({corpus})", over, 1.2,
               lambda value, limit: value <= limit, f"{number(over)} times")
        over = ratio(median(corpus, "count_file"), median(corpus, "skerrow-scan -c"))
        target(f"python: count_file at most 1.2 times skerrow-scan -c ({corpus})", over, 1.2,
               lambda value, limit: value <= limit, f"{number(over)} times")
    over = ratio(median("real-lf", "scan_file"), median("real-lf", "skerrow-scan -o"))
    target("python: scan_file at most 3 times skerrow-scan -o (real-lf)", over, 3,
           lambda value, limit: value <= limit, f"{number(over)} times")
    over = ratio(prefix_str, prefix_scan)
    target("python: scan() of a str at most 1.5 times skerrow-scan on its file (prefix)", over,
           1.5, lambda value, limit: value <= limit, f"{number(over)} times")
    verdicts.extend((row[0], row[1], row[2]) for row in measured["checks"])


def dask_example(out, results, verdicts, target):
    """The Dask example against skerrow-scan -r -H, and its task and batch (measure_dask)."""
    rows = read_tsv(os.path.join(out, "dask.tsv")) if os.path.exists(
        os.path.join(out, "dask.tsv")) else []
    if not rows:
        verdicts.append(("FAIL", "dask: the example was measured", "no dask.tsv"))
        return
    tree_files, _, corpus_bytes = (int(value) for value in rows[0])
    gib_per_copy = int(corpus_bytes) / (1 << 30)
    median = lambda command: results.median("dask", command)  # noqa: E731

    def growth(kind, label, per):
        four, one = median(f"{kind}-{label}-4"), median(f"{kind}-{label}-1")
        return None if four is None or one is None else (four - one) / 3 / per

    print("The Dask example (two workers of one thread on 127.0.0.1) against skerrow-scan -r -H: "
          "median wall time in seconds over one copy and four copies of each input.")
    table_rows = []
    for label, what in (("large", "one large file"), ("files", "files of 4 MiB"),
                        ("tree", f"the tree ({tree_files:,} files a copy)")):
        table_rows.append([what] + [seconds(median(f"{kind}-{label}-{copies}"))
                                    for kind in ("dask", "scan") for copies in (1, 4)])
    print(table(["input", "dask x1", "dask x4", "scan x1", "scan x4"], table_rows))
    empty = median("dask-empty")
    print(f"The fixed cost of a run over an empty folder: {seconds(empty)} s "
          f"(skerrow-scan {seconds(median('scan-empty'))} s).")
    costs = load_json(out, "daskcosts.json")
    if costs:
        print(f"One task that does nothing: {costs['task_in_order'] * 1e3:.2f} ms sent as the "
              f"example sends them, {costs['task_at_once'] * 1e3:.2f} ms each sent all at once. "
              f"One batch task: {costs['batch_one_file'] * 1e3:.2f} ms with one file, "
              f"{costs['batch_many_files'] * 1e3:.2f} ms with {costs['batch_files']} files "
              f"({costs['batch_bytes'] / 1e6:.1f} MB), "
              f"{costs['per_file_in_batch'] * 1e6:.1f} us for each file more. One part task of "
              f"{costs['part_bytes'] / MIB:.0f} MiB of real-lf: {costs['part']:.3f} s, "
              f"{costs['part_bytes'] / costs['part'] / 1e9:.2f} GB/s on one worker thread.")
    print()
    for label, what in (("large", "one large file"), ("files", "files of 4 MiB")):
        dask, scan = growth("dask", label, gib_per_copy), growth("scan", label, gib_per_copy)
        over = ratio(dask, scan)
        target(f"dask: cost per GiB within 2 times skerrow-scan's ({what})", over, 2,
               lambda value, limit: value <= limit,
               f"{number(dask, 3)} s/GiB against {number(scan, 3)}: {number(over)} times")
    dask = growth("dask", "tree", tree_files)
    scan = growth("scan", "tree", tree_files)
    over = ratio(dask, scan)
    target("dask: cost per file within 2 times skerrow-scan -r's (four copies of the tree)", over,
           2, lambda value, limit: value <= limit,
           f"{number(None if dask is None else dask * 1e6, 1)} us against "
           f"{number(None if scan is None else scan * 1e6, 1)} us: {number(over)} times")


def main():
    out = sys.argv[1]
    results = Results(out)
    verdicts = []

    def target(what, value, limit, holds, shown):
        if value is None:
            verdicts.append(("FAIL", what, "not measured"))
        else:
            verdicts.append(("PASS" if holds(value, limit) else "FAIL", what, shown))

    with open(os.path.join(out, "machine.txt"), encoding="utf-8") as file:
        print(file.read().rstrip())
    print()

    print("Median wall time in seconds; output of every command drained through a pipe.")
    rows = []
    for corpus in CORPORA:
        scan = results.median(corpus, "skerrow-scan")
        rg = results.median(corpus, "rg")
        wc = results.median(corpus, "wc")
        size = results.sizes[corpus]
        peak, record = results.memory.get(corpus, (None, None))
        rows.append([corpus, number(size / MIB, 0), seconds(scan), seconds(rg),
                     seconds(results.median(corpus, "grep")), seconds(wc),
                     number(ratio(rg, scan)), number(ratio(scan, wc)),
                     number(ratio(size / MIB, scan), 0),
                     number(None if peak is None else peak / MIB, 1),
                     number(None if record is None else record / MIB, 1)])
    print(table(["corpus", "MiB", "skerrow-scan", "rg -o", "grep -oE", "wc -l", "rg/scan",
                 "scan/wc", "scan MiB/s", "peak MiB", "record MiB"], rows))
    print()

    print("Median CPU time (user + system) in seconds, for reading on a busy machine.")
    rows = [[corpus] + [seconds(results.cpu_median(corpus, tool)) for tool in TOOLS]
            for corpus in CORPORA]
    print(table(["corpus", "skerrow-scan", "rg -o", "grep -oE", "wc -l"], rows))
    print()

    print("Whole addresses (--whole) against rg -o with the grammar's pattern: median wall "
          "and CPU time in seconds.")
    rows = []
    for corpus in WHOLE_CORPORA:
        group = f"whole-{corpus}"
        scan = results.median(group, "skerrow-scan")
        rg = results.median(group, "rg")
        rows.append([corpus, seconds(scan), seconds(rg), number(ratio(rg, scan)),
                     seconds(results.cpu_median(group, "skerrow-scan")),
                     seconds(results.cpu_median(group, "rg"))])
    print(table(["corpus", "skerrow-scan --whole", "rg -o", "rg/scan", "scan CPU", "rg CPU"],
                rows))
    print()

    real_size = results.sizes["real-lf"]
    real_time = results.median("real-lf", "skerrow-scan")
    real_rate = ratio(real_size, real_time)
    prefix_time = results.median("real-lf", "skerrow-scan-prefix")
    rows = [["real-lf-prefix", number(results.sizes["real-lf-prefix"] / MIB, 1),
             seconds(prefix_time),
             number(ratio(results.sizes["real-lf-prefix"] / MIB, prefix_time), 0), "-", "-"]]
    for name in PATHOLOGICAL:
        size = results.sizes[name]
        time = results.median("pathological", f"skerrow-scan-{name}")
        rate = ratio(size, time)
        peak = results.memory.get(name, (None, None))[0]
        rows.append([name, number(size / MIB, 1), seconds(time), number(ratio(size / MIB, time), 0),
                     number(ratio(rate, real_rate)),
                     number(None if peak is None else peak / MIB, 1)])
    print("skerrow-scan on the prefix of real-lf and on the pathological inputs.")
    print(table(["input", "MiB", "median s", "MiB/s", "rate/real-lf", "peak MiB"], rows))
    print()

    # Adversarial inputs: the cost per byte of each against the dense corpus's in its form,
    # in CPU time (user + system), which the other work of a busy machine does not inflate,
    # and in wall time.
    adversarial = []
    adversarial_path = os.path.join(out, "adversarial.tsv")
    if os.path.exists(adversarial_path):
        adversarial = read_tsv(adversarial_path)
    sizes = {label: int(size) for label, _, size in adversarial}
    reference = {"shortened": "dense", "whole": "dense-whole"}

    def per_byte(times, label):
        value = times("adversarial", label)
        return None if value is None or label not in sizes else value / sizes[label]

    if adversarial:
        rows = []
        for label, form, size in adversarial:
            base = reference[form]
            rows.append([label, number(int(size) / MIB, 0),
                         seconds(results.median("adversarial", label)),
                         seconds(results.cpu_median("adversarial", label)),
                         number(ratio(per_byte(results.median, label),
                                      per_byte(results.median, base))),
                         number(ratio(per_byte(results.cpu_median, label),
                                      per_byte(results.cpu_median, base)))])
        print("skerrow-scan on the adversarial inputs; the cost per byte against the dense "
              "corpus's in the same form (dense for the shortened form and the split texts, "
              "dense-whole for --whole).")
        print(table(["input", "MiB", "median s", "CPU s", "wall/byte vs dense",
                     "CPU/byte vs dense"], rows))
        print()

    tree_rows = read_tsv(os.path.join(out, "tree.tsv"))
    tree_tools = ("skerrow-scan", "skerrow-scan-one-core", "rg", "grep", "find")
    if tree_rows:
        path, files, size = tree_rows[0]
        print(f"A walk of {path}: {int(files):,} files, {int(size) / 1e6:.1f} MB. Median wall "
              "time, and CPU time (user + system), in seconds.")
        print(table(["", "skerrow-scan -r", "on one core", "rg -o -uuu", "grep -roE", "find"],
                    [["wall"] + [seconds(results.median("tree", tool)) for tool in tree_tools],
                     ["cpu"] + [seconds(results.cpu_median("tree", tool))
                                for tool in tree_tools]]))
        print()
    start = results.median("start", "skerrow-scan-empty")
    print(f"Start and end on an empty input: skerrow-scan {seconds(start)} s, wc -l "
          f"{seconds(results.median('start', 'wc-empty'))} s.")
    print()

    # --- Speed targets ---------------------------------------------------------------------
    for corpus in ("real-lf", "real-crlf"):
        scan = results.median(corpus, "skerrow-scan")
        speedup = ratio(results.median(corpus, "rg"), scan)
        target(f"{corpus}: skerrow-scan at most 1/10 of rg -o's time", speedup, 10,
               lambda value, limit: value >= limit, f"rg -o takes {number(speedup)} times as long")
        over_wc = ratio(scan, results.median(corpus, "wc"))
        target(f"{corpus}: skerrow-scan at most 1.5 times wc -l's time", over_wc, 1.5,
               lambda value, limit: value <= limit, f"{number(over_wc)} times")
    speedup = ratio(results.median("dense", "rg"), results.median("dense", "skerrow-scan"))
    target("dense: skerrow-scan at most 1/10 of rg -o's time", speedup, 10,
           lambda value, limit: value >= limit, f"rg -o takes {number(speedup)} times as long")
    for corpus in WHOLE_CORPORA:
        group = f"whole-{corpus}"
        speedup = ratio(results.median(group, "rg"), results.median(group, "skerrow-scan"))
        target(f"{corpus}: skerrow-scan --whole at most 1/10 of rg -o's time with the "
               f"grammar's pattern", speedup, 10, lambda value, limit: value >= limit,
               f"rg -o takes {number(speedup)} times as long")
    addresses = results.dense_addresses
    one_thread = results.median("single", "skerrow-scan-one-thread")
    per_address = None if one_thread is None or not addresses else one_thread / addresses * 1e9
    target("dense: one thread at most 70 ns per address", per_address, 70,
           lambda value, limit: value <= limit,
           f"{number(per_address, 1)} ns per address ({addresses} addresses in "
           f"{seconds(one_thread)} s)")
    one_core = results.median("single", "skerrow-scan-one-core")
    rate = ratio(real_size / 1e9, one_core)
    target("real-lf: at least 2.5 GB/s on one core (taskset -c 0), read from the file", rate,
           2.5, lambda value, limit: value >= limit,
           f"{number(rate)} GB/s ({seconds(one_core)} s)")
    tree_scan = results.median("tree", "skerrow-scan")
    tree_rg = ratio(results.median("tree", "rg"), tree_scan)
    target("tree: skerrow-scan -r at most half of rg -o -uuu's time", tree_rg, 2,
           lambda value, limit: value >= limit, f"rg takes {number(tree_rg)} times as long")
    tree_grep = ratio(results.median("tree", "grep"), tree_scan)
    target("tree: skerrow-scan -r faster than grep -roE", tree_grep, 1,
           lambda value, limit: value > limit, f"grep takes {number(tree_grep)} times as long")
    # --- End of the speed targets ----------------------------------------------------------
    for corpus in CORPORA:
        peak, record = results.memory.get(corpus, (None, None))
        limit = None if record is None else 40 * MIB + 2.5 * record
        target(f"{corpus}: peak memory at most 40 MiB + 2.5 x record", peak, limit,
               lambda value, limit: value <= limit,
               f"{number(peak / MIB if peak else None, 1)} MiB of at most "
               f"{number(limit / MIB if limit else None, 1)} MiB")
    growth = ratio(real_time, prefix_time)
    target(f"real-lf: the whole at most 11 times its first 100/1024 "
           f"({number(results.sizes['real-lf-prefix'] / MIB, 1)} MiB)", growth, 11,
           lambda value, limit: value <= limit, f"{number(growth)} times")
    for name in PATHOLOGICAL:
        rate = ratio(results.sizes[name], results.median("pathological", f"skerrow-scan-{name}"))
        share = ratio(rate, real_rate)
        target(f"{name}: at least 1/3 of real-lf's throughput", share, 1 / 3,
               lambda value, limit: value >= limit, f"{number(share)} of it")
    for label, form, _ in adversarial:
        if label in reference.values():
            continue
        base = reference[form]
        share = ratio(per_byte(results.cpu_median, label), per_byte(results.cpu_median, base))
        target(f"{label}: at most 2 times {base}'s CPU time per byte", share, 2,
               lambda value, limit: value <= limit, f"{number(share)} times")
    python_module(out, verdicts, target)
    dask_example(out, results, verdicts, target)
    verdicts.extend((row[0], row[1], row[2]) for row in results.checks)

    print("Targets and checks")
    for verdict, what, detail in verdicts:
        print(f"  {verdict}  {what}: {detail}")
    failed = sum(1 for verdict in verdicts if verdict[0] != "PASS")
    print()
    print(f"{len(verdicts) - failed} passed, {failed} failed.")
    if real_size < 1024 * MIB:
        print("Note: the targets are set for corpora of 1024 MiB; at this size start-up and "
              "noise weigh more.")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
