# Shell functions for driving the real program as a native client of a Wayland compositor,
# shared by the end-to-end tests: Weston on its headless backend, wl-copy for the clipboard, and
# the seat of westonseat.cpp, loaded from $SKERROW_WESTON_SEAT, for the pointer and keys. The
# headless backend makes no seat of its own, and without one no window gets the focus and no
# program reaches the clipboard. Nothing of the desktop shell tells one window of the program
# from another, so they are found, and their text read, on the accessibility bus; where they lie
# on the screen comes from Weston's scene graph, which its debug protocol gives. The functions
# that both sessions share, and how to use them, are in common.sh.

source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

# Linux input codes (linux/input-event-codes.h) of the keys that the tests press.
declare -A key_codes=([Return]=28 [Escape]=1)

# Starts Weston on its headless backend with the test seat, and exports WAYLAND_DISPLAY. The
# debug protocol gives the scene graph and screenshots.
start_wayland_session() {
    require_tools weston weston-debug wl-copy wl-paste
    [ -n "${SKERROW_WESTON_SEAT:-}" ] || fail "no seat module for Weston:" \
        "libweston-10-dev was missing when the build was configured"
    [ -f "$SKERROW_WESTON_SEAT" ] || fail "the seat module $SKERROW_WESTON_SEAT was not built"
    make_user_folders
    input_pipe="$XDG_RUNTIME_DIR/seat-input"
    mkfifo "$input_pipe"

    unset DISPLAY
    SKERROW_WESTON_INPUT="$input_pipe" weston --backend=headless-backend.so --use-pixman \
        --width=1024 --height=768 --socket=wayland-skerrow --no-config --debug \
        --modules="$SKERROW_WESTON_SEAT" --log="$work/weston.log" >"$work/weston-clients.log" 2>&1 &
    pids+=($!)
    export WAYLAND_DISPLAY=wayland-skerrow
    wait_until 15 test -S "$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY" || fail "Weston did not start"
    start_session_bus
}

start_session() { start_wayland_session; }

# The program's windows, for a failure's report.
describe_windows() {
    [ -n "${program_pid:-}" ] || return 0
    echo "windows of the program (path, kind, focus):"
    accessibility windows || true
    echo "their views (address, view, opaque area):"
    program_views || true
}

# Copies the program ($1) into $work/program, so that its files land in a folder of the test's
# own, and starts it there with folder $2 as its working directory; sets `program_pid`.
start_program() {
    start_program_on "$1" wayland "$2"
}

# Another program owns the clipboard and serves the content of file $1 until it is ended.
serve_clipboard() {
    local text=$1
    wl-copy --foreground --type 'text/plain;charset=utf-8' <"$text" >/dev/null 2>&1 &
    pids+=($!)
    wait_until 15 sh -c "wl-paste --no-newline | cmp -s - '$text'" \
        || fail "the clipboard does not hold the text"
}

# Writes one command to the test seat; see westonseat.cpp.
seat() {
    echo "$*" >"$input_pipe"
}

# The program's windows shown: one line each, of its path, kind and focus.
visible_windows() {
    accessibility windows 2>/dev/null || true
}

# Sets main to the one window shown, once there is exactly one and it is the main window.
main_window_shown() {
    local windows
    windows=$(visible_windows)
    [ "$(wc -l <<<"$windows")" -eq 1 ] && [ "$(cut -d' ' -f2 <<<"$windows")" = main ] \
        && main=$(cut -d' ' -f1 <<<"$windows")
}

# Sets box to the one window shown besides the main window, once there is exactly one.
message_box_shown() {
    box=$(visible_windows | cut -d' ' -f1 | grep -vx "$main" || true)
    [ -n "$box" ] && [ "$(wc -l <<<"$box")" -eq 1 ]
}

only_main_window_shown() {
    [ "$(visible_windows | cut -d' ' -f1)" = "$main" ]
}

# True once a window besides the main window is drawn. Read from the compositor's scene graph,
# which answers at once, where the accessibility bus can take seconds while a scan runs and the
# progress dialog changes ten times a second.
another_window_shown() {
    [ "$(program_views | wc -l)" -ge 2 ]
}

# True once window $1 is no longer shown.
window_closed() {
    ! visible_windows | cut -d' ' -f1 | grep -qx "$1"
}

# True when window $1 has the keyboard focus.
window_active() {
    visible_windows | grep -qx "$1 [a-z]* active"
}

main_window_active() { window_active "$main"; }

# True when the one window of kind $1 (see accessibility.py) has the keyboard focus.
kind_active() {
    visible_windows | grep -q "^[^ ]* $1 active\$"
}

