#!/usr/bin/python3
"""skerrow-scan over a Dask cluster: more text than one machine holds.

Usage:
    skerrow_scan_dask.py [--scheduler ADDRESS] [--scanner PATH] [--worker-wait SECONDS]
                         [--batch-bytes SIZE] [--part-bytes SIZE]
                         [SKERROW-SCAN OPTION...] FILE...

Writes what `skerrow-scan -r -H [SKERROW-SCAN OPTION...] FILE...` writes, byte for byte, on
standard output and standard error, and ends with its exit status (0 found, 1 none, 2 error);
but the files are scanned on the workers of the cluster, in the process of each worker, by the
skerrow Python module. The work goes out by size: small files in batches of up to --batch-bytes,
each batch one task, and a file larger than --part-bytes in parts of that size, each part one
task, so that a large file is scanned by every worker at once. Folders are walked here, as
skerrow-scan walks them (--include, --exclude and --exclude-dir included), and what the tasks
give back is written in the order of the walk.

    --scheduler ADDRESS    the cluster's scheduler (tcp://HOST:PORT); without it, a cluster of
                           worker processes on this machine is started for the run
    --scanner PATH         skerrow-scan, which checks the options here once, and answers
                           --help and --version (default: skerrow-scan, on the PATH)
    --worker-wait SECONDS  how long to wait when the cluster has no worker left (default 60)
    --batch-bytes SIZE     the bytes of small files a task scans (default 128M)
    --part-bytes SIZE      the part of a large file a task scans (default 256M); SIZE is bytes,
                           or KiB, MiB or GiB with K, M or G after it

These options come first; every argument from the first that is not one of them on is
skerrow-scan's own, taken as skerrow-scan takes it (`--include GLOB` and `--include=GLOB` alike).
Paths are taken from the folder this program runs in, which must be at the same place on every
worker (a shared file system), and the skerrow module must be importable there and here (the
package python3-skerrow, or PYTHONPATH=build/python in the source tree).

A file split into parts gives exactly the record of one scan: a part scanned apart drops the
addresses of its first lines, which depend on the lines before it, and this program scans those
lines again, from the values the part before ended with, as it writes the parts in order
(docs/LIBRARY.md, "A file in parts"). Whole addresses depend on nothing before their line.

A worker lost while it scans is no failure: the scheduler runs the task again on another worker,
and the output comes back whole. A file is reported as skerrow-scan reports a file it cannot scan
(one line on standard error, exit status 2, the other files still scanned) when it cannot be
read, or when the workers running its task were lost more times than the scheduler allows
(distributed.scheduler.allowed-failures, 3 unless configured). When no worker is left for
--worker-wait seconds, or the scheduler is lost, the program stops at once with status 2.

Where the output differs from skerrow-scan's: a file that fails part-way through (a read error
in the middle) gives no record or count of the part read before, only its line on standard
error; -I looks for binary content in regular files only, and takes a FIFO for text.
"""

import collections
import ctypes
import logging
import operator
import os
import re
import signal
import stat
import subprocess
import sys
import time

import dask
import distributed

import skerrow

USAGE = (
    "[--scheduler ADDRESS] [--scanner PATH] [--worker-wait SECONDS] [--batch-bytes SIZE] "
    "[--part-bytes SIZE] [SKERROW-SCAN OPTION...] FILE..."
)
OWN_OPTIONS = ("--scheduler", "--scanner", "--worker-wait", "--batch-bytes", "--part-bytes")
FOUND, NONE_FOUND, TROUBLE = 0, 1, 2
# A task raises only when something is wrong with the worker (its memory, say), which another
# worker may not share: it is tried twice more before its files are reported.
TASK_RETRIES = 2
# How much of an input -I looks at for a NUL byte, as skerrow-scan does.
BINARY_LOOK = 32 * 1024
# Small files in a batch, at most, whatever their size: each costs its task some microseconds.
BATCH_FILES = 4000
# The bytes of small files a task scans. Each task costs the cluster one to two milliseconds
# whatever its size: batches of 32 MiB (some 11 ms of scanning) left about an eighth of the
# cluster's time to Dask, and of 128 MiB about a 25th (docs/DASK.md).
BATCH_BYTES = 128 << 20
# The part of a large file a task scans. Each task costs the client and the scheduler some
# milliseconds whatever its size, and a quiet core scans some 3 GB of text a second: a part of
# 64 MiB was scanned in about 20 ms, no more than its task's own cost, and one of 256 MiB keeps
# that cost to a fifth (docs/DASK.md).
PART_BYTES = 256 << 20


