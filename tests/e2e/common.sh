# Shell functions of the end-to-end tests that are the same in either session, sourced by
# xsession.sh and waylandsession.sh, which define the rest under the same names for their
# display server. Source a session from a bash script running with `set -euo pipefail`, after
# setting
#
#   work     a temporary folder of the test's own, removed at the end
#
# It ends every process recorded in `pids` (last started, first ended) and removes $work when
# the script exits. A test sets `main` (the main window) through main_window_shown, `box`
# through message_box_shown, and `program_pid` when it starts the program. A window is named by
# whatever its session knows it by: an X window's id, or its path on the accessibility bus.

e2e_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
pids=()

cleanup() {
    local i pid
    # Last started, first ended: the program and the clipboard owner before their display server.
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
    describe_windows >&2 2>/dev/null || true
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

# Whatever the programs keep for the user stays in $work.
make_user_folders() {
    mkdir -m 700 "$work/runtime"
    export XDG_RUNTIME_DIR="$work/runtime" XDG_CACHE_HOME="$work/cache" \
        XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data"
}

# A session bus of the test's own, through which the program and the test find the
# accessibility bus, which is started at once: a program that starts before it never joins it.
# The accessibility services end with the session bus.
start_session_bus() {
    require_tools dbus-daemon dbus-send /usr/bin/python3
    /usr/bin/python3 -c 'import pyatspi' 2>/dev/null || fail "python3-pyatspi is not installed"
    dbus-daemon --session --nofork --print-address=3 3>"$work/bus" >"$work/dbus.log" 2>&1 &
    pids+=($!)
    wait_until 15 test -s "$work/bus" || fail "the session bus did not start"
    DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$work/bus")
    export DBUS_SESSION_BUS_ADDRESS
    dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress \
        >/dev/null || fail "the accessibility bus did not start"
}

# Starts the program ($1) on the Qt platform $2 with its accessibility on, as a screen reader
# turns it on; see start_program.
start_program_on() {
    local executable=$1 platform=$2 directory=$3
    mkdir -p "$work/program"
    cp "$executable" "$work/program/skerrow"
    (cd "$directory" && exec env QT_QPA_PLATFORM="$platform" QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 \
        "$work/program/skerrow") >"$work/program.log" 2>&1 &
    program_pid=$!
    pids+=("$program_pid")
}

# The program's windows as the accessibility bus shows them; see accessibility.py.
accessibility() {
    /usr/bin/python3 "$e2e_dir/accessibility.py" "$program_pid" "$@"
}

# The text of the message box shown, as a screen reader reads it out, once the accessibility bus
# has it: the bus learns of a window a little after the display server.
message_text() {
    wait_until 10 accessibility text message || return 1
    accessibility text message
}

# True once the program has ended (a child that has ended stays a zombie until it is waited for).
program_ended() {
    local stat
    stat=$(cat "/proc/$program_pid/stat" 2>/dev/null) || return 0
    [ "$(cut -d' ' -f1 <<<"${stat##*) }")" = Z ]
}

# Clicks "Get File", "Get Emails" or "Do Clipboard" with the pointer.
click_get_file() { click_control 0 975 360 375; }
click_get_emails() { click_control 1080 1095 360 375; }

# Clicks "Do Clipboard" with the pointer and waits for the message box it brings.
click_do_clipboard() {
    click_control 2280 1335 360 375
    wait_until 20 message_box_shown || fail "no message box after Do Clipboard"
}

# Answers the message box with the keyboard, as a user pressing Enter on its OK button, and
# waits until the main window alone is left with the focus.
answer_message_box() {
    press_key_in "$box" Return
    wait_until 10 only_main_window_shown || fail "the message box did not close"
    wait_until 10 main_window_active || fail "the main window did not get the focus back"
}

# Clicks the close box and waits until the program has ended with status 0.
click_close_box() {
    local status=0
    press_close_box
    wait_until 10 program_ended || fail "the program still runs after the close box"
    wait "$program_pid" || status=$?
    [ "$status" -eq 0 ] || fail "the program exited with status $status"
}

# The middle, on the screen, of the main window's control that lies $1 twips from the left, $2
# wide, $3 from the top and $4 high, in a client area at X, Y of WIDTH by HEIGHT pixels. The
# controls lie at the same place of the client area at any scale, which is 3660 by 1275 twips.
# Sets click_x and click_y.
control_middle() {
    click_x=$(awk -v x="$X" -v w="$WIDTH" -v l="$1" -v cw="$2" \
        'BEGIN { printf "%d", x + w * (l + cw / 2) / 3660 }')
    click_y=$(awk -v y="$Y" -v h="$HEIGHT" -v t="$3" -v ch="$4" \
        'BEGIN { printf "%d", y + h * (t + ch / 2) / 1275 }')
}
