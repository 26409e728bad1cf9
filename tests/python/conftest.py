"""What the tests of the skerrow module share: skerrow-scan, whose output every function is
compared with, and the inputs of that comparison. CTest gives the scanner in SKERROW_SCAN and the
package from the build folder in PYTHONPATH (tests/python/CMakeLists.txt)."""

import os
import subprocess

import pytest

# Lines of every kind the rules meet: tokens that borrow pieces of the ones before them, first on
# their line too (x@@y.zz), mailto links, values that are not ASCII, bytes that are not UTF-8,
# a NUL byte, a tab inside a token, MAILTO: in capitals, whole addresses in punctuation.
LINES = [
    b"Write to anna.berg@lists.example.com or info@example.org today",
    b"user@mail.example.com a@@example.com @example.org b@ and c@@",
    b"x@@y.zz first on its line borrows the domain of the line before",
    b"comma,split@by.example,other@by.example,,x@@y.zz",
    "caf\u00e9@caf\u00e9.example na\u00efve@@text.example".encode(),
    b"bad bytes \xff\xfe then x@y.zz and \xe2\x82@@q.rs",
    b"<a href='mailto:desk@example.net'>the desk</a> mailto:@@",
    b"tab\tkept@tab.example and MAILTO:upper@example.com nul\x00here@nul.example",
    b"whole.one@example.co.uk;two@x.org (three@y.net) @@@.. a@b@c.de",
    b"plain words and no address at all",
    b"",
]
LINE_ENDS = [b"\n", b"\r\n", b"\r", b"\n\r", b"\r\r\n"]


def text_of(lines, ends=LINE_ENDS, last_end=True):
    """The lines joined with line ends taken in turn; the last line ends too when `last_end`."""
    text = b"".join(line + ends[index % len(ends)] for index, line in enumerate(lines))
    return text if last_end else text.rstrip(b"\r\n")


# Inputs by name, as a file holds them.
INPUTS = {
    "empty": b"",
    "one address, no line end": b"user@example.com",
    "every kind of line": text_of(LINES * 3),
    "lone CRs and LFs": b"\r\r\n\na@b.cd\r\rx@@y.zz\n\n\r",
    "byte-order mark first": b"\xef\xbb\xbf" + text_of(LINES[:3]),
    "byte-order mark later": b"a@b.cd\n\xef\xbb\xbfuser@example.org\n",
    "no address": b"nothing @ here.\nnor@here\n",
    "invalid UTF-8 only": bytes(range(0x80, 0x100)) + b"@x.yz\n",
    "long line": b"long " + b"w" * 300_000 + b" tail@long.example\n" + text_of(LINES[:2]),
}

# The settings every function takes, and the options skerrow-scan takes for them.
SETTINGS = {
    "defaults": ({}, []),
    "split at commas, own separator": ({"split": ",", "separator": ";"}, ["--split-by", ",", "--separator", ";"]),
    "no split text, no separator": ({"split": "", "separator": ""}, ["--split-by=", "--separator="]),
    "split by a long text": ({"split": "and"}, ["--split-by", "and"]),
    "straight down": ({"straight_down": True}, ["--straight-down"]),
    "whole addresses": ({"whole": True, "separator": ", "}, ["--whole", "--separator", ", "]),
}


def address_options(options):
    """The options of `options` that choose addresses: -o takes neither separator nor
    --straight-down, which change no address."""
    chosen = []
    index = 0
    while index < len(options):
        option = options[index]
        if option in ("--separator", "--split-by"):
            if option == "--split-by":
                chosen += options[index : index + 2]
            index += 2
            continue
        if option != "--straight-down" and not option.startswith("--separator="):
            chosen.append(option)
        index += 1
    return chosen


class Scanner:
    """skerrow-scan, run in the C locale with the arguments given."""

    def __init__(self, path):
        self.path = path

    def run(self, *arguments, input_bytes=None):
        completed = subprocess.run(
            [self.path, *arguments],
            input=input_bytes,
            stdin=None if input_bytes is not None else subprocess.DEVNULL,
            capture_output=True,
            env=dict(os.environ, LC_ALL="C"),
            timeout=120,
        )
        assert completed.returncode in (0, 1), completed.stderr
        return completed.stdout

    def record(self, path, options=()):
        return self.run(*options, "--", path)

    def addresses(self, path, options=()):
        lines = self.run("-o", "-h", *address_options(list(options)), "--", path)
        return [line.decode("utf-8", "surrogateescape") for line in lines.split(b"\n")[:-1]]

    def count(self, path, options=()):
        return int(self.run("-c", "-h", *address_options(list(options)), "--", path))


@pytest.fixture(scope="session")
def scanner():
    path = os.environ.get("SKERROW_SCAN")
    if not path or not os.access(path, os.X_OK):
        pytest.fail("SKERROW_SCAN names no skerrow-scan (run the tests through CTest)")
    return Scanner(path)
