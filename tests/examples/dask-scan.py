#!/usr/bin/python3
"""The Dask example, examples/dask/skerrow_scan_dask.py, on a real cluster: a dask-scheduler and
two dask-worker processes on 127.0.0.1, on ports the system chooses. Over a generated tree of a
few hundred files and one large file, each run must write what `skerrow-scan -r -H` writes for
the same arguments, byte for byte on standard output and standard error, with the same exit
status: the walk options in both their forms, every output, the large file alone, split into
parts that both workers scan, in the shortened and the whole form. Then one worker is killed
while it scans a part of the large file, in the middle of a run, and the output must still be
exact, that part scanned again by the other worker; and when the last worker is killed too, the
file it was scanning is reported and the run ends with status 2. A run on a cluster of this
machine alone, which the program starts itself, is checked the same way.

The workers load a preload module that the test writes (held_scans): it logs every scan a task
makes with the worker's process id, and holds the scan of one part while a file exists.

Usage: dask-scan.py EXAMPLE SKERROW-SCAN (with the skerrow module on PYTHONPATH)
Every process the test starts runs in a process group of its own, which is ended by its id.
"""

import importlib.util
import json
import os
import random
import signal
import subprocess
import sys
import tempfile
import time

try:
    import distributed
except ImportError:
    sys.exit(f"FAIL: {sys.executable} has no Dask (scripts/ensure-deps.sh installs it)")
# The example and its workers scan with the skerrow module.
if importlib.util.find_spec("skerrow") is None:
    sys.exit("FAIL: no skerrow module on PYTHONPATH (build/python)")

# Bounds on every wait, far above what a loaded machine of two cores needs.
START_LIMIT = 120  # a scheduler or a worker to start
RUN_LIMIT = 180  # one run of the program
SEEN_LIMIT = 120  # the held file to be reached by a worker

# How many files each top folder of the tree holds; with the few placed by hand, about 300.
FOLDERS = {b"a": 60, b"B": 40, b"b": 50, b"c": 45, "é".encode(): 30, b"sp ace": 30, b"z": 35}
FRAGMENTS = [
    b"Write to anna.berg@lists.example.com or info@example.org today",
    b"x@@y.zz first on its line borrows the domain of the line before",
    b"<a href='mailto:desk@example.net'>the desk</a>",
    b"user@mail.example.com a@@example.com @example.org b@",
    b"comma,split@by.example,other@by.example,,",
    b"tab\tkept@tab.example and MAILTO:upper@example.com",
    "café@café.example naïve@text".encode(),
    b"bad bytes \xff\xfe then x@y.zz",
    b"plain words and no address at all",
    b"an at@sign without a dot",
]
NO_ADDRESS = FRAGMENTS[-2:]
LINE_ENDS = [b"\r\n", b"\n", b"\r"]
BOM = b"\xef\xbb\xbf"
# The large file, and the parts and batches the example is told to cut the work into: small, so
# that a file of a few MiB is many parts and the tree many batches.
LARGE = b"m/large.txt"
LARGE_BYTES = 6 << 20
PART_BYTES = 512 << 10
BATCH_BYTES = 8 << 10


