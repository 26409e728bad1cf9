#!/usr/bin/env python3
"""Builds the benchmark's input files. Every file is written beside its final name and renamed
into place when complete, so an interrupted run never leaves a file that looks finished.

  real     the changelogs under /usr/share/doc, decompressed, joined in path order and repeated
           to size, as they are (LF) and with CR LF line ends
  dense    synthetic text where most lines hold addresses (fixed seed: the same bytes each time)
  at-dot   one token of '@', '.' and letters, no space and no line end
  letters  one line: "x@" and then letters
  mailto   one line of "mailto:" pieces, split by spaces or joined into one token
  adversarial  one long line shaped to make a scan look at the same bytes again (--shape)
  prefix   the first bytes of a file, cut back to its last line end
"""

import argparse
import gzip
import os
import random
import sys

CHUNK = 8 << 20


def fail(message):
    print(f"makecorpus: {message}", file=sys.stderr)
    sys.exit(2)


class Output:
    """A file written under a temporary name and renamed into place on success."""

    def __init__(self, path):
        self.path = path
        self.partial = path + ".part"

    def __enter__(self):
        os.makedirs(os.path.dirname(os.path.abspath(self.path)), exist_ok=True)
        self.file = open(self.partial, "wb")
        return self.file

    def __exit__(self, kind, value, traceback):
        self.file.close()
        if kind is None:
            os.replace(self.partial, self.path)
        else:
            os.unlink(self.partial)
        return False


def write_repeated(out, block, size):
    """Writes `block` over and over, cut to exactly `size` bytes."""
    if not block:
        fail("nothing to repeat")
    written = 0
    while written < size:
        piece = block[: size - written]
        out.write(piece)
        written += len(piece)


# The real text -----------------------------------------------------------------------------

CHANGELOG_NAMES = ("changelog.Debian.gz", "changelog.gz")


def changelog_paths(root):
    paths = []
    for folder, _, files in os.walk(root):
        paths.extend(os.path.join(folder, name) for name in files if name in CHANGELOG_NAMES)
    return sorted(paths)


def read_changelogs(root):
    parts = []
    skipped = 0
    for path in changelog_paths(root):
        try:
            with gzip.open(path, "rb") as file:
                parts.append(file.read())
        except (OSError, EOFError):
            skipped += 1
    if skipped:
        print(f"makecorpus: skipped {skipped} unreadable changelogs", file=sys.stderr)
    return b"".join(parts), len(parts)


def real_source(args):
    """The real text, as LF text; from --text when given, else from the changelogs."""
    if args.text:
        with open(args.text, "rb") as file:
            text = file.read()
        if not text:
            fail(f"{args.text} is empty")
        return text if text.endswith(b"\n") else text + b"\n"
    text, count = read_changelogs(args.doc_root)
    print(f"makecorpus: {count} changelogs under {args.doc_root}, {len(text)} bytes",
          file=sys.stderr)
    if len(text) < (1 << 20):
        # Minimal images drop /usr/share/doc (a dpkg path-exclude) except the copyright files.
        copyrights = []
        for folder, _, files in os.walk(args.doc_root):
            if "copyright" in files:
                copyrights.append(os.path.join(folder, "copyright"))
        for path in sorted(copyrights):
            with open(path, "rb") as file:
                text += file.read()
        if not text:
            fail(f"no changelog text under {args.doc_root} (is the documentation excluded "
                 f"from this system? see /etc/dpkg/dpkg.cfg.d/); set SKERROW_BENCH_TEXT to a "
                 f"text file")
        print(f"makecorpus: WARNING: less than 1 MiB of changelogs; added {len(copyrights)} "
              f"copyright files ({len(text)} bytes in all). The figures are not comparable "
              f"with runs on the changelogs. Reinstall the documentation or pass a text file "
              f"in SKERROW_BENCH_TEXT.", file=sys.stderr)
    # Each repetition starts on a line of its own.
    return text if text.endswith(b"\n") else text + b"\n"


def make_real(args):
    if not args.lf and not args.crlf:
        fail("real: give --lf, --crlf or both")
    text = real_source(args)
    if args.lf:
        with Output(args.lf) as out:
            write_repeated(out, text, args.bytes)
    if args.crlf:
        text = text.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")
        with Output(args.crlf) as out:
            write_repeated(out, text, args.bytes)


# The dense synthetic text ------------------------------------------------------------------

FIRST = ("anna", "ben", "carla", "dmitri", "eva", "farid", "grace", "hugo", "ines", "jonas",
         "kai", "lena", "marco", "nora", "oskar", "paula", "quentin", "rosa", "sven", "tara",
         "ulf", "vera", "walter", "xenia", "yusuf", "zoe", "ali", "bea", "chen", "dana")