class Failure(Exception):
    """The run cannot go on: the message says why."""


class ClusterLost(Exception):
    """No file after this one can be scanned: the message says why."""


# --- The command line ---------------------------------------------------------------------------

def size_of(text, name):
    units = {"K": 1 << 10, "M": 1 << 20, "G": 1 << 30}
    number, unit = (text[:-1], units[text[-1].upper()]) if text[-1:].upper() in units else (text, 1)
    try:
        size = int(number) * unit
    except ValueError:
        size = 0
    if size <= 0:
        raise Failure(f"{name} takes a size in bytes (K, M or G after it for KiB, MiB, GiB), not {text!r}")
    return size


def own_settings(arguments):
    """This program's own options, which come first; returns them and the rest."""
    settings = {"scheduler": None, "scanner": "skerrow-scan", "worker_wait": 60.0,
                "batch_bytes": BATCH_BYTES, "part_bytes": PART_BYTES}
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
        key = name[2:].replace("-", "_")
        if name == "--worker-wait":
            try:
                settings[key] = float(value)
            except ValueError:
                raise Failure(f"--worker-wait takes seconds, not {value!r}") from None
        elif name in ("--batch-bytes", "--part-bytes"):
            settings[key] = size_of(value, name)
        else:
            settings[key] = value
    return settings, arguments


# skerrow-scan's options, as its parser takes them: long ones by their names, with a value after
# "=" or in the next argument for those that take one; short ones by letters, several in one
# argument (-rlZ). Each long name maps to the short letter or long name the choices know it by.
LONG_NAMES = {
    b"help": b"help", b"version": b"V", b"split-by": b"split-by", b"separator": b"separator",
    b"straight-down": b"straight-down", b"only-matching": b"o", b"whole": b"whole",
    b"with-filename": b"H", b"no-filename": b"h", b"count": b"c", b"files-with-matches": b"l",
    b"files-without-match": b"L", b"quiet": b"q", b"silent": b"q", b"no-messages": b"s",
    b"null": b"Z", b"recursive": b"r", b"include": b"include", b"exclude": b"exclude",
    b"exclude-dir": b"exclude-dir", b"text": b"a", b"line-buffered": b"line-buffered",
}
VALUE_OPTIONS = (b"split-by", b"separator", b"include", b"exclude", b"exclude-dir")


def split_command_line(arguments):
    """skerrow-scan's arguments as (given, options, operands): `given`, the arguments that are
    options, with their values, as given; `options`, each as (name, value) in the order given,
    names as LONG_NAMES maps them (value None for those without one); the operands. All bytes.
    Options and operands may be mixed, and -- ends the options."""
    given, options, operands = [], [], []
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
        given.append(argument)
        if argument.startswith(b"--"):
            name, equals, value = argument[2:].partition(b"=")
            name = LONG_NAMES.get(name, name)
            if name in VALUE_OPTIONS:
                if not equals and index < len(arguments):
                    value = arguments[index]
                    given.append(value)
                    index += 1
                options.append((name, value))
            else:
                options.append((name, None))
        else:
            options.extend((argument[position:position + 1], None)
                           for position in range(1, len(argument)))
    return given, options, operands


