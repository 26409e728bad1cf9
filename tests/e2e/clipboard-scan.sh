#!/usr/bin/env bash
# The clipboard scan end to end, in a real X server or Wayland compositor: another program holds
# the clipboard, "Do Clipboard" is clicked with the real pointer, the completion message gives the
# count of addresses found and is answered with the keyboard, the results and staging files are
# checked byte for byte, and the close box of the title bar ends the program.
#
# Usage: clipboard-scan.sh SESSION PROGRAM
# SESSION is x11 or wayland; see session.sh.
set -euo pipefail

session=$1
program=$2

work=$(mktemp -d)
source "$(dirname "${BASH_SOURCE[0]}")/session.sh" "$session"
require_tools cmp

start_session
printf 'Write to user@example.com, or\r\ninfo@example.org (Gr\xc3\xbc\xc3\x9fe)\r\nthanks' \
    >"$work/clipboard.txt"
serve_clipboard "$work/clipboard.txt"

# The program runs from a folder of its own and is started from another working directory,
# so its files must land beside the executable.
mkdir "$work/elsewhere"
start_program "$program" "$work/elsewhere"

wait_for_main_window
click_do_clipboard

# The message comes after the save: both files are complete while it is shown.
printf 'user@example.com::info@example.org::\r\n' >"$work/expected-results"
{ cat "$work/clipboard.txt"; printf '\r\n'; } >"$work/expected-staging"
cmp "$work/program/EmailsFoundFile.txt" "$work/expected-results" \
    || fail "results file: $(od -c "$work/program/EmailsFoundFile.txt" | head -5)"
cmp "$work/program/Clipboardtemp.txt" "$work/expected-staging" \
    || fail "staging file: $(od -c "$work/program/Clipboardtemp.txt" | head -5)"
[ -z "$(ls -A "$work/elsewhere")" ] || fail "files written to the working directory"
[ ! -e "$XDG_DATA_HOME/skerrow" ] || fail "files written to the user's data folder"

# Read as a screen reader reads it: the count among the lines of the message.
message_text >"$work/message" || fail "the message could not be read"
grep -qE '(^|[^0-9])2 Emails Found' "$work/message" \
    || fail "the message does not give the count: $(cat "$work/message")"

answer_message_box
click_close_box

# Closing leaves both files as they were.
cmp -s "$work/program/EmailsFoundFile.txt" "$work/expected-results" \
    || fail "results file changed on close"
cmp -s "$work/program/Clipboardtemp.txt" "$work/expected-staging" \
    || fail "staging file changed on close"

echo "PASS: clipboard scan in a real $session session"
