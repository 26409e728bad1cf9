#!/usr/bin/env bash
# skerrow-scan's own threads against one thread: the scan ahead of several files, and the
# chunked scan of a file large enough to be shared between processors, each write byte for
# byte what the same text gives on standard input, which one thread scans as it comes. The
# test command also runs this under ThreadSanitizer, which then reports any access of the
# threads to shared data in no order.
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
cmp "$expected" "$work/ahead" || { echo "the scan ahead of several files differs" >&2; exit 1; }

# 20 MiB, above the size from which a file is scanned in chunks on every processor.
head -c $((20 * 1024 * 1024)) \
    < <(yes 'someone@mail.example.com; a@@example.com x@y@example.org mailto::z@q.rs plain words') \
    >"$work/large.txt"
record_of <"$work/large.txt" >"$work/one-thread"
record_of "$work/large.txt" >"$work/chunked"
cmp "$work/one-thread" "$work/chunked" || { echo "the chunked scan differs" >&2; exit 1; }
[ -s "$work/chunked" ] || { echo "the large file gave no record" >&2; exit 1; }
echo "scan ahead of ${#files[@]} files and the chunked scan of 20 MiB: as one thread"
