#!/usr/bin/python3
"""skerrow-scan over a Dask cluster: more text than one machine holds.

Usage:
    skerrow_scan_dask.py [--scheduler ADDRESS] [--scanner PATH] [--worker-wait SECONDS]
                         [SKERROW-SCAN OPTION...] FILE...

Writes what `skerrow-scan -r -H [SKERROW-SCAN OPTION...] FILE...` writes, byte for byte, on
standard output and standard error, and ends with its exit status (0 found, 1 none, 2 error);
but every file is scanned by skerrow-scan on a worker of the cluster. Folders are walked here,
as skerrow-scan walks them, and each file is one task: a file is one scan with fresh state, so
no record depends on how the files were shared out. The records come back in the order of the
walk; each passes whole through the memory of its worker and of this program.

    --scheduler ADDRESS    the cluster's scheduler (tcp://HOST:PORT); without it, a cluster of
                           worker processes on this machine is started for the run
    --scanner PATH         skerrow-scan on the workers (default: skerrow-scan, on their PATH)
    --worker-wait SECONDS  how long to wait when the cluster has no worker left (default 60)

These options come first; every argument from the first that is not one of them on is
skerrow-scan's own. Paths, the scanner's included, are taken from the folder this program runs
in, which must be at the same place on every worker (a shared file system).

A worker lost while it scans a file is no failure: the scheduler runs the task again on another
worker, from the start of the file, and the record comes back whole. A file is reported as
skerrow-scan reports a file it cannot scan (one line on standard error, exit status 2, the other
files still scanned) when it cannot be read, when the workers running it were lost more times
than the scheduler allows (distributed.scheduler.allowed-failures, 3 unless configured), or when
skerrow-scan could not run or was killed on three tries. When no worker is left for
--worker-wait seconds, or the scheduler is lost, the program stops at once with status 2.
"""

import collections
import logging
import os
import signal
import stat
import subprocess
import sys
import time

import distributed

USAGE = (
    "[--scheduler ADDRESS] [--scanner PATH] [--worker-wait SECONDS] [SKERROW-SCAN OPTION...] "
    "FILE..."
)
OWN_OPTIONS = ("--scheduler", "--scanner", "--worker-wait")
# skerrow-scan's options that take a value; none of them has a short form.
VALUE_OPTIONS = (b"--split-by", b"--separator")
FOUND, NONE_FOUND, TROUBLE = 0, 1, 2
# A failure on the worker (skerrow-scan could not start, or was killed) may not happen on
# another, so the task is tried twice more before its file is reported.
TASK_RETRIES = 2


class Failure(Exception):
    """The run cannot go on: the message says why."""


class ClusterLost(Exception):
    """No file after this one can be scanned: the message says why."""


def parse_arguments(arguments):
    """Splits the command line into this program's settings, skerrow-scan's options and the
    FILE operands. Options and operands are bytes, as the system gave them."""
    settings = {"scheduler": None, "scanner": "skerrow-scan", "worker_wait": 60.0}
    arguments = list(arguments)
    while arguments:
        name, equals, value = arguments[0].partition("=")
        if name not in OWN_OPTIONS:
            break
        arguments.pop(0)
        if not equals:
            if not arguments:
                raise Failure(f"{name} needs a value")
            value = arguments.pop(0)
        if name == "--worker-wait":
            try:
                settings["worker_wait"] = float(value)
            except ValueError:
                raise Failure(f"--worker-wait takes seconds, not {value!r}") from None
        else:
            settings[name[2:]] = value
    # As skerrow-scan's own parser: options and operands may be mixed, -- ends the options, and
    # the argument after a value-taking option is its value, whatever it looks like.
    options = []
    operands = []
    arguments = [os.fsencode(argument) for argument in arguments]
    index = 0
    while index < len(arguments):
        argument = arguments[index]
        index += 1
        if argument == b"--":
            operands.extend(arguments[index:])
            break
        if argument == b"-" or not argument.startswith(b"-"):
            operands.append(argument)
            continue
        options.append(argument)
        if argument in VALUE_OPTIONS and index < len(arguments):
            options.append(arguments[index])
            index += 1
    return settings, options, operands


# Input kinds, in the order of the walk.
SCAN, UNREADABLE = "scan", "unreadable"


def inputs_of(operands):
    """What `skerrow-scan -r` scans for these operands, in its order: (SCAN, path) for each file,
    (UNREADABLE, path, reason) for each folder entry that cannot be read."""
    for operand in operands:
        # Operands are followed when they are links; a folder stands for the files beneath it.
        try:
            is_folder = bool(operand) and stat.S_ISDIR(os.stat(operand).st_mode)
        except OSError:
            is_folder = False
        if is_folder:
            yield from walk(operand)
        else:
            yield (SCAN, operand)


