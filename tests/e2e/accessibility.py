#!/usr/bin/python3
"""The program's windows as a screen reader sees them, through the accessibility bus (AT-SPI),
for the end-to-end tests in either session: which windows show and which has the focus, what a
message says, and the buttons and text fields that no pointer or key of the session reaches.

Usage: accessibility.py PID COMMAND [ARGUMENT...]

  windows                      one line per window shown: its path, its kind (main, message,
                               progress, file or other) and "active" or "inactive"
  text WINDOW                  the text of each label of the window
  press WINDOW BUTTON          presses the button of that caption
  set-text WINDOW FIELD TEXT   puts TEXT into the text field of that name (its label's caption)

WINDOW is a path from "windows" or a kind, which names the one window of that kind shown.
Exits 1, with the reason on standard error, when the program, the window or the control is not
there.

Debian's python3-pyatspi belongs to /usr/bin/python3.
"""

import sys

import pyatspi


class NotFound(Exception):
    pass


def application(pid):
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.get_process_id() == pid:
            return app
    raise NotFound(f"no program of process {pid} on the accessibility bus")


def descendants(node):
    for child in node:
        if child is None:
            continue
        yield child
        yield from descendants(child)


def kind(window):
    """Tells the windows apart by what they hold: every call asks the program, which may be
    busy with a scan, so only the window's own children are looked at."""
    if window.getRole() == pyatspi.ROLE_ALERT:
        return "message"
    children = [(child.getRole(), child.name) for child in window if child is not None]
    if any(role == pyatspi.ROLE_PROGRESS_BAR for role, _ in children):
        return "progress"
    if (pyatspi.ROLE_TEXT, "File name:") in children:
        return "file"
    if (pyatspi.ROLE_PUSH_BUTTON, "Get Emails") in children:
        return "main"
    return "other"


def shown_windows(app):
    for window in app:
        if window is not None and window.getState().contains(pyatspi.STATE_SHOWING):
            yield window


def find_window(app, wanted):
    matches = [
        window
        for window in shown_windows(app)
        if window.path == wanted or kind(window) == wanted
    ]
    if len(matches) != 1:
        raise NotFound(f"{len(matches)} windows shown are {wanted}, not one")
    return matches[0]


def find_control(window, role, name):
    for node in descendants(window):
        if node.getRole() == role and node.name == name:
            return node
    raise NotFound(f"no {pyatspi.Role(role)} named {name!r} in the window")


def list_windows(app):
    for window in shown_windows(app):
        active = window.getState().contains(pyatspi.STATE_ACTIVE)
        print(window.path, kind(window), "active" if active else "inactive")


def print_text(app, wanted):
    for node in descendants(find_window(app, wanted)):
        if node.getRole() == pyatspi.ROLE_LABEL and node.name:
            print(node.name)


def press(app, wanted, caption):
    button = find_control(find_window(app, wanted), pyatspi.ROLE_PUSH_BUTTON, caption)
    action = button.queryAction()
    for index in range(action.nActions):
        if action.getName(index) == "Press":
            action.doAction(index)
            return
    raise NotFound(f"the button {caption!r} cannot be pressed")


def set_text(app, wanted, field_name, text):
    field = find_control(find_window(app, wanted), pyatspi.ROLE_TEXT, field_name)
    if not field.queryEditableText().setTextContents(text):
        raise NotFound(f"the field {field_name!r} did not take the text")


COMMANDS = {
    "windows": (list_windows, 0),
    "text": (print_text, 1),
    "press": (press, 2),
    "set-text": (set_text, 3),
}


def main(argv):
    if len(argv) < 3 or argv[2] not in COMMANDS or len(argv) != 3 + COMMANDS[argv[2]][1]:
        sys.stderr.write(__doc__)
        return 2
    command, _ = COMMANDS[argv[2]]
    try:
        command(application(int(argv[1])), *argv[3:])
    except NotFound as reason:
        sys.stderr.write(f"{reason}\n")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