# The views of the program's top-level windows in Weston's scene graph: one line each, of the
# view's address, its corners and the corners of its opaque area, which is its client area
# without the title bar and border that the program draws itself. A view shows no opaque area
# until it has been drawn.
program_views() {
    timeout 5 weston-debug scene-graph 2>/dev/null | awk -v pid="$program_pid" '
        /^\t*View [0-9]+ \(role xdg_toplevel, PID / {
            view = ($0 ~ ("PID " pid ",")) ? $NF : ""
            sub(/\):$/, "", view)
            next
        }
        view != "" && /position:/ { gsub(/[(),>-]/, " "); corners = $2 " " $3 " " $4 " " $5; next }
        view != "" && /opaque:/ {
            gsub(/[\[\](),>:-]/, " ")
            print view, corners, $2, $3, $4, $5
            view = ""
        }'
}

# Sets VIEW_LEFT, VIEW_TOP, VIEW_RIGHT, VIEW_BOTTOM (the corners of the window with its title
# bar), and X, Y, WIDTH, HEIGHT (its client area) from a line of program_views.
read_view() {
    local view right bottom
    read -r view VIEW_LEFT VIEW_TOP VIEW_RIGHT VIEW_BOTTOM X Y right bottom <<<"$1"
    WIDTH=$((right - X))
    HEIGHT=$((bottom - Y))
}

# The main window's view: the one view of the program, once it has been drawn. Desktop shells
# never move a window on their own, so it is read once. Sets main_view.
main_view_drawn() {
    main_view=$(program_views)
    [ -n "$main_view" ] && [ "$(wc -l <<<"$main_view")" -eq 1 ]
}

# Waits for the program's main window, drawn and with the focus.
wait_for_main_window() {
    wait_until 20 main_window_shown || fail "the window did not appear"
    wait_until 10 main_view_drawn || fail "the window was not drawn"
    wait_until 10 main_window_active || fail "the window did not get the focus"
}

# Clicks the middle of the main window's control at $1 to $4 in twips; see control_middle.
click_control() {
    read_view "$main_view"
    control_middle "$@"
    seat click "$click_x" "$click_y"
}

# Presses the key $2 (Return, Escape) in window $1, once the compositor has given it the focus:
# on Wayland no client can take the focus.
press_key_in() {
    wait_until 10 window_active "$1" || fail "window $1 did not get the focus"
    seat key "${key_codes[$2]}"
}

# Chooses the file $1 with "Get File": puts its path into the name field of the open-file
# dialog and confirms it with the keyboard. The test seat has no keymap to type with.
choose_file() {
    click_get_file
    wait_until 20 kind_active file || fail "no open-file dialog after Get File"
    accessibility set-text file "File name:" "$1" || fail "the file's path could not be put in"
    # A Return may only close the name field's completion list; the next one confirms.
    for _ in 1 2 3; do
        seat key "${key_codes[Return]}"
        wait_until 2 only_main_window_shown && break
    done
    only_main_window_shown || fail "the open-file dialog did not close"
    wait_until 10 main_window_active || fail "the main window did not get the focus back"
}

is_progress_dialog() {
    visible_windows | grep -q "^$1 progress "
}

progress_dialog_shown() {
    visible_windows | grep -q '^[^ ]* progress '
}

# Clicks the Cancel button of progress dialog $1, its rightmost button, at the right end of its
# bottom row. Its view is the one of the program besides the main window's.
click_cancel_in() {
    local dialog_view
    is_progress_dialog "$1" || fail "window $1 is no progress dialog"
    dialog_view=$(program_views | awk -v main="${main_view%% *}" '$1 != main')
    [ "$(wc -l <<<"$dialog_view")" -eq 1 ] && [ -n "$dialog_view" ] \
        || fail "no view of the progress dialog: $dialog_view"
    read_view "$dialog_view"
    seat click $((X + WIDTH - 30)) $((Y + HEIGHT - 20))
}

# Clicks the main window's close box, the rightmost button of the title bar that the program
# draws above its client area.
press_close_box() {
    local title
    read_view "$main_view"
    title=$((Y - VIEW_TOP))
    seat click $((VIEW_RIGHT - title / 2)) $((VIEW_TOP + title / 2))
}

# Saves the screen as $1.png in the folder $SKERROW_E2E_SCREENSHOTS, when that is set.
screenshot() {
    [ -n "${SKERROW_E2E_SCREENSHOTS:-}" ] || return 0
    local shots="$work/screenshots"
    mkdir -p "$shots"
    (cd "$shots" && weston-screenshooter) || fail "no screenshot"
    mv "$shots"/wayland-screenshot-*.png "$SKERROW_E2E_SCREENSHOTS/$1.png"
}