class Plan:
    """What the options ask for, as each task needs it: the settings of the scans, what is
    written for each file, and how names show. Made from options that skerrow-scan took."""

    RECORDS, ADDRESS_LINES, COUNTS, NAMES_WITH, NAMES_WITHOUT, NOTHING = range(6)

    def __init__(self, options):
        values = collections.defaultdict(list)
        flags = set()
        names_shown = True  # the -H of skerrow-scan -r -H, which later options may undo
        listing = None
        self.skip_binary = False
        self.filters = []  # (include, pattern) in the order given
        for name, value in options:
            if value is not None:
                values[name].append(value)
                if name in (b"include", b"exclude"):
                    self.filters.append((name == b"include", value))
                continue
            flags.add(name)
            if name in (b"H", b"h"):
                names_shown = name == b"H"
            elif name in (b"I", b"a"):
                self.skip_binary = name == b"I"
            elif name in (b"l", b"L"):
                listing = name
        self.excluded_folders = values[b"exclude-dir"]
        self.null_after_names = b"Z" in flags
        self.quiet_about_files = b"s" in flags
        if b"q" in flags:
            self.report = Plan.NOTHING
        elif listing:
            self.report = Plan.NAMES_WITH if listing == b"l" else Plan.NAMES_WITHOUT
        elif b"c" in flags:
            self.report = Plan.COUNTS
        elif b"o" in flags:
            self.report = Plan.ADDRESS_LINES
        else:
            self.report = Plan.RECORDS
        # The module's settings; skerrow-scan has refused every pair that cannot go together.
        # Address lines are the record with an LF after each address, less its CR LF.
        text = lambda name: values[name][-1].decode("utf-8", "replace")  # noqa: E731
        self.settings = {"whole": b"whole" in flags}
        if b"split-by" in values:
            self.settings["split"] = text(b"split-by")
        if self.report == Plan.ADDRESS_LINES:
            self.settings["separator"] = "\n"
        elif b"straight-down" in flags:
            self.settings["straight_down"] = True
        elif b"separator" in values:
            self.settings["separator"] = text(b"separator")
        self.names_shown = names_shown
        self.name_end = b"\0" if self.null_after_names else b":"

    def leader(self, name):
        return name + self.name_end if self.names_shown else b""

    def wants_record(self):
        return self.report in (Plan.RECORDS, Plan.ADDRESS_LINES)

    def complaint(self, name, reason):
        return b"" if self.quiet_about_files else b"skerrow-scan: %s: %s\n" % (name, reason.encode())

    def record_output(self, name, record, first):
        """What is written for `record`, the addresses of a file or of one of its parts, with
        their separators: a record has the file's name before its first address, address lines
        before each line."""
        leader = self.leader(name)
        if not record or not leader:
            return record
        if self.report == Plan.RECORDS:
            return leader + record if first else record
        return leader + record[:-1].replace(b"\n", b"\n" + leader) + b"\n"

    def line_of(self, name, count):
        """The line that -c, -l and -L write for a file, if any."""
        name_end = b"\0" if self.null_after_names else b"\n"
        if self.report == Plan.COUNTS:
            return self.leader(name) + b"%d\n" % count
        if self.report == Plan.NAMES_WITH and count > 0:
            return name + name_end
        if self.report == Plan.NAMES_WITHOUT and count == 0:
            return name + name_end
        return b""


def check_options(scanner, options):
    """skerrow-scan with the options over an empty standard input, named as - before them (with
    -r and no FILE it would walk the working folder, and after an option that lacks its value it
    would be that value), with -c so that it writes a count. Returns its exit status, its output
    and its complaints: status 1 means the options are good."""
    try:
        completed = subprocess.run([scanner, b"-c", b"-r", b"-H", b"-", *options], input=b"",
                                   capture_output=True)
    except OSError as error:
        raise Failure(f"cannot run {os.fsdecode(scanner)}: {error.strerror}") from None
    return completed.returncode, completed.stdout, completed.stderr


# --- The walk ------------------------------------------------------------------------------------

# C's fnmatch(3), which skerrow-scan matches names with: Python's fnmatch module differs from it
# (backslash escapes, character classes).
_fnmatch = ctypes.CDLL(None, use_errno=True).fnmatch
_fnmatch.argtypes = (ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int)


def matches(pattern, name):
    return _fnmatch(pattern, name, 0) == 0


def matches_suffix(pattern, path):
    """Whether `pattern` matches the whole of a path given on the command line, or what follows
    any slash in it, as grep matches it."""
    if matches(pattern, path):
        return True
    return any(matches(pattern, path[slash + 1:])
               for slash in range(len(path)) if path[slash:slash + 1] == b"/" and slash + 1 < len(path))


def file_is_scanned(plan, match):
    """The last --include or --exclude that matches decides; when none matches, the file is
    scanned unless the first of them is an --include."""
    for include, pattern in reversed(plan.filters):
        if match(pattern):
            return include
    return not plan.filters or not plan.filters[0][0]