def walk(folder):
    # Names in byte order, as skerrow-scan takes them whatever the locale; links met on the way
    # are not followed, and FIFOs, sockets and devices are passed over.
    try:
        names = sorted(os.listdir(folder))
    except OSError as error:
        yield (UNREADABLE, folder, os.strerror(error.errno))
        return
    for name in names:
        path = folder + name if folder.endswith(b"/") else folder + b"/" + name
        try:
            mode = os.lstat(path).st_mode
        except OSError as error:
            yield (UNREADABLE, path, os.strerror(error.errno))
            continue
        if stat.S_ISDIR(mode):
            yield from walk(path)
        elif stat.S_ISREG(mode):
            yield (SCAN, path)


def check_options(scanner, options):
    """Runs on a worker: skerrow-scan with the options over an empty standard input, named as
    - before them (with -r and no FILE it would walk the working folder, and after an option
    that lacks its value it would be that value), with -c so that it writes a count. Returns its exit status, its output and its complaints: status 1 means the options
    are good, and the output then starts with a name when names are shown."""
    completed = subprocess.run(
        [scanner, b"-c", b"-r", b"-H", b"-", *options],
        input=b"",
        capture_output=True,
    )
    return completed.returncode, completed.stdout, completed.stderr


def scan_file(scanner, options, path, folder, names_shown):
    """Runs on a worker: scans the one file `path` (taken from `folder` when relative) with
    skerrow-scan. Returns its exit status, its record (or count) and its complaints, as
    skerrow-scan -r -H wrote them for that file."""
    working_folder = None if os.path.isabs(path) else folder
    try:
        path.decode("utf-8")
        named_by_path = True
    except UnicodeDecodeError:
        named_by_path = False
    if named_by_path:
        completed = subprocess.run(
            [scanner, b"-H", *options, b"--", path],
            cwd=working_folder,
            stdin=subprocess.DEVNULL,
            capture_output=True,
        )
        output, complaints = completed.stdout, completed.stderr
    else:
        # skerrow-scan takes its arguments as UTF-8 text, so it cannot open a name that is not
        # UTF-8 (it finds one only in a walk). It scans the file through an open descriptor
        # instead, and that descriptor's name is put back to the file's in what it wrote.
        try:
            descriptor = os.open(os.path.join(folder, path), os.O_RDONLY | os.O_CLOEXEC)
        except OSError as error:
            complaint = b"skerrow-scan: %s: %s\n" % (path, os.strerror(error.errno).encode())
            return TROUBLE, b"", complaint
        alias = b"/dev/fd/%d" % descriptor
        try:
            completed = subprocess.run(
                [scanner, b"-H", *options, b"--", alias],
                pass_fds=(descriptor,),
                stdin=subprocess.DEVNULL,
                capture_output=True,
            )
        finally:
            os.close(descriptor)
        output = completed.stdout
        if names_shown and output:
            if not output.startswith(alias + b":"):
                raise RuntimeError(f"skerrow-scan wrote no name before its record of {path!r}")
            output = path + output[len(alias) :]
        complaints = completed.stderr.replace(
            b"skerrow-scan: " + alias + b": ", b"skerrow-scan: " + path + b": "
        )
    if completed.returncode < 0:
        # Killed (by the kernel when memory ran out, say): nothing it wrote can be trusted.
        raise RuntimeError(f"skerrow-scan was killed by signal {-completed.returncode}")
    return completed.returncode, output, complaints


def result_of(client, future, worker_wait):
    """The task's result, waiting while the cluster has workers, and for at most worker_wait
    seconds while it has none."""
    alone_since = None
    while True:
        try:
            return future.result(timeout=1)
        except distributed.TimeoutError:
            pass
        try:
            has_workers = bool(client.nthreads())
        except OSError:
            raise ClusterLost("the Dask scheduler was lost") from None
        if has_workers:
            alone_since = None
        elif alone_since is None:
            alone_since = time.monotonic()
        elif time.monotonic() - alone_since > worker_wait:
            raise ClusterLost("no Dask worker is left to scan it")


class Output:
    """Writes the records and complaints in input order, and keeps the exit status."""

    def __init__(self):
        self.found = False
        self.trouble = False

    def write(self, record, complaints):
        if record:
            sys.stdout.buffer.write(record)
            sys.stdout.buffer.flush()
        if complaints:
            sys.stderr.buffer.write(complaints)
            sys.stderr.buffer.flush()
            self.trouble = True

    def complain(self, path, reason):
        self.write(b"", b"skerrow-scan: %s: %s\n" % (path, reason.encode()))

    def status(self):
        if self.trouble:
            return TROUBLE
        return FOUND if self.found else NONE_FOUND


