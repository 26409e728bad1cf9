#!/usr/bin/python3
"""The Dask example, examples/dask/skerrow_scan_dask.py, on a real cluster: a dask-scheduler and
two dask-worker processes on 127.0.0.1, on ports the system chooses. Over a generated tree of a
few hundred files, each run must write what `skerrow-scan -r -H` writes for the same arguments,
byte for byte on standard output and standard error, with the same exit status. Then one worker
is killed while it scans a file, in the middle of a run, and the output must still be exact,
that file scanned again by the other worker; and when the last worker is killed too, the file it
was scanning is reported and the run ends with status 2. A run on a cluster of this machine
alone, which the program starts itself, is checked the same way.

Usage: dask-scan.py EXAMPLE SKERROW-SCAN
Every process the test starts runs in a process group of its own, which is ended by its id.
"""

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

# Bounds on every wait, far above what a loaded machine of two cores needs.
START_LIMIT = 120  # a scheduler or a worker to start
RUN_LIMIT = 180  # one run of the program
SEEN_LIMIT = 120  # the held file to be reached by a worker

# How many files each top folder of the tree holds; with the few placed by hand, about 300.
FOLDERS = {b"a": 60, b"B": 40, b"b": 50, b"c": 45, "é".encode(): 30, b"sp ace": 30, b"z": 35}
FRAGMENTS = [
    b"Write to anna.berg@lists.example.com or info@example.org today",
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
    workers = [
        processes.start([
            python, "-m", "distributed.cli.dask_worker", address, "--host", "127.0.0.1",
            "--no-nanny", "--nthreads", "1", "--no-dashboard", "--dashboard-address",
            "127.0.0.1:0", "--death-timeout", "60",
            "--local-directory", os.path.join(work, f"worker{index}")], f"worker{index}")
        for index in (1, 2)]
    with distributed.Client(address, timeout=START_LIMIT) as client:
        client.wait_for_workers(2, timeout=START_LIMIT)
        pids = set(client.run(os.getpid).values())
    check(pids == {worker.pid for worker in workers},
          f"the cluster's workers are processes {pids}, not the ones started here")
    return address, workers


def check_table(example, scanner, address, work, processes):
    """Runs that must match skerrow-scan's, each with a status that shows what it tests."""
    cases = [
        ("default options, a missing file, a folder named twice", 2,
         ["tree", "missing.txt", "tree/b/"]),
        ("straight down, split at commas, no names", 0,
         ["--straight-down", "--split-by", ",", "--no-filename", "tree"]),
        ("counts through a link to a folder", 0, ["-c", "link-to-c"]),
        ("no address anywhere", 1, ["tree/none"]),
        ("an unknown option", 2, ["--bogus", "tree"]),
        ("an option without its value", 2, ["tree", "--separator"]),
    ]
    for name, status, arguments in cases:
        expected = scanner_result(scanner, arguments, work)
        check(expected[0] == status, f"{name}: skerrow-scan itself ends with {expected[0]}")
        run = start_example([example, "--scheduler", address, "--scanner", scanner, *arguments],
                            work, processes)
        compare(name, finish_example(run, work, processes, name), expected)
    records = scanner_result(scanner, ["tree"], work)[1].count(b"\r\n")
    check(records > 200, f"the tree gives only {records} records")


def check_local_cluster(example, scanner, work, processes):
    """Without --scheduler the program starts a cluster of this machine for the run."""
    environment = dict(os.environ, DASK_TEMPORARY_DIRECTORY=os.path.join(work, "local"))
    arguments = ["--separator", ";", "tree/b", "tree/c"]
    run = start_example([example, "--scanner", scanner, *arguments], work, processes, environment)
    what = "a cluster of this machine"
    compare(what, finish_example(run, work, processes, what),
            scanner_result(scanner, arguments, work))


def held_scanner(work, scanner, held):
    """skerrow-scan behind a script that logs each scan's worker (the script's parent) and file,
    and holds the scan of the file `held` while the file `hold` exists in the work folder."""
    path = os.path.join(work, "held-scanner")
    with open(path, "w") as file:
        file.write(f"""#!/bin/sh
for file; do :; done
echo "$PPID $file" >>'{work}/scans.log'
if [ "$file" = '{held}' ]; then
    tries=0
    while [ -e '{work}/hold' ] && [ $tries -lt {SEEN_LIMIT * 10} ]; do
        sleep 0.1
        tries=$((tries + 1))
    done
fi
exec '{scanner}' "$@"
""")
    os.chmod(path, 0o755)
    return path


def scans_of(work, held):
    """The ids of the workers that started a scan of `held`, in order."""
    try:
        with open(os.path.join(work, "scans.log"), errors="surrogateescape") as log:
            lines = log.read().splitlines()
    except FileNotFoundError:
        return []
    return [int(line.split(" ", 1)[0]) for line in lines if line.split(" ", 1)[1:] == [held]]


def check_lost_workers(example, scanner, address, workers, work, processes):
    """Kills the worker that scans a file in the middle of the tree, while it scans it: the run
    must still write skerrow-scan's output, the file scanned again by the other worker. Then
    kills that one too while it scans the file, and the run reports the file, and only it."""
    # A file a third of the way through the walk, whose scan is held on its first worker.
    names = [line.rsplit(b":", 1)[0] for line in
             scanner_result(scanner, ["-c", "tree"], work)[1].splitlines()]
    check(len(names) > 200, f"the tree has only {len(names)} files")
    held = next(name for name in names[len(names) // 3:] if name.isascii()).decode()
    wrapper = held_scanner(work, scanner, held)
    hold = os.path.join(work, "hold")
    expected = scanner_result(scanner, ["tree"], work)

    open(hold, "w").close()
    what = "a worker lost in the middle of a run"
    run = start_example([example, "--scheduler", address, "--scanner", wrapper, "tree"], work,
                        processes)
    wait_until(SEEN_LIMIT, lambda: scans_of(work, held), f"a worker started to scan {held}")
    victims = [worker for worker in workers if worker.pid == scans_of(work, held)[0]]
    check(len(victims) == 1, f"{held} was scanned by {scans_of(work, held)}, not by a worker")
    victim = victims[0]
    survivor = next(worker for worker in workers if worker is not victim)
    check(not exited(run, 0), "the run ended while a worker held a file")
    check(os.path.getsize(os.path.join(work, "run.out")) > 0,
          "the run wrote nothing before the held file")
    processes.end(victim, signal.SIGKILL)
    os.remove(hold)
    compare(what, finish_example(run, work, processes, what), expected)
    check(scans_of(work, held) == [victim.pid, survivor.pid],
          f"{held} was scanned by workers {scans_of(work, held)}, not by {victim.pid} and then "
          f"by {survivor.pid}")

    # The last worker: the held file comes first, so that nothing is written before it.
    open(hold, "w").close()
    what = "the last worker lost"
    run_started = time.monotonic()
    run = start_example([example, "--scheduler", address, "--scanner", wrapper, "--worker-wait",
                         "3", held, "tree/b"], work, processes)
    wait_until(SEEN_LIMIT, lambda: len(scans_of(work, held)) == 3,
               f"the last worker started to scan {held}")
    processes.end(survivor, signal.SIGKILL)
    os.remove(hold)
    status, output, complaints = finish_example(run, work, processes, what)
    check(status == 2, f"{what}: the run ended with status {status}")
    check(output == b"", f"{what}: the run wrote {output[:80]!r}")
    check(complaints.startswith(f"skerrow-scan: {held}: ".encode())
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
