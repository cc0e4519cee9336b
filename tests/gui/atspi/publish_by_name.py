#!/usr/bin/python3
# Publishes the document the writer was started with as a screen reader user
# would: through the accessibility bus alone, finding every control by its
# accessible role and name. Presses "Publish", answers whatever window comes
# by the name of its buttons, and ends when the protection status window
# reads the document's row as published.
#
#   publish_by_name.py WRITER DOCUMENT
#
# Run on a display and a session bus of its own (publish-by-name.sh sets
# them up). Exit status 0 when the status window said "succeeded".

import os
import subprocess
import sys
import time

import pyatspi

START_TIMEOUT = 90
RUN_TIMEOUT = 240


def log(text):
    print("publish_by_name: " + text, flush=True)


def children(acc):
    try:
        return [acc.getChildAtIndex(i) for i in range(acc.childCount)]
    except Exception:
        return []


def walk(acc, depth=0):
    """Every accessible object under acc, acc included."""
    if acc is None or depth > 60:
        return
    yield acc
    for child in children(acc):
        yield from walk(child, depth + 1)


def states(acc):
    try:
        return acc.getState()
    except Exception:
        return None


def showing(acc):
    s = states(acc)
    return s is not None and s.contains(pyatspi.STATE_SHOWING)


def enabled(acc):
    s = states(acc)
    return s is not None and s.contains(pyatspi.STATE_ENABLED) and s.contains(pyatspi.STATE_SENSITIVE)


def find_application(name):
    desktop = pyatspi.Registry.getDesktop(0)
    for app in children(desktop):
        try:
            if app is not None and app.name == name:
                return app
        except Exception:
            pass
    return None


def windows(app):
    """The application's windows that show: frames, dialogs, alerts."""
    return [w for w in children(app) if w is not None and showing(w)]


def find(window, role, name):
    for acc in walk(window):
        try:
            if acc.getRole() == role and acc.name == name and showing(acc):
                return acc
        except Exception:
            pass
    return None


def press_action(button):
    """The index of a button's press action."""
    action = button.queryAction()
    for i in range(action.nActions):
        if action.getName(i).lower() in ("press", "click", "activate"):
            return i
    raise RuntimeError("button '%s' has no press action" % button.name)


def press_later(window_name, role_name, name):
    """Presses a button from a helper process that finds it by the same
    names; returns the process. The window may answer a press only once the
    run it starts has ended (its modal windows run event loops of their
    own), so the press is never waited for here."""
    return subprocess.Popen([sys.executable, os.path.abspath(__file__), "--press", window_name, role_name, name])


def press_now(window_name, role_name, name):
    app = find_application(APP_NAME)
    role = getattr(pyatspi, role_name)
    for window in windows(app) if app else []:
        if window.name != window_name:
            continue
        button = find(window, role, name)
        if button is not None:
            index = press_action(button)
            try:
                button.queryAction().doAction(index)
            except Exception as error:
                # A press whose run outlasts the call's timeout reports one;
                # the run goes on.
                log("the press of '%s' is still under way (%s)" % (name, type(error).__name__))
            return 0
    log("no %s '%s' in a window '%s'" % (role_name, name, window_name))
    return 1


APP_NAME = "jxdwriter"

# What each window the run may show is answered with: the name of its window
# (or None for any) and the button pressed, in order of preference.
ANSWERS = [
    # The document's output exists already: keep both, under a free name.
    ("Rename File", ["OK"]),
    # A question of the program's (a message box): go on.
    (None, ["Yes", "OK", "Continue"]),
]


def status_cells(window):
    cells = []
    for acc in walk(window):
        try:
            if acc.getRole() in (pyatspi.ROLE_TABLE_CELL, pyatspi.ROLE_TREE_ITEM, pyatspi.ROLE_LIST_ITEM):
                cells.append(acc.name)
        except Exception:
            pass
    return cells


