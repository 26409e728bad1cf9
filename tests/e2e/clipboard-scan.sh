#!/usr/bin/env bash
# The clipboard scan end to end, in a real X server: another program holds the clipboard,
# "Do Clipboard" is clicked with the real pointer, the completion message is answered with the
# keyboard, the results and staging files are checked byte for byte, and the close box of the
# window manager's title bar ends the program.
#
# Usage: clipboard-scan.sh PROGRAM WINDOW-MANAGER-CONFIG
set -euo pipefail

program=$1
wm_config=$2

work=$(mktemp -d)
source "$(dirname "${BASH_SOURCE[0]}")/xsession.sh"
require_tools Xvfb openbox xdotool xclip xwininfo xprop cmp

start_x_session "$wm_config"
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

answer_message_box
click_close_box

# Closing leaves both files as they were.
cmp -s "$work/program/EmailsFoundFile.txt" "$work/expected-results" \
    || fail "results file changed on close"
cmp -s "$work/program/Clipboardtemp.txt" "$work/expected-staging" \
    || fail "staging file changed on close"

echo "PASS: clipboard scan in a real X server"