def folder_is_excluded(plan, match):
    return any(match(pattern) for pattern in plan.excluded_folders)


# What the walk gives, in order: a regular file to scan with its size, or a file whose size is
# not known here (it could not be looked at: its scan reports why); a file named on the command
# line that is no regular file (a FIFO, a device), which is read as a stream; or an entry that
# cannot be read, with the reason.
SCAN, STREAM, UNREADABLE = "scan", "stream", "unreadable"


def inputs_of(operands, plan):
    for operand in operands:
        # Operands are followed when they are links; a folder stands for the files beneath it.
        try:
            status = os.stat(operand) if operand else None
        except OSError:
            status = None
        match = lambda pattern: matches_suffix(pattern, operand)  # noqa: E731
        if status and stat.S_ISDIR(status.st_mode):
            if not folder_is_excluded(plan, match):
                yield from walk(operand, plan)
        elif file_is_scanned(plan, match):
            if status is None:
                yield (SCAN, operand, None)
            elif stat.S_ISREG(status.st_mode):
                yield (SCAN, operand, status.st_size)
            else:
                yield (STREAM, operand, None)


ENTRY_NAME = operator.attrgetter("name")


def listing_of(folder):
    """The entries of `folder` in byte order of their names, as skerrow-scan takes them whatever
    the locale, and None; or None and the reason it cannot be listed."""
    try:
        with os.scandir(folder) as listing:
            return sorted(listing, key=ENTRY_NAME), None
    except OSError as error:
        return None, os.strerror(error.errno)


def walk(folder, plan):
    # Depth first, each folder walked where it stands among its siblings; links met on the way
    # are not followed, and FIFOs, sockets and devices are passed over. The listing tells each
    # entry's type; a file's size takes one look more, once the name filters have taken it. The
    # folders being listed are a stack in this one generator: a generator for each level would
    # hand every file up through all the levels above it, which costs more than its look.
    entries, reason = listing_of(folder)
    if reason:
        yield (UNREADABLE, folder, reason)
        return
    excluded, filters = plan.excluded_folders, plan.filters
    listings = [iter(entries)]
    while listings:
        for entry in listings[-1]:
            try:
                if entry.is_dir(follow_symlinks=False):
                    name = entry.name
                    if excluded and folder_is_excluded(
                            plan, lambda pattern: matches(pattern, name)):
                        continue
                    entries, reason = listing_of(entry.path)
                    if reason:
                        yield (UNREADABLE, entry.path, reason)
                        continue
                    listings.append(iter(entries))
                    break  # into the folder; its parent's listing goes on after it
                if not entry.is_file(follow_symlinks=False):
                    continue
                if filters:
                    name = entry.name
                    if not file_is_scanned(plan, lambda pattern: matches(pattern, name)):
                        continue
                size = entry.stat(follow_symlinks=False).st_size
            except OSError as error:
                yield (UNREADABLE, entry.path, os.strerror(error.errno))
                continue
            yield (SCAN, entry.path, size)
        else:
            listings.pop()


# --- The tasks, which run on the workers -----------------------------------------------------------

def holds_nul(path):
    with open(path, "rb") as file:
        return b"\0" in file.read(BINARY_LOOK)


# What the module says of a file that is no regular file once opened (it has no errno): the walk
# found a regular file there, so another user of the folder put something else in its place.
CHANGED_KIND = "no longer a regular file"