def look_at(window, main_name, answered, helpers):
    """Reads one window of the writer during the run: the status window ends
    the run (0 when its row reads published, 1 otherwise); any other window
    but the main one is answered by its buttons' names. None: go on."""
    name = window.name
    if window.getRole() == pyatspi.ROLE_FRAME and name == main_name:
        return None
    cells = status_cells(window)
    statuses = [c for c in cells if c.startswith("Protection Status: ")]
    if statuses:
        log("the status window '%s' reads: %s" % (name, " | ".join(cells)))
        if find(window, pyatspi.ROLE_PUSH_BUTTON, "OK") is not None:
            helpers.append(press_later(name, "ROLE_PUSH_BUTTON", "OK"))
        return 0 if statuses == ["Protection Status: succeeded"] else 1
    for title, buttons in ANSWERS:
        if title is not None and title != name:
            continue
        for button_name in buttons:
            button = find(window, pyatspi.ROLE_PUSH_BUTTON, button_name)
            # A window still showing a moment after its answer is not
            # answered twice; a new one of the same name later is.
            key = (name, button_name)
            recent = time.monotonic() - answered.get(key, -1e9) < 10
            if button is not None and enabled(button) and not recent:
                texts = [a.name for a in walk(window) if a.getRole() == pyatspi.ROLE_LABEL and a.name]
                log("window '%s' (%s): pressing '%s'" % (name, " / ".join(texts), button_name))
                answered[key] = time.monotonic()
                helpers.append(press_later(name, "ROLE_PUSH_BUTTON", button_name))
                return None
        if title is not None:
            return None
    return None


def main():
    writer, document = sys.argv[1], sys.argv[2]
    env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb")
    log("starting " + writer)
    process = subprocess.Popen([writer, document], env=env)
    helpers = []
    try:
        deadline = time.monotonic() + START_TIMEOUT
        main_window = None
        while main_window is None:
            if process.poll() is not None:
                log("the writer ended at start with status %d" % process.returncode)
                return 1
            if time.monotonic() > deadline:
                log("the writer did not appear on the accessibility bus")
                return 1
            app = find_application(APP_NAME)
            for window in windows(app) if app else []:
                try:
                    if window.getRole() == pyatspi.ROLE_FRAME and find(window, pyatspi.ROLE_PUSH_BUTTON, "Publish"):
                        main_window = window
                except Exception:
                    continue
            time.sleep(0.5)
        main_name = main_window.name
        log("found the main window '%s'" % main_name)

        publish = find(main_window, pyatspi.ROLE_PUSH_BUTTON, "Publish")
        deadline = time.monotonic() + START_TIMEOUT
        while not enabled(publish):
            if time.monotonic() > deadline:
                log("the Publish button stayed disabled")
                return 1
            time.sleep(0.5)
        log("pressing Publish")
        helpers.append(press_later(main_name, "ROLE_PUSH_BUTTON", "Publish"))

        answered = {}
        deadline = time.monotonic() + RUN_TIMEOUT
        while time.monotonic() < deadline:
            if process.poll() is not None:
                log("the writer ended during the run with status %d" % process.returncode)
                return 1
            app = find_application(APP_NAME)
            for window in windows(app) if app else []:
                try:
                    outcome = look_at(window, main_name, answered, helpers)
                except Exception:
                    # The window went while it was read: the next round sees
                    # what replaced it.
                    continue
                if outcome is not None:
                    return outcome
            time.sleep(0.5)
        log("no status window within %d s" % RUN_TIMEOUT)
        return 1
    finally:
        for helper in helpers:
            try:
                helper.wait(timeout=30)
            except subprocess.TimeoutExpired:
                helper.kill()
                helper.wait()
        if process.poll() is None:
            process.terminate()
            try:
                process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()


if __name__ == "__main__":
    if len(sys.argv) == 5 and sys.argv[1] == "--press":
        sys.exit(press_now(sys.argv[2], sys.argv[3], sys.argv[4]))
    sys.exit(main())
