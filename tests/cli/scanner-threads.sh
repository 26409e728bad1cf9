#!/usr/bin/env bash
# skerrow-scan's own threads against one thread: the pool that scans several files at once (named
# together, or met in a walk while the walk goes on), and the chunked scan of a file large
# enough to be shared between processors, each write byte for byte what one thread writes: the
# same text on standard input, or the scanner held to one core, where it scans every file on
# its own thread. The test command also runs this under ThreadSanitizer, which then reports any
# access of the threads to shared data in no order.
set -euo pipefail
scan="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Exit statuses 0 (found) and 1 (none found) are results; anything else fails the test.
record_of() {
    local status=0
    "$scan" "$@" || status=$?
    [ "$status" -le 1 ] || { echo "skerrow-scan $* ended with status $status" >&2; exit 1; }
}

record_of_one_core() {
    local status=0
    taskset -c 0 "$scan" "$@" || status=$?
    [ "$status" -le 1 ] || { echo "skerrow-scan $* on one core ended with status $status" >&2; exit 1; }
}

# Files that name addresses borrowing from one another, and some without any.
files=()
for i in $(seq 1 60); do
    file="$work/part-$i.txt"
    if [ $((i % 7)) -eq 0 ]; then
        printf 'nothing to see here\n' >"$file"
    else
        printf 'user%d@mail.example.com a@@example.com x@y@example.org\nmailto:info%d@example.net mailto::z@q.rs\n' \
            "$i" "$i" >"$file"
    fi
    files+=("$file")
done
expected="$work/expected"
: >"$expected"
for file in "${files[@]}"; do
    record_of <"$file" >>"$expected"
done
record_of "${files[@]}" >"$work/ahead"
cmp "$expected" "$work/ahead" || { echo "the pool's scan of several files differs" >&2; exit 1; }

# A tree of more files than the pool claims at once, some empty, one binary, in folders of
# different sizes: every output, on every processor and on one core.
tree="$work/tree"
for i in $(seq 1 700); do
    folder="$tree/f$((i % 13))/g$((i % 3))"
    mkdir -p "$folder"
    case $((i % 9)) in
    0) : >"$folder/file-$i.txt" ;;
    1) printf 'nothing here %d\n' "$i" >"$folder/file-$i.txt" ;;
    *) printf 'u%d@mail.example.com and v%d@example.org\nx@y@example.org mailto:m%d@example.net\n' \
        "$i" "$i" "$i" >"$folder/file-$i.txt" ;;
    esac
done
printf 'bin\0ary b@example.com\n' >"$tree/f1/binary.dat"
for options in "-r" "-rH" "-ro" "-rc" "-rl" "-rL" "-rLI" "-rcZ" "-r --straight-down -H"; do
    # shellcheck disable=SC2086 # the options are words
    record_of $options "$tree" >"$work/tree-all"
    # shellcheck disable=SC2086
    record_of_one_core $options "$tree" >"$work/tree-one"
    cmp "$work/tree-all" "$work/tree-one" ||
        { echo "skerrow-scan $options over a tree differs from one core" >&2; exit 1; }
    [ -s "$work/tree-all" ] || { echo "skerrow-scan $options wrote nothing" >&2; exit 1; }
done

# 20 MiB, above the size from which a file is scanned in chunks on every processor.
head -c $((20 * 1024 * 1024)) \
    < <(yes 'someone@mail.example.com; a@@example.com x@y@example.org mailto::z@q.rs plain words') \
    >"$work/large.txt"
record_of <"$work/large.txt" >"$work/one-thread"
record_of "$work/large.txt" >"$work/chunked"
cmp "$work/one-thread" "$work/chunked" || { echo "the chunked scan differs" >&2; exit 1; }
[ -s "$work/chunked" ] || { echo "the large file gave no record" >&2; exit 1; }
echo "pool over ${#files[@]} files and a tree, and the chunked scan of 20 MiB: as one thread"