def write_result(client, entry, output, worker_wait):
    if entry[0] == UNREADABLE:
        output.complain(entry[1], entry[2])
        return
    _, path, future = entry
    try:
        status, record, complaints = result_of(client, future, worker_wait)
    except ClusterLost as lost:
        output.complain(path, str(lost))
        raise
    except distributed.KilledWorker:
        output.complain(path, "the Dask workers scanning it were lost, too often to try again")
        return
    except Exception as error:
        if future.cancelled():
            output.complain(path, "the Dask scheduler was lost")
            raise ClusterLost() from None
        output.complain(path, str(error))
        return
    output.found = output.found or status == FOUND
    output.write(record, complaints)
    if status == TROUBLE and not complaints:
        output.trouble = True


def scan_all(client, settings, options, operands):
    scanner = settings["scanner"]
    check = client.submit(check_options, scanner, options, pure=False, retries=TASK_RETRIES)
    try:
        status, text, complaints = result_of(client, check, settings["worker_wait"])
    except (ClusterLost, distributed.KilledWorker, OSError) as error:
        raise Failure(f"cannot run {os.fsdecode(scanner)} on the Dask workers: {error}") from None
    if status != NONE_FOUND:
        # A usage error, or --help or --version: skerrow-scan's answer is the whole answer.
        sys.stdout.buffer.write(text)
        sys.stdout.buffer.flush()
        sys.stderr.buffer.write(complaints)
        return status
    names_shown = text.startswith(b"(standard input):")

    folder = os.fsencode(os.getcwd())
    # Tasks are sent a little ahead of the output, so that every worker has work while the
    # records wait on the cluster to be written in order; sending all at once would keep every
    # record of the run in the cluster's memory.
    ahead = max(16, 4 * sum(client.nthreads().values()))
    output = Output()
    pending = collections.deque()
    try:
        for entry in inputs_of(operands):
            if entry[0] == SCAN:
                # Not pure: a file scanned again must be read again, not taken from a result
                # the cluster may still hold from an earlier run.
                future = client.submit(
                    scan_file,
                    scanner,
                    options,
                    entry[1],
                    folder,
                    names_shown,
                    pure=False,
                    retries=TASK_RETRIES,
                )
                entry = (SCAN, entry[1], future)
            pending.append(entry)
            while len(pending) >= ahead:
                write_result(client, pending.popleft(), output, settings["worker_wait"])
        while pending:
            write_result(client, pending.popleft(), output, settings["worker_wait"])
    except ClusterLost:
        return TROUBLE
    return output.status()


def run(settings, options, operands):
    # Dask logs on standard error what it recovers from (a worker lost, a result fetched again
    # from another), and there it would stand among skerrow-scan's complaints: only its errors
    # are let through.
    for handler in logging.getLogger("distributed").handlers:
        handler.setLevel(logging.ERROR)
    if settings["scheduler"]:
        try:
            client = distributed.Client(settings["scheduler"])
        except OSError as error:
            raise Failure(f"cannot reach the Dask scheduler {settings['scheduler']}: {error}")
        with client:
            return scan_all(client, settings, options, operands)
    # A cluster of this machine alone, reached on the loopback interface only.
    with distributed.LocalCluster(
        host="127.0.0.1", dashboard_address="127.0.0.1:0", silence_logs=logging.ERROR
    ) as cluster, distributed.Client(cluster) as client:
        return scan_all(client, settings, options, operands)


def main(arguments):
    program = os.path.basename(sys.argv[0])
    try:
        settings, options, operands = parse_arguments(arguments)
        if not operands:
            raise Failure(f"usage: {program} {USAGE} (the head of the program tells more)")
        if b"-" in operands:
            raise Failure("standard input is one scan on one machine: pipe it to skerrow-scan")
        # The workers run in folders of their own: a scanner named by a relative path is found
        # from here, as the files are.
        if "/" in settings["scanner"]:
            settings["scanner"] = os.path.abspath(settings["scanner"])
        settings["scanner"] = os.fsencode(settings["scanner"])
        return run(settings, options, operands)
    except Failure as error:
        sys.stderr.write(f"{program}: {error}\n")
        return TROUBLE
    except BrokenPipeError:
        # The reader went away (`... | head`); the cluster has been closed on the way out. End
        # as skerrow-scan ends then, by SIGPIPE and without a word.
        sys.stdout = None
        signal.signal(signal.SIGPIPE, signal.SIG_DFL)
        os.kill(os.getpid(), signal.SIGPIPE)
        return TROUBLE


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
