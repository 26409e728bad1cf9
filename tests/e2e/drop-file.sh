#!/usr/bin/env bash
# A file dropped on the window, end to end in a real X server: another program drags (the drag
# source built from dragsource.cpp, in place of a file manager), the real pointer carries the
# drag over XDND and drops it on the window. A folder is refused with a message; a file is taken
# as a copy, so that the source keeps it, nothing is scanned until "Get Emails", and "Get
# Emails" then scans that file. The source is never told that anything was moved.
#
# Usage: drop-file.sh PROGRAM DRAG-SOURCE WINDOW-MANAGER-CONFIG
set -euo pipefail

program=$1
drag_source=$2
wm_config=$3

work=$(mktemp -d)
source "$(dirname "${BASH_SOURCE[0]}")/xsession.sh"
require_tools Xvfb openbox xdotool xclip xwininfo xprop cmp

# Sets source to the drag source's window, once it is shown.
drag_source_shown() {
    source=$(xdotool search --onlyvisible --name '^drag source$' 2>/dev/null | head -n1)
    [ -n "$source" ]
}

# Starts a drag source for the items $@, presses the button on it, moves the pointer in steps
# to the middle of the main window and lets go there; sets dragged to what the source was then
# told was done.
drag_onto_main_window() {
    local from_x from_y to_x to_y step
    rm -f "$work/dragged"
    "$drag_source" "$@" >"$work/dragged" 2>"$work/drag-source.log" &
    pids+=($!)
    wait_until 20 drag_source_shown || fail "the drag source did not appear"
    xdotool windowmove --sync "$source" 40 40
    read_geometry "$source"
    from_x=$((X + WIDTH / 2))
    from_y=$((Y + HEIGHT / 2))
    read_geometry "$main"
    to_x=$((X + WIDTH / 2))
    to_y=$((Y + HEIGHT / 2))
    xdotool mousemove --sync "$from_x" "$from_y" mousedown 1
    # Each step is a motion the source turns into a position for the window under the pointer.
    for step in 1 2 3 4 5 6 7 8 9 10; do
        xdotool mousemove --sync $((from_x + (to_x - from_x) * step / 10)) \
            $((from_y + (to_y - from_y) * step / 10))
        sleep 0.05
    done
    sleep 0.2
    xdotool mouseup 1
    wait_until 20 test -s "$work/dragged" || fail "the drag did not end"
    dragged=$(cat "$work/dragged")
}

start_x_session "$wm_config"
mkdir "$work/folder"
printf 'Write to user@example.com, or\r\ninfo@example.org\r\n' >"$work/input.txt"
cp "$work/input.txt" "$work/input.before"
start_program "$program" "$work"
wait_for_main_window

# A folder: refused, with a message. The window takes every drag as a copy, so that a drop it
# refuses can say why; Qt's source keeps the answer it had while the drag moved, and a copy
# leaves its folder as it is.
drag_onto_main_window "$work/folder"
[ "$dragged" != move ] || fail "the source of the folder was told it was moved"
[ -d "$work/folder" ] || fail "the folder is gone"
wait_until 10 message_box_shown || fail "no message after the folder was dropped"
answer_message_box

# A file: taken as a copy, and nothing scanned or said yet.
drag_onto_main_window "$work/input.txt"
[ "$dragged" = copy ] || fail "the source of the file was told '$dragged', not copy"
sleep 1
only_main_window_shown || fail "a message came after the file was dropped"
[ ! -e "$work/program/EmailsFoundFile.txt" ] || fail "the drop scanned the file"
cmp -s "$work/input.txt" "$work/input.before" || fail "the dropped file changed"

# Get Emails scans the dropped file.
click_get_emails
wait_until 20 message_box_shown || fail "no message box after Get Emails"
printf 'user@example.com::info@example.org::\r\n' >"$work/expected-results"
cmp "$work/program/EmailsFoundFile.txt" "$work/expected-results" \
    || fail "results file: $(od -c "$work/program/EmailsFoundFile.txt" | head -5)"
answer_message_box
click_close_box

echo "PASS: a file dropped on the window from another program, in a real X server"
