#!/usr/bin/python3
"""What one task and one batch of the Dask example cost on a running cluster (bench/run.sh):

- a task that does nothing, sent and waited for as the example sends its tasks (a few ahead of
  the one waited for), and the same tasks sent all at once: the round trip of one task, and how
  many tasks a second the scheduler passes on;
- the example's own batch task, scan_batch(), over batches of 1 and of FILES files of the tree,
  run on a worker: the cost of a batch, and of each file in it;
- the example's part task, scan_part(), over the first part of a large file, of the example's
  own part size: the rate at which one worker thread scans a part.

Usage: daskcosts.py --scheduler ADDRESS --example PATH --tree FOLDER --large FILE --out FILE.json
"""

import argparse
import importlib.util
import json
import os
import statistics
import sys
import time

import distributed

TASKS = 400
FILES = 2000
ROUNDS = 5


def nothing(index):
    return index


def seconds_per_task(client, ahead):
    """Sends TASKS tasks, at most `ahead` waited for at a time, in order; seconds per task."""
    started = time.perf_counter()
    pending = []
    for index in range(TASKS):
        pending.append(client.submit(nothing, index, pure=False))
        if len(pending) >= ahead:
            pending.pop(0).result()
    for future in pending:
        future.result()
    return (time.perf_counter() - started) / TASKS


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--scheduler", required=True)
    parser.add_argument("--example", required=True)
    parser.add_argument("--tree", required=True)
    parser.add_argument("--large", required=True)
    parser.add_argument("--out", required=True)
    options = parser.parse_args()

    sys.path.insert(0, os.path.dirname(os.path.abspath(options.example)))
    example = importlib.import_module(os.path.basename(options.example).removesuffix(".py"))

    tree = os.fsencode(options.tree)
    plan = example.Plan([])
    files = [entry[:2] for entry in example.inputs_of([tree], plan) if entry[0] == example.SCAN]
    files = files[:FILES]
    folder = os.fsencode(os.getcwd())

    # The example's tasks go without the source of the code that sends them; so do this
    # program's, for its tasks to cost what the example's cost.
    with example.sent_without_source("__main__"), distributed.Client(options.scheduler) as client:
        # The workers import the example by its name too.
        client.upload_file(options.example)
        threads = sum(client.nthreads().values())
        ahead = max(8, 4 * threads)
        seconds_per_task(client, ahead)  # warm-up
        in_order = statistics.median(seconds_per_task(client, ahead) for _ in range(ROUNDS))
        at_once = statistics.median(seconds_per_task(client, TASKS) for _ in range(ROUNDS))

        def task_seconds(function, *arguments):
            times = []
            for _ in range(ROUNDS + 1):
                started = time.perf_counter()
                client.submit(function, *arguments, pure=False).result()
                times.append(time.perf_counter() - started)
            return statistics.median(times[1:])

        def batch_of(entries):
            batch = example.Batch()
            batch.entries = entries
            return batch

        one_file = task_seconds(example.scan_batch, batch_of(files[:1]), folder, plan)
        many_files = task_seconds(example.scan_batch, batch_of(files), folder, plan)
        large = os.path.abspath(options.large).encode()
        part_bytes = min(example.PART_BYTES, os.path.getsize(large))
        part = task_seconds(example.scan_part, large, 0, part_bytes, plan)
        size = sum(os.path.getsize(os.path.join(folder, path)) for _, path in files)

    result = {
        "threads": threads,
        "task_in_order": in_order,
        "task_at_once": at_once,
        "batch_one_file": one_file,
        "batch_files": len(files),
        "batch_bytes": size,
        "batch_many_files": many_files,
        "per_file_in_batch": (many_files - one_file) / (len(files) - 1),
        "part_bytes": part_bytes,
        "part": part,
    }
    with open(options.out, "w", encoding="utf-8") as out:
        json.dump(result, out, indent=1)
    print(json.dumps(result), file=sys.stderr)


if __name__ == "__main__":
    main()
