#!/usr/bin/env python3
"""Runs a command and prints two times in seconds, from its start: when the first BYTES bytes
of its standard output had arrived, and when it had ended. The output is read as it comes and
dropped. With --input FILE, standard input is FILE. Exits with the command's status.

Usage: firstoutput.py BYTES [--input FILE] COMMAND [ARGUMENT...]
"""

import os
import subprocess
import sys
import time


def main():
    arguments = sys.argv[1:]
    wanted = int(arguments.pop(0))
    source = subprocess.DEVNULL
    if arguments and arguments[0] == "--input":
        source = open(arguments[1], "rb")
        arguments = arguments[2:]
    start = time.monotonic()
    process = subprocess.Popen(arguments, stdin=source, stdout=subprocess.PIPE)
    got = 0
    first = None
    while True:
        chunk = os.read(process.stdout.fileno(), 1 << 16)
        if not chunk:
            break
        got += len(chunk)
        if first is None and got >= wanted:
            first = time.monotonic() - start
    status = process.wait()
    total = time.monotonic() - start
    print(f"{first if first is not None else total:.6f} {total:.6f}")
    return status


if __name__ == "__main__":
    sys.exit(main())
