# Shell functions for driving the real program in a real X server, shared by the end-to-end
# tests: the X server Xvfb, the window manager openbox, which draws the title bars, xdotool for
# the pointer and keys, and xclip for the clipboard. The functions that both sessions share, and
# how to use them, are in common.sh.

source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

# Starts a server on a free display of its own, with a window manager that draws title bars
# (configured by the file $1, by default openbox-rc.xml beside this file), and exports DISPLAY.
start_x_session() {
    local wm_config=${1:-$e2e_dir/openbox-rc.xml}
    require_tools Xvfb openbox xdotool xclip xwininfo xprop
    make_user_folders

    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
    pids+=($!)
    wait_until 15 test -s "$work/display" || fail "the X server did not start"
    export DISPLAY=":$(head -n1 "$work/display")"

    openbox --sm-disable --config-file "$wm_config" 2>"$work/openbox.log" &
    pids+=($!)
    wait_until 15 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"' \
        || fail "the window manager did not start"
    start_session_bus
}

start_session() { start_x_session; }

# The program's windows, for a failure's report.
describe_windows() {
    [ -n "${DISPLAY:-}" ] || return 0
    echo "windows on the display:"
    xwininfo -root -tree 2>/dev/null | grep -E '"Skerrow"' || true
}

# Copies the program ($1) into $work/program, so that its files land in a folder of the test's
# own, and starts it there with folder $2 as its working directory; sets `program_pid`.
start_program() {
    start_program_on "$1" xcb "$2"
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

# True once a window besides the main window is shown; sets box to it.
another_window_shown() { message_box_shown; }

# True once window $1 is no longer shown.
window_closed() {
    ! xwininfo -id "$1" -stats 2>/dev/null | grep -q IsViewable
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

# Clicks the middle of the main window's control at $1 to $4 in twips; see control_middle.
click_control() {
    read_geometry "$main"
    control_middle "$@"
    xdotool mousemove --sync "$click_x" "$click_y" click 1
}

# Makes window $1 active and presses the key $2 (an X key name: Return, Escape).
press_key_in() {
    xdotool windowactivate --sync "$1"
    xdotool key --clearmodifiers "$2"
}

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

# True when window $1 is a scan's progress dialog, which the message boxes share their title with.
is_progress_dialog() {
    xprop -id "$1" WM_WINDOW_ROLE | grep -q '"skerrow-scan-progress"'
}

# True while any progress dialog of the program is shown.
progress_dialog_shown() {
    xdotool search --onlyvisible --role skerrow-scan-progress >/dev/null 2>&1
}

# Clicks the Cancel button of progress dialog $1, its rightmost button, at the right end of its
# bottom row.
click_cancel_in() {
    read_geometry "$1"
    xdotool mousemove --sync $((X + WIDTH - 30)) $((Y + HEIGHT - 20)) click 1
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

# Saves the screen as $1.png in the folder $SKERROW_E2E_SCREENSHOTS, when that is set.
screenshot() {
    [ -n "${SKERROW_E2E_SCREENSHOTS:-}" ] || return 0
    import -window root "$SKERROW_E2E_SCREENSHOTS/$1.png"
}