def scan_batch(batch, folder, plan):
    """Scans small files and writes what skerrow-scan -r -H writes for each. The batch's
    entries are the walk's (SCAN, path, size), (STREAM, path, None) and (UNREADABLE, path,
    reason) in order, paths taken from `folder`. Returns (output, complaints, found, trouble);
    under -q it ends at the first file that holds an address, and only the complaints before
    it are written. The regular files are scanned in one call of the module, which releases
    the GIL for them all: a small file costs the few system calls that read it, and a call from
    Python for each would cost as much again."""
    entries = batch.entries
    wants_record = plan.wants_record()
    nothing = b"" if wants_record else 0
    # As os.path.join() would join them, less its cost for each file; an empty name stays one,
    # which no file has.
    inside = folder if folder.endswith(b"/") else folder + b"/"
    paths = [None if entry[0] == UNREADABLE else entry[1] if entry[1][:1] in (b"/", b"")
             else inside + entry[1] for entry in entries]
    # Under -I a file whose first block holds a NUL byte gives nothing, and is not scanned.
    binary = set()
    if plan.skip_binary:
        for index, path in enumerate(paths):
            try:
                if path and os.path.isfile(path) and holds_nul(path):
                    binary.add(index)
            except OSError:
                pass  # the scan meets the same failure and reports it
    regular = [path for index, (entry, path) in enumerate(zip(entries, paths))
               if entry[0] == SCAN and index not in binary]
    scanned = iter((skerrow.record_files if wants_record else skerrow.count_files)(
        regular, **plan.settings))
    # The output in pieces joined once at the end: the records of a batch of files of some MiB
    # are MB, and each copy of them costs more than the pieces' list.
    output, complaints = [], bytearray()
    found = trouble = False
    report = plan.report
    for index, entry in enumerate(entries):
        kind, name = entry[0], entry[1]
        if kind == UNREADABLE:
            complaints += plan.complaint(name, entry[2])
            trouble = True
            continue
        if index in binary:
            result = nothing
        elif kind == SCAN:
            result = next(scanned)
        else:
            try:
                result = (skerrow.record_file if wants_record else skerrow.count_file)(
                    paths[index], **plan.settings)
            except OSError as error:
                result = error
        if isinstance(result, OSError):
            reason = result.strerror if result.errno is not None else CHANGED_KIND
            complaints += plan.complaint(name, reason)
            trouble = True
            continue
        if not wants_record:
            output.append(plan.line_of(name, result))
            found = found or result > 0
        elif result:
            if report == Plan.RECORDS:
                # The record with its CR LF, the file's name before it.
                output.append(plan.leader(name))
                output.append(result)
            else:
                output.append(plan.record_output(name, result[:-2], first=True))
            found = True
        if found and report == Plan.NOTHING:
            break
    return b"".join(output), bytes(complaints), found, trouble


# What a part task gives back: the fields of its skerrow.Part.
PartValues = collections.namedtuple("PartValues", "begin end handed_from count record carried")


def scan_part(path, start, stop, plan):
    """Scans one part of a large file from values not known; returns the fields of the
    skerrow.Part as a plain tuple (PartValues without its name), or the reason the file could not
    be read. Dask sends the bytes of a plain tuple's record to the client as they lie, while a
    Part would be pickled with its record copied into the pickle and out again: on a large file,
    whose records are tens of MB a GiB, that copying cost more than the scans themselves."""
    try:
        if plan.wants_record():
            part = skerrow.record_part(path, start, stop, **plan.settings)
        else:
            part = skerrow.count_part(path, start, stop, **plan.settings)
    except OSError as error:
        return error.strerror
    return (part.begin, part.end, part.handed_from, part.count, part.record, part.carried)


# --- Here: sharing out and writing in order ---------------------------------------------------------

class Batch:
    """Small files to scan in one task: `entries` as the walk gave them, and their bytes. The
    task is given the Batch and not its list, since Dask looks into every tuple of a list it
    is given for futures to wait on, which costs more than the scan of a small file."""

    def __init__(self):
        self.entries = []
        self.bytes = 0

    # What is sent to the worker: the paths joined into one bytes, which no path can hold a NUL
    # of, and the few entries that are no file to scan by their place. A pickle of the
    # thousands of tuples of a batch of small files cost the client and the worker a
    # microsecond a file; the sizes are the client's alone.
    def __getstate__(self):
        others = {index: entry for index, entry in enumerate(self.entries) if entry[0] != SCAN}
        return b"\0".join([entry[1] for entry in self.entries]), others

    def __setstate__(self, state):
        paths, others = state
        self.entries = [others.get(index) or (SCAN, path, None)
                        for index, path in enumerate(paths.split(b"\0"))]
        self.bytes = 0


class FilePart:
    """One part of a large file; the first and the last know it."""

    def __init__(self, name, path, start, stop, first, last):
        self.name, self.path, self.start, self.stop = name, path, start, stop
        self.first, self.last = first, last


