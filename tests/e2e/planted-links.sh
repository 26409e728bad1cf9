#!/usr/bin/env bash
# Links planted by another user, end to end in a real X server or Wayland compositor. The
# program runs from a folder that everyone can write (mode 0777, not sticky), where the user
# 'nobody' has made the names of the staging and results files symbolic links to two files of
# the user who runs the program. A clipboard scan and then a file scan, clicked with the real
# pointer, write through neither: both files keep their bytes and their mode, both links stay as
# they were, and each scan brings its warnings (the clipboard scan's about both files, the file
# scan's about the results file), answered with the keyboard.
#
# Usage: planted-links.sh SESSION PROGRAM
# SESSION is x11 or wayland; see session.sh. Exits 77 (skipped) unless run as root on a system
# with a user 'nobody'.
set -euo pipefail

session=$1
program=$2

if [ "$(id -u)" -ne 0 ] || ! id nobody >/dev/null 2>&1; then
    echo "SKIP: needs root, to plant links as the user 'nobody'"
    exit 77
fi

work=$(mktemp -d)
source "$(dirname "${BASH_SOURCE[0]}")/session.sh" "$session"
require_tools cmp stat runuser

# 'nobody' must reach the program folder to plant anything in it.
chmod 755 "$work"
mkdir -m 777 "$work/program"

# The user's own files that the links lead to.
mkdir "$work/home"
printf 'export PATH=/usr/bin\n' >"$work/home/.profile"
printf 'ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAA user@host\n' >"$work/home/authorized_keys"
chmod 644 "$work/home/.profile"
chmod 600 "$work/home/authorized_keys"
cp -p "$work/home/.profile" "$work/profile.before"
cp -p "$work/home/authorized_keys" "$work/keys.before"

runuser -u nobody -- ln -s "$work/home/.profile" "$work/program/Clipboardtemp.txt"
runuser -u nobody -- ln -s "$work/home/authorized_keys" "$work/program/EmailsFoundFile.txt"

# Each planted link, and the file it leads to, is as it was: same owner, same target, same
# bytes, same mode.
check_untouched() {
    local when=$1 link target before
    for link in Clipboardtemp.txt:.profile:profile.before \
        EmailsFoundFile.txt:authorized_keys:keys.before; do
        IFS=: read -r link target before <<<"$link"
        [ -L "$work/program/$link" ] || fail "$when: $link is no longer a link"
        [ "$(stat -c %U "$work/program/$link")" = nobody ] \
            || fail "$when: $link no longer belongs to nobody"
        [ "$(readlink "$work/program/$link")" = "$work/home/$target" ] \
            || fail "$when: $link leads elsewhere"
        cmp -s "$work/home/$target" "$work/$before" \
            || fail "$when: $target changed: $(od -c "$work/home/$target" | head -5)"
        [ "$(stat -c %a "$work/home/$target")" = "$(stat -c %a "$work/$before")" ] \
            || fail "$when: the mode of $target changed to $(stat -c %a "$work/home/$target")"
    done
    [ "$(ls -A "$work/program" | sort | tr '\n' ' ')" \
        = 'Clipboardtemp.txt EmailsFoundFile.txt skerrow ' ] \
        || fail "$when: the program folder holds $(ls -A "$work/program")"
}

# Answers the message box shown with Enter and waits for the next one; sets box to it.
answer_and_expect_another() {
    local answered=$box
    press_key_in "$box" Return
    wait_until 10 window_closed "$answered" || fail "the message box did not close"
    wait_until 10 message_box_shown || fail "no second message box"
    [ "$box" != "$answered" ] || fail "the same message box is still shown"
}

start_session
printf 'Write to z@example.com' >"$work/clipboard.txt"
serve_clipboard "$work/clipboard.txt"
printf 'Write to a@example.com or b@example.org.\r\n' >"$work/input.txt"

start_program "$program" "$work"
wait_for_main_window

# The clipboard scan: a warning about the results file, then one about the staging file.
click_do_clipboard
check_untouched "clipboard scan"
answer_and_expect_another
answer_message_box
check_untouched "clipboard scan, messages answered"

# The file scan: a warning about the results file.
choose_file "$work/input.txt"
click_get_emails
wait_until 20 message_box_shown || fail "no message box after Get Emails"
check_untouched "file scan"
answer_message_box

click_close_box
check_untouched "the end"

echo "PASS: planted links are not written through, in a real $session session"