class Failed(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failed(message)


def exited(process, limit):
    """Whether the process ends within `limit` seconds. It is left unreaped, a zombie, so that
    its id, and its group's, stay its own until Processes.end has ended the rest of the group."""
    deadline = time.monotonic() + limit
    while True:
        with open(f"/proc/{process.pid}/stat") as status:
            if status.read().rsplit(")", 1)[1].split()[0] == "Z":
                return True
        if time.monotonic() >= deadline:
            return False
        time.sleep(0.1)


class Processes:
    """The processes the test starts, each in a session and process group of its own, so that
    ending the group by its id ends whatever the process started as well."""

    def __init__(self, logs):
        self.logs = logs
        self.running = []

    def start(self, command, log_name=None, **options):
        if log_name:
            options["stdout"] = open(os.path.join(self.logs, log_name + ".log"), "wb")
            options["stderr"] = subprocess.STDOUT
        process = subprocess.Popen(
            command, stdin=subprocess.DEVNULL, start_new_session=True, **options)
        if log_name:
            options["stdout"].close()
        self.running.append(process)
        return process

    def end(self, process, how=signal.SIGTERM):
        """Ends the process and its group, and reaps it."""
        if not exited(process, 0):
            os.killpg(process.pid, how)
            exited(process, 20)
        # Whatever is left of the group (a scan the worker had started, a process that did not
        # end on SIGTERM).
        os.killpg(process.pid, signal.SIGKILL)
        process.wait()
        self.running.remove(process)

    def end_all(self):
        for process in reversed(list(self.running)):
            self.end(process)


def make_tree(root):
    """Files of lines taken from FRAGMENTS, with every kind of line end, some with a byte-order
    mark, some empty; names that sort differently by bytes and by locale, one that is not UTF-8,
    one that starts with a dash; links, which the walk passes over, and a FIFO."""
    rng = random.Random(24)
    tree = os.path.join(root, b"tree")

    def write(path, fragments, lines):
        text = b"".join(rng.choice(fragments) + rng.choice(LINE_ENDS) for _ in range(lines))
        with open(path, "wb") as file:
            file.write((BOM if rng.random() < 0.1 else b"") + text)

    for folder, count in FOLDERS.items():
        for index in range(count):
            # Every fifth file one or two levels deeper.
            parts = [tree, folder] + [[b"deep"], [b"deep", b"er"]][index % 2] * (index % 5 == 0)
            os.makedirs(os.path.join(*parts), exist_ok=True)
            name = rng.choice([b"Mail", b"mail", b"_x", b"0", "ü".encode(), b"n"]) + b"%d" % index
            write(os.path.join(*parts, name + b".txt"), FRAGMENTS, rng.randrange(0, 12))
    for index in range(8):
        os.makedirs(os.path.join(tree, b"none"), exist_ok=True)
        write(os.path.join(tree, b"none", b"quiet%d" % index), NO_ADDRESS, index)
    write(os.path.join(tree, b"c", b"\xff-not-utf8.txt"), FRAGMENTS, 6)
    # Lines whose end falls anywhere in a part, and tokens that borrow across the cuts.
    os.makedirs(os.path.join(tree, b"m"))
    with open(os.path.join(tree, LARGE), "wb") as file:
        size = 0
        while size < LARGE_BYTES:
            size += file.write(rng.choice(FRAGMENTS) + rng.choice(LINE_ENDS))
    write(os.path.join(tree, b"b", b"-dash.txt"), FRAGMENTS, 6)
    os.symlink(b"../b/-dash.txt", os.path.join(tree, b"a", b"link-to-file"))
    os.symlink(b"../b", os.path.join(tree, b"a", b"link-to-folder"))
    os.mkfifo(os.path.join(tree, b"a", b"fifo"))
    # Named on the command line, a link to a folder is followed.
    os.symlink(b"tree/c", os.path.join(root, b"link-to-c"))


def scanner_result(scanner, arguments, work):
    completed = subprocess.run(
        [scanner, "-r", "-H", *arguments], cwd=work, capture_output=True, timeout=RUN_LIMIT)
    return completed.returncode, completed.stdout, completed.stderr


def start_example(arguments, work, processes, environment=None):
    """Starts the example with the arguments in the work folder, writing into run.out and
    run.err there."""
    with open(os.path.join(work, "run.out"), "wb") as out, \
            open(os.path.join(work, "run.err"), "wb") as err:
        return processes.start([sys.executable, arguments[0], *arguments[1:]], cwd=work,
                               stdout=out, stderr=err, env=environment)


def finish_example(run, work, processes, what):
    """Waits for the example to end; returns its exit status, output and complaints."""
    ended = exited(run, RUN_LIMIT)
    processes.end(run)
    check(ended, f"{what}: the run did not end within {RUN_LIMIT} s")
    with open(os.path.join(work, "run.out"), "rb") as out, \
            open(os.path.join(work, "run.err"), "rb") as err:
        return run.returncode, out.read(), err.read()


def compare(name, got, expected):
    check(got[0] == expected[0], f"{name}: exit status {got[0]}, skerrow-scan's {expected[0]}")
    for what, index in (("standard output", 1), ("standard error", 2)):
        if got[index] != expected[index]:
            at = next((i for i, (g, e) in enumerate(zip(got[index], expected[index])) if g != e),
                      min(len(got[index]), len(expected[index])))
            raise Failed(
                f"{name}: {what} differs from skerrow-scan's at byte {at} (of {len(got[index])} "
                f"and {len(expected[index])}): {got[index][max(0, at - 40):at + 40]!r} against "
                f"{expected[index][max(0, at - 40):at + 40]!r}")


def wait_until(limit, condition, what):
    deadline = time.monotonic() + limit
    while not condition():
        check(time.monotonic() < deadline, f"{what} within {limit} s")
        time.sleep(0.1)


def write_held_scans(work):
    """The preload module of the workers: logs each scan of the skerrow module that a task makes
    (the worker's process id, the function, the path and where the scan starts) into scans.log,
    and holds the scan named in held.txt (a path and a start) while the file `hold` exists."""
    path = os.path.join(work, "held_scans.py")
    with open(path, "w") as file:
        file.write(f"""
import os
import time

import skerrow

WORK = {work!r}


def logged(name, scan):
    def run(path, *arguments, **settings):
        start = arguments[0] if arguments else 0
        line = "%d %s %s %d\\n" % (os.getpid(), name, os.fsencode(path).hex(), start)
        with open(os.path.join(WORK, "scans.log"), "a") as log:
            log.write(line)
        try:
            with open(os.path.join(WORK, "held.txt")) as held:
                held_path, held_start = held.read().split()
        except FileNotFoundError:
            held_path = held_start = None
        if (os.fsencode(path).hex(), str(start)) == (held_path, held_start):
            for _ in range({SEEN_LIMIT * 10}):
                if not os.path.exists(os.path.join(WORK, "hold")):
                    break
                time.sleep(0.1)
        return scan(path, *arguments, **settings)
    return run


# Dask may run a preload module twice; the scans are wrapped once.
if not hasattr(skerrow, "held_scans"):
    skerrow.held_scans = True
    for name in ("record_file", "count_file", "record_part", "count_part"):
        setattr(skerrow, name, logged(name, getattr(skerrow, name)))
""")
    return path


def hold(work, path, start):
    """Holds the scan of the part of `path` that starts at `start` while the file `hold` is
    there."""
    with open(os.path.join(work, "held.txt"), "w") as held:
        held.write(f"{path.hex()} {start}")
    open(os.path.join(work, "hold"), "w").close()


def scans_of(work, path, start=None):
    """The scans of `path` logged so far (of its part at `start`, when given), as (worker
    process id, function, start)."""
    try:
        with open(os.path.join(work, "scans.log")) as log:
            lines = [line.split() for line in log]
    except FileNotFoundError:
        return []
    return [(int(pid), name, int(begin)) for pid, name, logged, begin in lines
            if logged == path.hex() and (start is None or int(begin) == start)]


def start_cluster(work, processes):
    """A scheduler and two workers of one thread each, without nannies, so that a worker's
    process is the one started here and killing it loses the worker for good. Returns the
    scheduler's address and the workers' processes."""
    python = sys.executable
    scheduler_file = os.path.join(work, "scheduler.json")
    # Every listening socket on 127.0.0.1 and on a port the system picks; the HTTP server that
    # either starts even without a dashboard listens on every interface, at 8787, unless told.
    # A scheduler left idle for long, or a worker without its scheduler, ends itself, should
    # this test be killed before it ends them.
    processes.start([
        python, "-m", "distributed.cli.dask_scheduler", "--host", "127.0.0.1", "--port", "0",
        "--no-dashboard", "--dashboard-address", "127.0.0.1:0", "--no-show",
        "--scheduler-file", scheduler_file, "--idle-timeout", "300"], "scheduler")
    wait_until(START_LIMIT, lambda: os.path.exists(scheduler_file), "the scheduler started")
    time.sleep(0.2)  # the file is written in one piece, but may be seen before it is closed
    with open(scheduler_file) as file:
        address = json.load(file)["address"]
    check(address.startswith("tcp://127.0.0.1:"), f"the scheduler listens at {address}")
    preload = write_held_scans(work)
    workers = [
        processes.start([
            python, "-m", "distributed.cli.dask_worker", address, "--host", "127.0.0.1",
            "--no-nanny", "--nthreads", "1", "--no-dashboard", "--dashboard-address",
            "127.0.0.1:0", "--death-timeout", "60", "--preload", preload,
            "--local-directory", os.path.join(work, f"worker{index}")], f"worker{index}")
        for index in (1, 2)]
    with distributed.Client(address, timeout=START_LIMIT) as client:
        client.wait_for_workers(2, timeout=START_LIMIT)
        pids = set(client.run(os.getpid).values())
    check(pids == {worker.pid for worker in workers},
          f"the cluster's workers are processes {pids}, not the ones started here")
    return address, workers


def example_command(example, scanner, arguments, scheduler=None):
    command = [example]
    if scheduler:
        command += ["--scheduler", scheduler]
    return command + ["--scanner", scanner, "--part-bytes", str(PART_BYTES), "--batch-bytes",
                      str(BATCH_BYTES), *arguments]


def check_table(example, scanner, address, work, processes):
    """Runs that must match skerrow-scan's, each with a status that shows what it tests."""
    large = os.fsdecode(b"tree/" + LARGE)
    cases = [
        ("default options, a missing file, an empty name, a folder named twice", 2,
         ["tree", "missing.txt", "", "tree/b/"]),
        # A device is read as a stream, as skerrow-scan reads it, and not refused as the files
        # of a batch would refuse it.
        ("a device named among files", 0, ["tree/b", "/dev/null", "tree/c"]),
        ("straight down, split at commas, no names", 0,
         ["--straight-down", "--split-by", ",", "--no-filename", "tree"]),
        ("counts through a link to a folder", 0, ["-c", "link-to-c"]),
        ("no address anywhere", 1, ["tree/none"]),
        ("an unknown option", 2, ["--bogus", "tree"]),
        ("an option without its value", 2, ["tree", "--separator"]),
        ("the walk options with their values apart", 0,
         ["--include", "*.txt", "--exclude", "Mail*", "--exclude-dir", "deep", "tree"]),
        ("the walk options with =", 0,
         ["--include=*.txt", "--exclude=Mail*", "--exclude-dir=deep", "tree"]),
        ("an excluded folder named, an included file named", 0,
         ["--exclude-dir", "b", "--include", "*1.txt", "tree/b", "tree/c", large]),
        ("address lines, names with NUL, whole addresses", 0, ["-oZ", "--whole", "tree"]),
        ("names of files with and without addresses", 0, ["-l", "tree", "-L", "tree/none"]),
        ("quiet", 0, ["-q", "tree"]),
        ("the large file in parts", 0, [large]),
        ("the large file in parts, whole addresses", 0, ["--whole", "--separator", ";", large]),
        ("the large file in parts, address lines and counts", 0, ["-o", large, "-c"]),
    ]
    for name, status, arguments in cases:
        expected = scanner_result(scanner, arguments, work)
        check(expected[0] == status, f"{name}: skerrow-scan itself ends with {expected[0]}")
        run = start_example(example_command(example, scanner, arguments, address), work,
                            processes)
        compare(name, finish_example(run, work, processes, name), expected)
    records = scanner_result(scanner, ["tree"], work)[1].count(b"\r\n")
    check(records > 200, f"the tree gives only {records} records")
    # The large file's parts went to both workers.
    large_path = os.path.join(os.fsencode(work), b"tree", LARGE)
    pids = {pid for pid, name, _ in scans_of(work, large_path) if name.endswith("_part")}
    check(len(pids) == 2, f"the parts of the large file were scanned by workers {pids}")


def check_local_cluster(example, scanner, work, processes):
    """Without --scheduler the program starts a cluster of this machine for the run."""
    environment = dict(os.environ, DASK_TEMPORARY_DIRECTORY=os.path.join(work, "local"))
    arguments = ["--separator", ";", "tree/b", "tree/c", os.fsdecode(b"tree/" + LARGE)]
    run = start_example(example_command(example, scanner, arguments), work, processes,
                        environment)
    what = "a cluster of this machine"
    compare(what, finish_example(run, work, processes, what),
            scanner_result(scanner, arguments, work))


def check_lost_workers(example, scanner, address, workers, work, processes):
    """Kills the worker that scans a part of the large file, in the middle of the tree, while it
    scans it: the run must still write skerrow-scan's output, the part scanned again by the other
    worker. Then kills that one too while it scans the file's first part, and the run reports
    the file, and only it."""
    large = os.path.join(os.fsencode(work), b"tree", LARGE)
    held_start = 6 * PART_BYTES
    expected = scanner_result(scanner, ["tree"], work)

    # The scans of the runs before are not this run's.
    os.remove(os.path.join(work, "scans.log"))
    hold(work, large, held_start)
    what = "a worker lost in the middle of a run"
    run = start_example(example_command(example, scanner, ["tree"], address), work, processes)
    wait_until(SEEN_LIMIT, lambda: scans_of(work, large, held_start),
               "a worker started to scan the held part")
    victims = [worker for worker in workers
               if worker.pid == scans_of(work, large, held_start)[0][0]]
    check(len(victims) == 1, f"the held part was scanned by {scans_of(work, large, held_start)}")
    victim = victims[0]
    survivor = next(worker for worker in workers if worker is not victim)
    check(not exited(run, 0), "the run ended while a worker held a part")
    check(os.path.getsize(os.path.join(work, "run.out")) > 0,
          "the run wrote nothing before the held part")
    processes.end(victim, signal.SIGKILL)
    os.remove(os.path.join(work, "hold"))
    compare(what, finish_example(run, work, processes, what), expected)
    scanned_by = [pid for pid, _, _ in scans_of(work, large, held_start)]
    check(scanned_by == [victim.pid, survivor.pid],
          f"the held part was scanned by workers {scanned_by}, not by {victim.pid} and then by "
          f"{survivor.pid}")

    # The last worker: the large file comes first, so that nothing is written before it.
    hold(work, large, 0)
    what = "the last worker lost"
    run_started = time.monotonic()
    seen = len(scans_of(work, large, 0))
    run = start_example(example_command(
        example, scanner, ["--worker-wait", "3", os.fsdecode(b"tree/" + LARGE), "tree/b"],
        address), work, processes)
    wait_until(SEEN_LIMIT, lambda: len(scans_of(work, large, 0)) > seen,
               "the last worker started to scan the held part")
    processes.end(survivor, signal.SIGKILL)
    os.remove(os.path.join(work, "hold"))
    status, output, complaints = finish_example(run, work, processes, what)
    check(status == 2, f"{what}: the run ended with status {status}")
    check(output == b"", f"{what}: the run wrote {output[:80]!r}")
    check(complaints.startswith(b"skerrow-scan: tree/" + LARGE + b": ")
          and complaints.count(b"\n") == 1 and complaints.endswith(b"\n"),
          f"{what}: the run complained {complaints!r}")
    print(f"the run without workers ended {time.monotonic() - run_started:.1f} s after it began")


def main():
    example, scanner = (os.path.abspath(argument) for argument in sys.argv[1:3])
    # A test killed on its time limit still ends the processes it started.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("FAIL: ended from outside"))
    with tempfile.TemporaryDirectory(prefix="skerrow-dask-") as work:
        processes = Processes(work)
        started = time.monotonic()
        try:
            make_tree(os.fsencode(work))
            address, workers = start_cluster(work, processes)
            print(f"cluster of two workers at {address} after {time.monotonic() - started:.1f} s")
            check_table(example, scanner, address, work, processes)
            print(f"the runs of the table matched after {time.monotonic() - started:.1f} s")
            check_lost_workers(example, scanner, address, workers, work, processes)
            print(f"the runs losing workers passed after {time.monotonic() - started:.1f} s")
            check_local_cluster(example, scanner, work, processes)
            print(f"the run on a cluster of this machine matched after "
                  f"{time.monotonic() - started:.1f} s")
        except Failed as failure:
            print(f"FAIL: {failure}", file=sys.stderr)
            for name in sorted(os.listdir(work)):
                if name.endswith((".log", ".err")):
                    with open(os.path.join(work, name), errors="replace") as log:
                        print(f"--- {name}:\n{log.read()[-4000:]}", file=sys.stderr)
            return 1
        finally:
            processes.end_all()
    return 0


if __name__ == "__main__":
    sys.exit(main())