def work_of(operands, plan, settings, folder):
    """The tasks to run, in output order: Batch and FilePart items."""
    batch = Batch()
    part_bytes, batch_bytes = settings["part_bytes"], settings["batch_bytes"]
    for entry in inputs_of(operands, plan):
        size = entry[2] if entry[0] == SCAN else None
        if size is not None and size > part_bytes:
            path = os.path.join(folder, entry[1])
            try:
                binary = plan.skip_binary and holds_nul(path)
            except OSError:
                binary = True  # scanned in a batch, which reports the file
            if not binary:
                if batch.entries:
                    yield batch
                    batch = Batch()
                starts = list(range(0, size, part_bytes))
                for index, start in enumerate(starts):
                    yield FilePart(entry[1], path, start, start + part_bytes,
                                   index == 0, index == len(starts) - 1)
                continue
        # As the walk gave it: the kind and the path are what the batch's task looks at.
        batch.entries.append(entry)
        if size:
            batch.bytes += size
        if batch.bytes >= batch_bytes or len(batch.entries) >= BATCH_FILES:
            yield batch
            batch = Batch()
    if batch.entries:
        yield batch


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
    """Writes what the tasks give back in order, joins the parts of large files, and keeps the
    exit status."""

    LOST_TOO_OFTEN = "the Dask workers scanning it were lost, too often to try again"

    def __init__(self, client, plan, worker_wait):
        self.client, self.plan, self.worker_wait = client, plan, worker_wait
        self.found = False
        self.trouble = False
        self.file = None  # the large file whose parts are being written

    def write(self, output=b"", complaints=b""):
        if output:
            sys.stdout.buffer.write(output)
            sys.stdout.buffer.flush()
        if complaints:
            sys.stderr.buffer.write(complaints)
            sys.stderr.buffer.flush()

    def done(self):
        """Whether -q has its answer, which ends the run."""
        return self.found and self.plan.report == Plan.NOTHING

    def result(self, name, future):
        try:
            return result_of(self.client, future, self.worker_wait)
        except ClusterLost as lost:
            self.complain(name, str(lost))
            raise
        except distributed.KilledWorker:
            return None
        except Exception:
            if future.cancelled():
                self.complain(name, "the Dask scheduler was lost")
                raise ClusterLost() from None
            raise

    def complain(self, name, reason):
        self.write(complaints=self.plan.complaint(name, reason))
        self.trouble = True

    def batch(self, item, future):
        first = next(entry[1] for entry in item.entries)
        result = self.result(first, future)
        if result is None:
            for entry in item.entries:
                self.complain(entry[1], entry[2] if entry[0] == UNREADABLE else self.LOST_TOO_OFTEN)
            return
        output, complaints, found, trouble = result
        self.write(output, complaints)
        self.found = self.found or found
        self.trouble = self.trouble or trouble

    def part(self, item, future):
        plan = self.plan
        if item.first:
            self.file = {"count": 0, "carried": None, "failed": False, "written": False}
        state = self.file
        part = self.result(item.name, future)
        if state["failed"]:
            return
        if part is None or isinstance(part, str):
            self.fail(item, part or self.LOST_TOO_OFTEN)
            return
        part = PartValues(*part)
        pieces = [part]
        if part.handed_from > part.begin:
            # The part's first lines, whose addresses depend on the part before it.
            try:
                scan = skerrow.record_part if plan.wants_record() else skerrow.count_part
                again = scan(item.path, part.begin, part.handed_from, state["carried"],
                             **plan.settings)
            except OSError as error:
                self.fail(item, error.strerror)
                return
            pieces.insert(0, again)
            # A part whose values never became known was scanned again whole.
            state["carried"] = part.carried or again.carried
        elif part.carried:
            state["carried"] = part.carried
        for piece in pieces:
            state["count"] += piece.count
            if plan.wants_record() and piece.record:
                self.write(plan.record_output(item.name, piece.record, not state["written"]))
                state["written"] = True
        self.found = self.found or state["count"] > 0
        if item.last:
            self.end_file(item)

    def fail(self, item, reason):
        """A large file that failed part-way: what was written of its record ends with CR LF,
        as skerrow-scan ends it."""
        state = self.file
        state["failed"] = True
        if self.plan.report == Plan.RECORDS and state["written"]:
            self.write(b"\r\n")
        self.complain(item.name, reason)

    def end_file(self, item):
        plan = self.plan
        if plan.report == Plan.RECORDS and self.file["written"]:
            self.write(b"\r\n")
        elif not plan.wants_record():
            self.write(plan.line_of(item.name, self.file["count"]))

    def status(self):
        if self.trouble:
            return TROUBLE
        return FOUND if self.found else NONE_FOUND


