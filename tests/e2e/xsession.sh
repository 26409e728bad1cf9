# Shell functions for driving the real program in a real X server, shared by the end-to-end
# tests. Source it from a bash script running with `set -euo pipefail`, after setting
#
#   work     a temporary folder of the test's own, removed at the end
#
# It ends every process recorded in `pids` (last started, first ended) and removes $work when
# the script exits. A test sets `main` (the main window) through main_window_shown, `box`
# through message_box_shown, and `program_pid` when it starts the program.

pids=()

cleanup() {
    local i pid
    # Last started, first ended: the program and the clipboard owner before their X server.
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        pid=${pids[i]}
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

# Fails the test with the message, the program's windows and every log in $work.
fail() {
    echo "FAIL: $*" >&2
    if [ -n "${DISPLAY:-}" ]; then
        echo "windows on the display:" >&2
        xwininfo -root -tree 2>/dev/null | grep -E '"Skerrow"' >&2 || true
    fi
    local log
    for log in "$work"/*.log; do
        [ -s "$log" ] && { echo "--- $(basename "$log"):"; cat "$log"; } >&2
    done
    exit 1
}

require_tools() {
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null || fail "$tool is not installed"
    done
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

# Starts a server on a free display of its own, with a window manager that draws title bars
# (configured by the file $1), and exports DISPLAY. Whatever the programs keep for the user
# stays in $work.
start_x_session() {
    local wm_config=$1
    mkdir -m 700 "$work/runtime"
    export XDG_RUNTIME_DIR="$work/runtime" XDG_CACHE_HOME="$work/cache" \
        XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data"

    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
    pids+=($!)
    wait_until 15 test -s "$work/display" || fail "the X server did not start"
    export DISPLAY=":$(head -n1 "$work/display")"

    openbox --sm-disable --config-file "$wm_config" 2>"$work/openbox.log" &
    pids+=($!)
    wait_until 15 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"' \
        || fail "the window manager did not start"
}

# Copies the program ($1) into $work/program, so that its files land in a folder of the test's
# own, and starts it there with folder $2 as its working directory; sets `program_pid`.
start_program() {
    local executable=$1 directory=$2
    mkdir -p "$work/program"
    cp "$executable" "$work/program/skerrow"
    (cd "$directory" && exec env QT_QPA_PLATFORM=xcb "$work/program/skerrow") \
        >"$work/program.log" 2>&1 &
    program_pid=$!
    pids+=("$program_pid")
}

# Another program owns the clipboard and serves the content of file $1 until it is ended.
serve_clipboard() {
    local text=$1
    xclip -quiet -selection clipboard -target UTF8_STRING -in "$text" >/dev/null 2>&1 &
    pids+=($!)
    wait_until 15 sh -c "xclip -selection clipboard -out | cmp -s - '$text'" \
        || fail "the clipboard does not hold the text"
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

# Waits for the program's main window, framed by the window manager and with the focus.
wait_for_main_window() {
    wait_until 20 main_window_shown || fail "the window did not appear"
    wait_until 10 sh -c "xprop -id $main _NET_FRAME_EXTENTS | grep -q '='" \
        || fail "the window manager did not frame the window"
    wait_until 10 main_window_active || fail "the window did not get the focus"
}

# Clicks the middle of the main window's control that lies $1 twips from the left, $2 wide, $3
# from the top and $4 high. The controls lie at the same place of the client area at any scale,
# which is 3660 by 1275 twips.
click_control() {
    local click_x click_y
    read_geometry "$main"
    click_x=$(awk -v x="$X" -v w="$WIDTH" -v l="$1" -v cw="$2" \
        'BEGIN { printf "%d", x + w * (l + cw / 2) / 3660 }')
    click_y=$(awk -v y="$Y" -v h="$HEIGHT" -v t="$3" -v ch="$4" \
        'BEGIN { printf "%d", y + h * (t + ch / 2) / 1275 }')
    xdotool mousemove --sync "$click_x" "$click_y" click 1
}

# Clicks "Get File", "Get Emails" or "Do Clipboard" with the pointer.
click_get_file() { click_control 0 975 360 375; }
click_get_emails() { click_control 1080 1095 360 375; }

# The program's visible windows of any title.
program_windows() {
    xdotool search --onlyvisible --pid "$program_pid" 2>/dev/null || true
}

# Sets file_dialog to the window that has the focus, once that is a window besides the main one.
file_dialog_active() {
    file_dialog=$(xdotool getactivewindow 2>/dev/null) || return 1
    [ -n "$file_dialog" ] && [ "$file_dialog" != "$main" ]
}

only_main_window_of_any_title() {
    [ "$(program_windows)" = "$main" ]
}

# Chooses the file $1 with "Get File": types its path into the open-file dialog and confirms it.
choose_file() {
    click_get_file
    wait_until 20 file_dialog_active || fail "no open-file dialog after Get File"
    xdotool type --delay 5 "$1"
    # A Return may only close the name field's completion list; the next one confirms.
    for _ in 1 2 3; do
        xdotool key --clearmodifiers Return
        wait_until 2 only_main_window_of_any_title && break
    done
    only_main_window_of_any_title || fail "the open-file dialog did not close"
    wait_until 10 main_window_active || fail "the main window did not get the focus back"
}

# Clicks "Do Clipboard" with the pointer and waits for the message box it brings.
click_do_clipboard() {
    click_control 2280 1335 360 375
    wait_until 20 message_box_shown || fail "no message box after Do Clipboard"
}

# Answers the message box with the keyboard, as a user pressing Enter on its OK button, and
# waits until the main window alone is left with the focus.
answer_message_box() {
    xdotool windowactivate --sync "$box"
    xdotool key --clearmodifiers Return
    wait_until 10 only_main_window_shown || fail "the message box did not close"
    wait_until 10 main_window_active || fail "the main window did not get the focus back"
}

# Clicks the main window's close box, the rightmost button of the title bar above the client
# area.
press_close_box() {
    local left right top bottom close_x close_y
    read_geometry "$main"
    read -r left right top bottom < <(xprop -id "$main" _NET_FRAME_EXTENTS \
        | sed 's/.*= *//; s/,/ /g')
    close_x=$((X + WIDTH + right - top / 2))
    close_y=$((Y - top / 2))
    xdotool mousemove --sync "$close_x" "$close_y" click 1
}

# Clicks the close box and waits until the program has ended with status 0.
click_close_box() {
    local status=0
    press_close_box
    wait_until 10 program_ended || fail "the program still runs after the close box"
    wait "$program_pid" || status=$?
    [ "$status" -eq 0 ] || fail "the program exited with status $status"
}
