#!/usr/bin/env bash
# "Open Results" end to end, in a real X server, through the real xdg-open. The copy of the
# program is marked installed, so that its results go to the user's data folder, a hidden
# folder that a user would not look in. The default application for text/plain is a desktop
# entry of the test's own, whose command records the path it is given. After a clipboard scan
# OK, with Return, opens nothing; after another, and after a file scan, "Open Results", reached
# with Tab and pressed with Space, opens exactly the results file. (The widget tests check the
# message's text and its path.)
#
# Usage: open-results.sh PROGRAM WINDOW-MANAGER-CONFIG
# With SKERROW_E2E_SCREENSHOTS set to a folder, the screen is saved there while the clipboard
# scan's message shows.
set -euo pipefail

program=$1
wm_config=$2

work=$(mktemp -d)
source "$(dirname "${BASH_SOURCE[0]}")/xsession.sh"
require_tools Xvfb openbox xdotool xclip xwininfo xprop xdg-open xdg-mime file cmp od

screenshot() {
    [ -n "${SKERROW_E2E_SCREENSHOTS:-}" ] || return 0
    import -window root "$SKERROW_E2E_SCREENSHOTS/$1.png"
}

# Presses "Open Results" with the keyboard: Tab from OK, where the focus starts, and Space.
press_open_results() {
    xdotool windowactivate --sync "$box"
    xdotool key --clearmodifiers Tab space
    wait_until 10 only_main_window_shown || fail "the message box did not close"
}

# The default application for text/plain: a desktop entry in the user's data folder, named
# as the default in the user's mimeapps.list, whose command appends the path it is given to
# $work/opened.
install_recorder() {
    mkdir -p "$XDG_DATA_HOME/applications" "$XDG_CONFIG_HOME"
    cat >"$work/record-path" <<EOF
#!/bin/sh
printf '%s\n' "\$1" >>"$work/opened"
EOF
    chmod +x "$work/record-path"
    cat >"$XDG_DATA_HOME/applications/skerrow-test-recorder.desktop" <<EOF
[Desktop Entry]
Type=Application
Name=Path recorder
Exec=$work/record-path %f
MimeType=text/plain;
NoDisplay=true
EOF
    printf '[Default Applications]\ntext/plain=skerrow-test-recorder.desktop\n' \
        >"$XDG_CONFIG_HOME/mimeapps.list"
    [ "$(xdg-mime query default text/plain)" = skerrow-test-recorder.desktop ] \
        || fail "xdg-mime does not see the recorder as the default for text/plain"
}

# Waits until the recorder has recorded $1 paths; the last must be the results file.
expect_opened() {
    local count=$1
    wait_until 20 sh -c "[ \"\$(wc -l <'$work/opened' 2>/dev/null)\" = $count ]" \
        || fail "the recorder was not started $count times: $(cat "$work/opened" 2>/dev/null)"
    [ "$(tail -n1 "$work/opened")" = "$results" ] \
        || fail "the desktop was asked to open $(tail -n1 "$work/opened"), not $results"
}

start_x_session "$wm_config"
install_recorder

# An installed copy keeps its files in the user's data folder: the install's marker, in the
# data folder of the prefix whose bin folder holds the program.
mkdir -p "$work/share/skerrow"
printf 'installed\n' >"$work/share/skerrow/installed"
results="$XDG_DATA_HOME/skerrow/EmailsFoundFile.txt"

printf 'Write to user@example.com' >"$work/clipboard.txt"
serve_clipboard "$work/clipboard.txt"
start_program "$program" "$work"
wait_for_main_window

# The clipboard scan: OK opens nothing.
click_do_clipboard
screenshot open-results
answer_message_box
sleep 1
[ ! -e "$work/opened" ] || fail "OK opened $(cat "$work/opened")"

# The clipboard scan again: Open Results opens the results file.
click_do_clipboard
press_open_results
expect_opened 1
printf 'user@example.com::\r\nuser@example.com::\r\n' >"$work/expected-results"
cmp -s "$results" "$work/expected-results" || fail "results file: $(od -c "$results" | head -5)"
[ ! -e "$work/program/EmailsFoundFile.txt" ] || fail "the installed copy wrote beside itself"

# The file scan: Open Results opens the same file.
printf 'Or to info@example.org\r\n' >"$work/input.txt"
choose_file "$work/input.txt"
click_get_emails
wait_until 20 message_box_shown || fail "no message box after Get Emails"
press_open_results
expect_opened 2

click_close_box

echo "PASS: Open Results opens the results file through xdg-open, in a real X server"