def scan_all(client, settings, plan, operands):
    folder = os.fsencode(os.getcwd())
    # Tasks are sent a little ahead of the output, so that every worker has work while the
    # results wait to be written in order; sending all at once would hold every result of the
    # run in the cluster's memory.
    ahead = max(8, 4 * sum(client.nthreads().values()))
    output = Output(client, plan, settings["worker_wait"])
    pending = collections.deque()

    def write_next():
        item, future = pending.popleft()
        if isinstance(item, Batch):
            output.batch(item, future)
        else:
            output.part(item, future)
        future.release()

    try:
        for item in work_of(operands, plan, settings, folder):
            # Not pure: a file scanned again must be read again, not taken from a result the
            # cluster may still hold from an earlier run.
            if isinstance(item, Batch):
                future = client.submit(scan_batch, item, folder, plan, pure=False,
                                       retries=TASK_RETRIES)
            else:
                future = client.submit(scan_part, item.path, item.start, item.stop, plan,
                                       pure=False, retries=TASK_RETRIES)
            pending.append((item, future))
            while len(pending) >= ahead and not output.done():
                write_next()
            if output.done():
                return FOUND
        while pending and not output.done():
            write_next()
    except ClusterLost:
        return TROUBLE
    finally:
        client.cancel([future for _, future in pending])
    return FOUND if output.done() else output.status()


def run(settings, plan, operands):
    # Dask logs on standard error what it recovers from (a worker lost, a result fetched again
    # from another), and there it would stand among skerrow-scan's complaints: only its errors
    # are let through.
    for handler in logging.getLogger("distributed").handlers:
        handler.setLevel(logging.ERROR)
    with sent_without_source(re.escape(__name__)):
        if settings["scheduler"]:
            try:
                client = distributed.Client(settings["scheduler"])
            except OSError as error:
                raise Failure(f"cannot reach the Dask scheduler {settings['scheduler']}: {error}")
            with client:
                return scan_all(client, settings, plan, operands)
        # A cluster of this machine alone, reached on the loopback interface only.
        with distributed.LocalCluster(
            host="127.0.0.1", dashboard_address="127.0.0.1:0", silence_logs=logging.ERROR
        ) as cluster, distributed.Client(cluster) as client:
            return scan_all(client, settings, plan, operands)


def sent_without_source(*modules):
    """Dask's configuration, as a context, under which tasks submitted from the modules that
    `modules` match (regular expressions of their names) go without the source of the code that
    submitted them. For the dashboard's list of computations the client looks up the stack of
    every submit() for the first frame outside Dask, reads its file and takes its tokens apart,
    and sends the function's source on to the scheduler: more than a millisecond a task for the
    loop that sends this program's. With the frames passed over, none is found."""
    key = "distributed.diagnostics.computations.ignore-modules"
    return dask.config.set({key: [*dask.config.get(key), *modules]})


def main(arguments):
    program = os.path.basename(sys.argv[0])
    try:
        settings, arguments = own_settings(arguments)
        given, options, operands = split_command_line(arguments)
        # skerrow-scan's own answer to options it refuses, and to --help and --version.
        scanner = settings["scanner"]
        scanner = os.fsencode(os.path.abspath(scanner) if "/" in scanner else scanner)
        status, text, complaints = check_options(scanner, given)
        if status != NONE_FOUND:
            sys.stdout.buffer.write(text)
            sys.stdout.buffer.flush()
            sys.stderr.buffer.write(complaints)
            return status
        if not operands:
            raise Failure(f"usage: {program} {USAGE} (the head of the program tells more)")
        if b"-" in operands:
            raise Failure("standard input is one scan on one machine: pipe it to skerrow-scan")
        return run(settings, Plan(options), operands)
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
