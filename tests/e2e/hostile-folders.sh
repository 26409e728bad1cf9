#!/usr/bin/env bash
# What another user puts in a folder that everyone can write, end to end in a real X server.
# The program runs from $work/program, where $work and the program folder both have mode 0777
# (not sticky), and the user 'nobody' plants, one after another:
#   - a FIFO at the results file's name that nobody reads, then one that nobody reads from;
#   - a results file of nobody's own, mode 0666;
#   - a shared lock (flock -s) on the user's own results file, which nobody never lets go;
#   - the program folder renamed, and a link in its place to a folder of the user's alone;
#   - the data folder, in a data home that everyone may write, exchanged again and again with a
#     link to a folder of nobody's.
# Each "Get Emails", clicked with the real pointer, ends within seconds with a message (or, for
# the lock, with the progress dialog's Cancel), and writes no byte to nobody's FIFO or file, to
# the folder the link leads to, or to the user's file while it is locked.
#
# Usage: hostile-folders.sh SESSION PROGRAM
# SESSION is x11 (the progress dialog is told by its role through xprop); see session.sh. Exits 77 (skipped) unless run as root on a system
# with a user 'nobody'.
set -euo pipefail

session=$1
program=$2

if [ "$(id -u)" -ne 0 ] || ! id nobody >/dev/null 2>&1; then
    echo "SKIP: needs root, to plant files as the user 'nobody'"
    exit 77
fi

work=$(mktemp -d)
source "$(dirname "${BASH_SOURCE[0]}")/session.sh" "$session"
require_tools cmp stat runuser flock mkfifo timeout

chmod 777 "$work"
mkdir -m 777 "$work/program"
mkdir -m 700 "$work/root-only"
results=$work/program/EmailsFoundFile.txt
printf 'Write to a@example.com or b@example.org.\r\n' >"$work/input.txt"
chmod 644 "$work/input.txt"

as_nobody() { runuser -u nobody -- "$@"; }

# Clicks "Get Emails" from elsewhere: xdotool's mousemove --sync waits for a motion that never
# comes when the pointer is on the button already, from the click before.
click_get_emails_again() {
    xdotool mousemove 0 0
    click_get_emails
}

# Clicks "Get Emails" and waits until a message box comes, at most 10 s later; fails unless its
# text holds $1.
get_emails_expecting() {
    local expected=$1 text
    echo "${SECONDS} s: Get Emails, expecting: $expected"
    click_get_emails_again
    wait_until 10 message_box_shown || fail "no message within 10 s after Get Emails ($expected)"
    text=$(message_text) || fail "the message could not be read: $(accessibility windows)"
    grep -qF -- "$expected" <<<"$text" || fail "the message says: $text"
    answer_message_box
}

start_session
start_program "$program" "$work"
wait_for_main_window
choose_file "$work/input.txt"

# 1. A FIFO that nobody reads: no wait for a reader.
as_nobody mkfifo -m 666 "$results"
get_emails_expecting "not a regular file"
[ -p "$results" ] || fail "the FIFO was replaced"
rm "$results"

# 1. A FIFO that nobody reads from: the reader gets nothing.
as_nobody mkfifo -m 666 "$results"
as_nobody timeout 30 cat "$results" <&- >"$work/read-by-nobody" 2>/dev/null &
reader=$!
pids+=("$reader")
get_emails_expecting "not a regular file"
kill "$reader" 2>/dev/null || true
[ ! -s "$work/read-by-nobody" ] || fail "nobody read from the FIFO: $(cat "$work/read-by-nobody")"
rm "$results"

# 3. Nobody's own results file, which everyone may write.
as_nobody sh -c "printf 'their own\n' >'$results' && chmod 666 '$results'"
get_emails_expecting "It belongs to another user"
[ "$(cat "$results")" = "their own" ] || fail "nobody's file changed: $(cat "$results")"
rm "$results"

# 2. The user's own results file, which nobody holds a shared lock on: the dialog says what the
# scan waits for, Cancel ends the wait, and nothing is saved.
printf 'earlier@example.com::\r\n' >"$results"
chmod 644 "$results"
cp -p "$results" "$work/results.before"
as_nobody timeout 60 flock -s "$results" sh -c "echo \$\$ >'$work/holder.pid'; exec sleep 60" \
    </dev/null >/dev/null 2>&1 &
holder=$!
pids+=("$holder")
lock_is_held() { ! flock -n -x "$results" true; }
wait_until 10 lock_is_held || fail "nobody's lock was not taken"
# The text is taken whole before it is searched: grep -q would stop reading at the match, and the
# lines written after it would end the reader with a broken pipe, which pipefail counts as false.
waits_for_results_file() {
    local text
    text=$(accessibility text progress 2>/dev/null) || return 1
    grep -qF "Waiting for another program" <<<"$text"
}
click_get_emails_again
wait_until 10 message_box_shown || fail "no window after Get Emails while the lock is held"
progress=$box
is_progress_dialog "$progress" \
    || fail "no progress dialog while the lock is held: $(accessibility windows)"
wait_until 10 waits_for_results_file \
    || fail "the dialog does not say that it waits: $(accessibility text progress)"
click_cancel_in "$progress"
wait_until 10 only_main_window_shown || fail "the progress dialog stayed after Cancel"
cmp -s "$results" "$work/results.before" || fail "the locked results file changed"
kill "$(cat "$work/holder.pid")"
lock_is_free() { ! lock_is_held; }
wait_until 10 lock_is_free || fail "nobody's lock was not let go"

# 4. The program folder renamed and a link to a folder of the user's alone put in its place:
# the files go into the folder the program opened, not through the link.
as_nobody sh -c "mv '$work/program' '$work/program.old' && ln -s '$work/root-only' '$work/program'"
get_emails_expecting "All Done"
[ -z "$(ls -A "$work/root-only")" ] \
    || fail "the folder behind the link holds $(ls -A "$work/root-only")"
grep -qF "a@example.com::b@example.org::" "$work/program.old/EmailsFoundFile.txt" \
    || fail "the record is not in the folder the program opened"

# 5. The data folder, in a data home that everyone may write, which nobody keeps exchanging
# with a link to a folder of nobody's own. The install marker, put beside the program's folder,
# makes the copy an installed one, whose files go to the data folder. Every scan is refused
# with a message, and nobody's folder gets nothing.
mkdir -p "$work/share/skerrow"
: >"$work/share/skerrow/installed"
mkdir -m 777 "$XDG_DATA_HOME"
mkdir -m 700 "$XDG_DATA_HOME/skerrow"
as_nobody mkdir -m 777 "$work/nobodys"
as_nobody timeout 60 sh -c "cd '$XDG_DATA_HOME' && echo \$\$ >'$work/swapper.pid' && while :; do
        mv skerrow kept && ln -s '$work/nobodys' skerrow && sleep 0.01 && rm skerrow && mv kept skerrow
    done" </dev/null >/dev/null 2>&1 &
pids+=("$!")
for scan in 1 2 3 4 5 6 7 8; do
    get_emails_expecting "could not be used"
done
kill "$(cat "$work/swapper.pid")"
[ -z "$(ls -A "$work/nobodys")" ] || fail "nobody's folder holds $(ls -A "$work/nobodys")"

click_close_box
echo "PASS: what another user plants neither holds nor leaks a scan, in a real $session session"