LAST = ("smith", "mueller", "garcia", "rossi", "novak", "kowalski", "jensen", "dubois",
        "silva", "tanaka", "okafor", "ivanova", "obrien", "lindqvist", "haddad", "kim",
        "schmidt", "moreau", "costa", "nguyen", "petrov", "walsh", "berg", "santos")
DOMAINS = ("example.com", "example.org", "example.net", "mail.example.com",
           "lists.example.org", "cs.uni-example.de", "sub.dept.example.co.uk",
           "debian.org", "lists.debian.org", "users.sourceforge.net", "gmail.com",
           "web.de", "posteo.de", "mx1.mail.example.info", "example.io", "kernel.org",
           "students.example.edu", "ubuntu.com", "a.b.c.example.travel", "x.org")
WORDS = ("the", "package", "fix", "build", "upload", "new", "upstream", "release", "see",
         "thanks", "to", "for", "patch", "bug", "closes", "and", "with", "report", "write",
         "contact", "maintainer", "team", "list", "please", "send", "questions", "about")
PUNCTUATION = (",", ".", ";", ":", ")", ">", "!", "?", "\"", "'")


def address(rng):
    first = rng.choice(FIRST)
    last = rng.choice(LAST)
    domain = rng.choice(DOMAINS)
    form = rng.randrange(6)
    if form == 0:
        user = first
    elif form == 1:
        user = f"{first}.{last}"
    elif form == 2:
        user = f"{first}+{rng.choice(WORDS)}"
    elif form == 3:
        user = f"{first[0]}_{last}{rng.randrange(100)}"
    elif form == 4:
        user = f"{first.capitalize()}.{last.capitalize()}"
    else:
        user = f"{last}-{first}"
    return f"{user}@{domain}"


def words(rng, count):
    return " ".join(rng.choice(WORDS) for _ in range(count))


def dense_line(rng):
    kind = rng.randrange(20)
    if kind < 3:
        return f"Contact {address(rng)}{rng.choice(PUNCTUATION)} {words(rng, rng.randrange(1, 6))}"
    if kind < 6:
        first = rng.choice(FIRST).capitalize()
        return (f"<li><a href=\"mailto:{address(rng)}\">{first}</a> "
                f"{words(rng, rng.randrange(0, 4))}</li>")
    if kind < 8:
        return "cc: " + ", ".join(address(rng) for _ in range(rng.randrange(2, 6))) + ";"
    if kind < 10:
        first = rng.choice(FIRST).capitalize()
        last = rng.choice(LAST).capitalize()
        return f" -- {first} {last} <{address(rng)}>  Mon, 0{rng.randrange(1, 10)} Jan 2024 " \
               f"1{rng.randrange(10)}:3{rng.randrange(10)}:00 +0100"
    if kind < 12:
        return f"mailto:{address(rng)}?subject={rng.choice(WORDS)}"
    if kind < 14:
        return f"  * {words(rng, rng.randrange(2, 8))} ({address(rng)}) or {address(rng)}."
    if kind < 17:
        return " ".join(address(rng) + rng.choice(("", "", ",", ".", ";")) for _ in
                        range(rng.randrange(1, 4)))
    return words(rng, rng.randrange(3, 14)).capitalize() + "."


def make_dense(args):
    rng = random.Random(args.seed)
    pool = [dense_line(rng).encode() + b"\n" for _ in range(100_000)]
    with Output(args.out) as out:
        written = 0
        while written < args.bytes:
            block = b"".join(rng.choices(pool, k=20_000))[: args.bytes - written]
            out.write(block)
            written += len(block)


# The pathological inputs -------------------------------------------------------------------


def make_at_dot(args):
    rng = random.Random(args.seed)
    block = bytes(rng.choice(b"@.@.ab") for _ in range(1 << 20))
    with Output(args.out) as out:
        write_repeated(out, block, args.bytes)


