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

for tool in Xvfb openbox xdotool xclip xwininfo xprop cmp; do
    if ! command -v "$tool" >/dev/null; then
        echo "FAIL: $tool is not installed" >&2
        exit 1
    fi
done

work=$(mktemp -d)
pids=()

cleanup() {
    local pid
    # Last started, first ended: the program and the clipboard owner before their X server.
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        pid=${pids[i]}
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    if [ -n "${DISPLAY:-}" ]; then
        echo "windows on the display:" >&2
        xwininfo -root -tree 2>/dev/null | grep -E '"Skerrow"' >&2 || true
    fi
    for log in "$work"/*.log; do
        [ -s "$log" ] && { echo "--- $(basename "$log"):"; cat "$log"; } >&2
    done
    exit 1
}

# Runs the command until it succeeds, for at most $1 seconds.
wait_until() {
    local limit=$1
    shift
    local deadline=$((SECONDS + limit))
    until "$@" >/dev/null 2>&1; do
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.1
    done
}

# The program's visible windows, the main window and any message box: both are titled Skerrow.
visible_windows() {
    xdotool search --onlyvisible --name '^Skerrow$' 2>/dev/null || true
}

# True once the program has ended (a child that has ended stays a zombie until it is waited for).
program_ended() {
    local stat
    stat=$(cat "/proc/$program_pid/stat" 2>/dev/null) || return 0
    [ "$(cut -d' ' -f1 <<<"${stat##*) }")" = Z ]
}

# Sets main to the one visible window, once there is exactly one.
main_window_shown() {
    main=$(visible_windows)
    [ -n "$main" ] && [ "$(wc -l <<<"$main")" -eq 1 ]
}

# Sets box to the one visible window besides the main window, once there is exactly one. The
# list is read anew on every call: a window that goes away while the list is read can spoil
# one reading.
message_box_shown() {
    box=$(visible_windows | grep -vx "$main" || true)
    [ -n "$box" ] && [ "$(wc -l <<<"$box")" -eq 1 ]
}

only_main_window_shown() {
    [ "$(visible_windows)" = "$main" ]
}

# True when the window manager has given the main window the focus back.
main_window_active() {
    xprop -root _NET_ACTIVE_WINDOW | grep -qi "$(printf '0x%x' "$main")\$"
}

# Sets X, Y (the client area's top-left corner on the screen), WIDTH and HEIGHT of window $1.
read_geometry() {
    local info
    info=$(xwininfo -id "$1")
    X=$(awk '/Absolute upper-left X:/ { print $4 }' <<<"$info")
    Y=$(awk '/Absolute upper-left Y:/ { print $4 }' <<<"$info")
    WIDTH=$(awk '/Width:/ { print $2 }' <<<"$info")
    HEIGHT=$(awk '/Height:/ { print $2 }' <<<"$info")
}

# Whatever the programs keep for the user stays in the test's folder.
mkdir -m 700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime" XDG_CACHE_HOME="$work/cache" \
    XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data"

# A server on a free display of its own, with a window manager that draws title bars.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
wait_until 15 test -s "$work/display" || fail "the X server did not start"
export DISPLAY=":$(head -n1 "$work/display")"

openbox --sm-disable --config-file "$wm_config" 2>"$work/openbox.log" &
pids+=($!)
wait_until 15 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"' \
    || fail "the window manager did not start"

# Another program owns the clipboard and serves its text until it is ended.
printf 'Write to user@example.com, or\r\ninfo@example.org (Gr\xc3\xbc\xc3\x9fe)\r\nthanks' \
    >"$work/clipboard.txt"
xclip -quiet -selection clipboard -target UTF8_STRING -in "$work/clipboard.txt" \
    >/dev/null 2>&1 &
pids+=($!)
wait_until 15 sh -c "xclip -selection clipboard -out | cmp -s - '$work/clipboard.txt'" \
    || fail "the clipboard does not hold the text"

# The program runs from a folder of its own and is started from another working directory,
# so its files must land beside the executable.
mkdir "$work/program" "$work/elsewhere"
cp "$program" "$work/program/skerrow"
(cd "$work/elsewhere" && exec env QT_QPA_PLATFORM=xcb "$work/program/skerrow") \
    >"$work/program.log" 2>&1 &
program_pid=$!
pids+=("$program_pid")

wait_until 20 main_window_shown || fail "the window did not appear"
wait_until 10 sh -c "xprop -id $main _NET_FRAME_EXTENTS | grep -q '='" \
    || fail "the window manager did not frame the window"
wait_until 10 main_window_active || fail "the window did not get the focus"

# "Do Clipboard" lies at the same place of the client area at any scale: 2280 to 3615 twips
# across, 360 to 735 down, of 3660 by 1275.
read_geometry "$main"
click_x=$(awk -v x="$X" -v w="$WIDTH" 'BEGIN { printf "%d", x + w * (2280 + 1335 / 2) / 3660 }')
click_y=$(awk -v y="$Y" -v h="$HEIGHT" 'BEGIN { printf "%d", y + h * (360 + 375 / 2) / 1275 }')
xdotool mousemove --sync "$click_x" "$click_y" click 1

wait_until 20 message_box_shown || fail "no message box after Do Clipboard"

# The message comes after the save: both files are complete while it is shown.
printf 'user@example.com::info@example.org::\r\n' >"$work/expected-results"
{ cat "$work/clipboard.txt"; printf '\r\n'; } >"$work/expected-staging"
cmp "$work/program/EmailsFoundFile.txt" "$work/expected-results" \
    || fail "results file: $(od -c "$work/program/EmailsFoundFile.txt" | head -5)"
cmp "$work/program/Clipboardtemp.txt" "$work/expected-staging" \
    || fail "staging file: $(od -c "$work/program/Clipboardtemp.txt" | head -5)"
[ -z "$(ls -A "$work/elsewhere")" ] || fail "files written to the working directory"

# Answer the message with the keyboard, as a user pressing Enter on its OK button.
xdotool windowactivate --sync "$box"
xdotool key --clearmodifiers Return
wait_until 10 only_main_window_shown || fail "the message box did not close"

# The close box: the rightmost button of the title bar above the client area. A click that
# comes while the window manager is still handing the focus back from the message can be lost.
wait_until 10 main_window_active || fail "the main window did not get the focus back"
read_geometry "$main"
read -r left right top bottom < <(xprop -id "$main" _NET_FRAME_EXTENTS \
    | sed 's/.*= *//; s/,/ /g')
close_x=$((X + WIDTH + right - top / 2))
close_y=$((Y - top / 2))
xdotool mousemove --sync "$close_x" "$close_y" click 1

wait_until 10 program_ended || fail "the program still runs after the close box"
status=0
wait "$program_pid" || status=$?
[ "$status" -eq 0 ] || fail "the program exited with status $status"

# Closing leaves both files as they were.
cmp -s "$work/program/EmailsFoundFile.txt" "$work/expected-results" \
    || fail "results file changed on close"
cmp -s "$work/program/Clipboardtemp.txt" "$work/expected-staging" \
    || fail "staging file changed on close"

echo "PASS: clipboard scan in a real X server"
