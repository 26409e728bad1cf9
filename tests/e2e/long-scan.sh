#!/usr/bin/env bash
# A long file scan end to end, in a real X server or Wayland compositor: a file of over 4 GB is
# chosen with "Get File" and scanned with "Get Emails". The progress dialog comes within 2 s of
# the click; its Cancel button, and then Escape, each end a scan with nothing saved and nothing
# shown; the close box cannot end the program while a scan runs; a clipboard scan then runs as
# usual; and a scan of the big file run to its end appends the very record that skerrow-scan
# prints for that file.
#
# Usage: long-scan.sh SESSION PROGRAM SCANNER
# SESSION is x11 or wayland; see session.sh. With SKERROW_E2E_SCREENSHOTS set to a folder, the
# screen is saved there while the dialog shows. Exits 77 (skipped) when the disk has no room for
# the file.
set -euo pipefail

session=$1
program=$2
scanner=$3

work=$(mktemp -d)
source "$(dirname "${BASH_SOURCE[0]}")/session.sh" "$session"
require_tools cmp yes head df date awk taskset

size=4400000000
# The file, and the record the window appends and skerrow-scan prints (about 76 MB each).
if [ "$(df --output=avail -B1 "$work" | tail -n1)" -lt $((size + 500000000)) ]; then
    echo "SKIP: no room for a file of $size bytes in $work"
    exit 77
fi

# Lines of a mailbox export, with CR LF line ends: two addresses, and many lines that hold an
# "@" but no candidate, so that the scan takes seconds while its record stays small. Those lines
# are not ASCII, so that each is decoded before it is cut: the scan must outlast the second
# before the dialog shows and the clicks after it, and lines of ASCII alone took only about a
# second on two cores. The file is the block over and over, cut at $size bytes. The program runs
# on one processor (below), since a large file is scanned on every processor it may use: on 15
# cores half as large a file took 0.6 s, on one 2 s.
make_big_file() {
    local to cc plain block
    to='Tö: root@localhost, admin@localhost, backup@localhost, ops@localhost, web@localhost'
    cc='Çc: team@intranet, desk@intranet, lab@intranet, hall@intranet, room@intranet, gate@intranet'
    plain='Plaîn words of a letter without@any address in them, line after line of ordinary text'
    block=$(printf '%s\r\n' \
        'Reply to anna.berg@lists.example.com or to the desk at info@example.org before noon' \
        "$to" "$cc" "$plain" "$to" "$cc" "$plain" "$to" "$cc" "$plain" "$to" "$cc" "$plain" \
        "$to" "$cc" "$plain" "$to" "$cc" "$plain" "$to" "$cc" "$plain" "$to" "$cc" "$plain")
    # yes ends each block with LF, after the CR that the last line keeps.
    block=${block%$'\n'}
    { yes "$block" || true; } | head -c "$size" >"$work/big.txt"
    [ "$(stat -c %s "$work/big.txt")" -eq "$size" ] || fail "the big file was not written whole"
}

now_ms() { date +%s%3N; }

# Clicks "Get Emails" and waits for the progress dialog, which must show within 2 s of the
# click; sets progress to it. A look that began after those 2 s and found no window fails the
# test, however long the looks take; what the window is, is asked afterwards.
start_big_scan() {
    local clicked looked seen
    clicked=$(now_ms)
    click_get_emails
    while looked=$(now_ms) && ! another_window_shown; do
        [ $((looked - clicked)) -le 2000 ] || fail "no progress dialog within 2 s of the click"
        sleep 0.05
    done
    seen=$(($(now_ms) - clicked))
    wait_until 10 message_box_shown || fail "the window after Get Emails could not be found"
    progress=$box
    is_progress_dialog "$progress" || fail "the window after Get Emails is no progress dialog"
    echo "progress dialog seen $seen ms after the click"
}

# Waits until the cancelled scan has ended: the dialog goes, the main window has the focus
# again, no message comes and nothing is saved.
expect_cancelled() {
    local asked=$1
    wait_until 10 only_main_window_shown || fail "the progress dialog stayed after Cancel"
    echo "progress dialog gone $(($(now_ms) - asked)) ms after Cancel"
    wait_until 10 main_window_active || fail "the main window did not get the focus back"
    # A message would come at once; give it a second to show.
    sleep 1
    only_main_window_shown || fail "a message came after Cancel"
    [ ! -e "$work/program/EmailsFoundFile.txt" ] || fail "a cancelled scan saved something"
}

start_session
make_big_file
# The first processor this test may run on, for the program, which this shell starts.
cpus=$(awk '/^Cpus_allowed_list:/ { print $2 }' /proc/self/status)
taskset -pc "${cpus%%[-,]*}" $$ >/dev/null || fail "the test could not keep to one processor"
start_program "$program" "$work"

wait_for_main_window
choose_file "$work/big.txt"

# The Cancel button.
start_big_scan
screenshot "progress-$session"
click_cancel_in "$progress"
expect_cancelled "$(now_ms)"

# Escape, with the dialog active.
start_big_scan
press_key_in "$progress" Escape
expect_cancelled "$(now_ms)"

# A small clipboard scan, as usual.
printf 'Write to user@example.com, or\r\ninfo@example.org' >"$work/clipboard.txt"
serve_clipboard "$work/clipboard.txt"
click_do_clipboard
printf 'user@example.com::info@example.org::\r\n' >"$work/expected-results"
cmp "$work/program/EmailsFoundFile.txt" "$work/expected-results" \
    || fail "results file after the clipboard scan: $(od -c "$work/program/EmailsFoundFile.txt" | head -5)"
answer_message_box

# The big file to its end. The close box does not end the program meanwhile.
start_big_scan
press_close_box
sleep 1
! program_ended || fail "the close box ended the program during a scan"
deadline=$((SECONDS + 180))
until message_box_shown && [ "$box" != "$progress" ]; do
    program_ended && fail "the program ended during the scan"
    [ "$SECONDS" -lt "$deadline" ] || fail "no message after the big scan"
    sleep 0.2
done
is_progress_dialog "$box" && fail "a second progress dialog instead of the message"
progress_dialog_shown && fail "the progress dialog is still up over the message"

echo "peak memory of the program: $(awk '/VmHWM/ { print $2, $3 }' "/proc/$program_pid/status")"
"$scanner" "$work/big.txt" >>"$work/expected-results" || fail "skerrow-scan failed"
cmp "$work/program/EmailsFoundFile.txt" "$work/expected-results" \
    || fail "results file after the big scan differs from skerrow-scan's record"
answer_message_box
click_close_box

echo "PASS: long scan with progress and Cancel in a real $session session"