def make_letters(args):
    letters = b"abcdefghijklmnopqrstuvwxyz" * (CHUNK // 26)
    with Output(args.out) as out:
        out.write(b"x@")
        write_repeated(out, letters, args.count)
        out.write(b"\n")


def make_mailto(args):
    joint = b" " if args.split else b""
    with Output(args.out) as out:
        piece = b"mailto:a@b.co"
        block_pieces = 10_000
        block = joint.join([piece] * block_pieces)
        left = args.count
        while left > 0:
            n = min(left, block_pieces)
            out.write(block if n == block_pieces else joint.join([piece] * n))
            left -= n
            if left > 0:
                out.write(joint)
        out.write(b"\n")


# Each shape is one line of tokens cut at spaces, repeated to size: (its first token, the token
# repeated, its last token). The first holds an "@" where the repeated ones lack it, so that the
# line reaches the rules; the last holds a "." where they lack it, so that no search of the line
# can stop early for want of one.
ADVERSARIAL_SHAPES = {
    # Each token's "." lies at the end of the line.
    "long-tokens": (b"", b"a@" + b"b" * 127, b"."),
    "ats": (b"", b"@", b"."),
    "dots": (b"a@", b".", b""),
    "mailtos": (b"a@", b"mailto:", b"."),
    # One token of "@." over the whole line.
    "at-dot-pairs": (b"", None, b""),
    # Tokens of 64 KiB, each with its "." near its end.
    "huge-tokens": (b"", b"a@" + b"b" * (65536 - 6) + b".cc", b""),
    # The tokens of long-tokens with no line end at all.
    "no-line-end": (b"", b"a@" + b"b" * 127, b"."),
    # A line of "a" for the long split texts ("a" * 127 + "b", "a" * 1000 + "b").
    "a-line": (b"x@", None, b""),
}


def make_adversarial(args):
    first, token, last = ADVERSARIAL_SHAPES[args.shape]
    head = first + b" " if first else b""
    tail = (b" " + last if last else b"") + (b"" if args.shape == "no-line-end" else b"\n")
    with Output(args.out) as out:
        out.write(head)
        body = args.bytes - len(head) - len(tail)
        if token is None:
            write_repeated(out, b"@." if args.shape == "at-dot-pairs" else b"a", body)
        else:
            write_repeated(out, (token + b" ") * max(1, CHUNK // (len(token) + 1)), body)
        out.write(tail)


def make_tree(args):
    """A tree of small text files, a few addresses each, for walks: about as many files per
    folder, and of the sizes, that a tree of C headers has."""
    rng = random.Random(args.seed)
    pool = [dense_line(rng) for _ in range(2_000)] + [words(rng, rng.randrange(5, 14)) + "."
                                                     for _ in range(8_000)]
    os.makedirs(args.out, exist_ok=True)
    for index in range(args.count):
        folder = os.path.join(args.out, f"d{index // 100:03d}", f"s{index // 10 % 10}")
        os.makedirs(folder, exist_ok=True)
        size = int(rng.lognormvariate(8.5, 1.1))
        lines, length = [], 0
        while length < size:
            line = rng.choice(pool)
            lines.append(line)
            length += len(line) + 1
        with open(os.path.join(folder, f"f{index:05d}.txt"), "w", encoding="ascii") as file:
            file.write("\n".join(lines) + "\n")


def make_prefix(args):
    with open(args.input, "rb") as file:
        data = file.read(args.bytes)
    end = data.rfind(b"\n") + 1
    with Output(args.out) as out:
        out.write(data[:end] if end > 0 else data)


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    kinds = parser.add_subparsers(dest="kind", required=True)

    real = kinds.add_parser("real")
    real.add_argument("--lf", help="the text as it is, with its LF line ends")
    real.add_argument("--crlf", help="the text with CR LF line ends")
    real.add_argument("--doc-root", default="/usr/share/doc")
    real.add_argument("--text", default=os.environ.get("SKERROW_BENCH_TEXT") or None)
    real.set_defaults(run=make_real)

    tree = kinds.add_parser("tree")
    tree.add_argument("--count", type=int, required=True)
    tree.set_defaults(run=make_tree)

    dense = kinds.add_parser("dense")
    dense.set_defaults(run=make_dense)

    at_dot = kinds.add_parser("at-dot")
    at_dot.set_defaults(run=make_at_dot)

    letters = kinds.add_parser("letters")
    letters.add_argument("--count", type=int, required=True)
    letters.set_defaults(run=make_letters)

    mailto = kinds.add_parser("mailto")
    mailto.add_argument("--count", type=int, required=True)
    mailto.add_argument("--split", action="store_true", help="a space between the pieces")
    mailto.set_defaults(run=make_mailto)

    adversarial = kinds.add_parser("adversarial")
    adversarial.add_argument("--shape", required=True, choices=sorted(ADVERSARIAL_SHAPES))
    adversarial.set_defaults(run=make_adversarial)

    prefix = kinds.add_parser("prefix")
    prefix.add_argument("--input", required=True)
    prefix.set_defaults(run=make_prefix)

    for sub in (real, dense, at_dot, adversarial, prefix):
        sub.add_argument("--bytes", type=int, required=True)
    for sub in (dense, at_dot, tree):
        sub.add_argument("--seed", type=int, default=4)
    for sub in (dense, at_dot, letters, mailto, adversarial, prefix, tree):
        sub.add_argument("--out", required=True)

    args = parser.parse_args()
    args.run(args)


if __name__ == "__main__":
    main()
