#!/usr/bin/python3
"""The real db-client read by a screen reader's library over the desktop accessibility bus.

Starts a private D-Bus session with the accessibility bus in it (at-spi-bus-launcher and its registry),
the program under SDL's offscreen driver with the automation socket, and reads the program with
pyatspi: the application is listed, its "Run query" button runs the query, the SQL editor's text is
readable, the "Data" tab can be selected, a focus change is heard, a password field's text is never
readable, and an idle window draws no frames while it is being read.

Usage: e2e_atspi_test.py <db-client> <source dir> <binary dir>
"""

import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

DEADLINE_SECONDS = 60.0
SECRET = "hunter2-do-not-read"


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


class Automation:
    """A client of the program's automation socket: one JSON request per line, one reply per line."""

    def __init__(self, path, deadline):
        while True:
            try:
                self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                self.sock.connect(path)
                break
            except OSError:
                self.sock.close()
                check(time.monotonic() < deadline, "the automation socket never opened")
                time.sleep(0.05)
        self.buffer = b""

    def request(self, message):
        self.sock.sendall(json.dumps(message).encode() + b"\n")
        while b"\n" not in self.buffer:
            chunk = self.sock.recv(65536)
            check(chunk, "the program closed the automation socket")
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return json.loads(line)

    def state(self):
        return self.request({"cmd": "state"})

    def settle(self):
        reply = self.request({"cmd": "settle", "timeout_ms": 20000})
        check(reply.get("ok") is True, f"settle failed: {reply}")


def wait_for(what, probe, pump, deadline):
    """Pumps the GLib context until probe() answers something true; fails after the deadline."""
    while True:
        value = probe()
        if value:
            return value
        check(time.monotonic() < deadline, f"timed out waiting for {what}")
        pump(0.05)


def start_session(work):
    """A private session bus with the accessibility bus launcher on it; answers (processes, env)."""
    bus = subprocess.Popen(
        ["dbus-daemon", "--session", "--nofork", "--print-address=1"],
        stdout=subprocess.PIPE,
        start_new_session=True,
    )
    address = bus.stdout.readline().decode().strip()
    check(address, "dbus-daemon gave no address")
    env = {
        key: value
        for key, value in os.environ.items()
        if key not in ("AT_SPI_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY", "NO_AT_BRIDGE")
    }
    env["DBUS_SESSION_BUS_ADDRESS"] = address
    env["XDG_RUNTIME_DIR"] = work
    launcher = subprocess.Popen(
        ["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"], env=env, start_new_session=True
    )
    return [launcher, bus], env


def stop(processes):
    for process in processes:
        if process.poll() is None:
            try:
                os.killpg(process.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
    for process in processes:
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()


def run(program, source_dir, binary_dir, work):
    deadline = time.monotonic() + DEADLINE_SECONDS
    session, env = start_session(work)
    app = None
    try:
        # The client library finds the accessibility bus through this session bus, like a screen reader.
        os.environ.clear()
        os.environ.update(env)
        import gi

        gi.require_version("Atspi", "2.0")
        from gi.repository import Gio, GLib

        bus = Gio.DBusConnection.new_for_address_sync(
            env["DBUS_SESSION_BUS_ADDRESS"],
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
            None,
            None,
        )

        def launcher_ready():
            reply = bus.call_sync(
                "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                GLib.Variant("(s)", ("org.a11y.Bus",)), None, Gio.DBusCallFlags.NONE, -1, None,
            )
            return reply.unpack()[0]

        wait_for("the accessibility bus launcher", launcher_ready, time.sleep, deadline)

        import pyatspi

        context = GLib.MainContext.default()

        def pump(seconds):
            end = time.monotonic() + seconds
            while time.monotonic() < end:
                if not context.iteration(False):
                    time.sleep(0.01)

        app_env = dict(env)
        app_env.update(
            {
                "SDL_VIDEODRIVER": "offscreen",
                "FONTCONFIG_FILE": os.path.join(source_dir, "tests", "fonts.conf"),
                "XDG_CACHE_HOME": os.path.join(binary_dir, "test-cache"),
            }
        )
        for name in ("VORN_UI_SCALE", "GDK_SCALE", "VORN_UI_THEME", "DB_CLIENT_TABLE", "DB_CLIENT_TAB",
                     "DB_CLIENT_MODAL", "DB_CLIENT_ERROR", "DB_CLIENT_CONFIRM"):
            app_env.pop(name, None)
        sock_path = os.path.join(work, "automation.sock")
        stderr = open(os.path.join(work, "stderr.txt"), "wb")
        app = subprocess.Popen(
            [program, "--workspace", os.path.join(work, "workspace"), "--automation", sock_path],
            env=app_env, cwd=work, stderr=stderr, stdout=subprocess.DEVNULL,
        )
        automation = Automation(sock_path, deadline)
        automation.settle()

        # The application is listed on the desktop under the window's title.
        desktop = pyatspi.Registry.getDesktop(0)

        def find_app():
            for index in range(desktop.childCount):
                child = desktop.getChildAtIndex(index)
                if child is not None and child.name == "Database Client":
                    return child
            return None

        def listed():
            return [child.name if child is not None else None for child in desktop]

        try:
            application = wait_for('the application "Database Client"', find_app, pump, deadline)
        except Failure as failure:
            raise Failure(f"{failure}; applications listed: {listed()}") from None
        check(application.getRole() == pyatspi.ROLE_APPLICATION, "the application's role")
        check(application.childCount == 1, "the application holds its window")
        frame = application.getChildAtIndex(0)
        check(frame.getRole() == pyatspi.ROLE_FRAME, f"the window's role is {frame.getRoleName()}")

        def find(predicate):
            return pyatspi.findDescendant(application, predicate, True)

        def by_role_and_name(role, name):
            return lambda node: node is not None and node.getRole() == role and node.name == name

        def accessible_id(node):
            return node.get_accessible_id() if hasattr(node, "get_accessible_id") else node.accessibleId

        def perform(node, preferred):
            action = node.queryAction()
            names = [action.getName(i) for i in range(action.nActions)]
            for name in preferred:
                if name in names:
                    check(action.doAction(names.index(name)), f"{node.name}: {name} was not performed")
                    return
            raise Failure(f"{node.name} offers none of {preferred}: {names}")

        # The push button "Run query" runs the query.
        run_button = find(by_role_and_name(pyatspi.ROLE_PUSH_BUTTON, "Run query"))
        check(run_button is not None, 'no push button "Run query"')
        check(run_button.getState().contains(pyatspi.STATE_ENABLED), "Run query is enabled")
        history_before = len(automation.state()["state"]["history"])
        perform(run_button, ["default"])
        automation.settle()
        history_after = len(automation.state()["state"]["history"])
        check(
            history_after == history_before + 1, f"the query ran: history {history_before} -> {history_after}"
        )

        # The SQL editor's text is readable through the text interface, the same text the editor shows.
        editor = find(lambda node: node is not None and node.getRole() == pyatspi.ROLE_TEXT)
        check(editor is not None, "no SQL editor with the text role")
        text = editor.queryText()
        content = text.getText(0, -1)
        check("FROM albums" in content, f"the editor's text: {content!r}")
        check(text.characterCount == len(content), "the character count counts characters")
        reviews = automation.request({"cmd": "review"})["reviews"]
        check(any(entry.get("text") == content for entry in reviews), "the text read is the editor's own")

        # A focus change in the window is heard.
        focus_events = []

        def on_focus(event):
            if event.detail1 == 1:
                focus_events.append(event.source)

        pyatspi.Registry.registerEventListener(on_focus, "object:state-changed:focused")
        reply = automation.request({"cmd": "action", "id": "db.editor.sql", "kind": "focus"})
        check(reply.get("performed") is True, f"focus the editor: {reply}")

        def editor_focused():
            return any(
                source is not None and source.getRole() == pyatspi.ROLE_TEXT for source in focus_events
            )

        wait_for("a focus event from the editor", editor_focused, pump, deadline)
        check(editor.getState().contains(pyatspi.STATE_FOCUSED), "the editor reports the focus")
        pyatspi.Registry.deregisterEventListener(on_focus, "object:state-changed:focused")

        # The tab "Data" can be selected.
        data_tab = find(by_role_and_name(pyatspi.ROLE_PAGE_TAB, "Data"))
        check(data_tab is not None, 'no page tab "Data"')
        perform(data_tab, ["select", "default"])
        automation.settle()
        check(automation.state()["state"]["tab"] == "data", "the Data tab is shown")
        wait_for(
            "the Data tab's selected state",
            lambda: data_tab.getState().contains(pyatspi.STATE_SELECTED),
            pump,
            deadline,
        )

        # Idle: reading the tree draws nothing.
        # The Data tab's rows arrive from the worker after the tab shows; let that work end first.
        automation.settle()
        pump(1.0)
        automation.settle()
        # An automation request wakes the loop once itself: two readings in a row show what that costs.
        first = automation.state()["frames"]
        frames_before = automation.state()["frames"]
        reading_cost = frames_before - first
        find(lambda node: False)  # walks every node
        pump(1.0)
        frames_after = automation.state()["frames"]
        check(
            frames_after - frames_before == reading_cost,
            f"an idle window drew frames: {frames_before} -> {frames_after} (a reading costs {reading_cost})",
        )

        # A password field's text is never readable.
        reply = automation.request({"cmd": "action", "id": "db.new-connection"})
        check(reply.get("performed") is True, f"open the connection dialog: {reply}")
        automation.settle()
        reply = automation.request(
            {"cmd": "action", "id": "db.modal.field:password", "kind": "set-value", "text": SECRET}
        )
        check(reply.get("performed") is True, f"type the password: {reply}")
        automation.settle()

        def password_field():
            return find(lambda node: node is not None and node.getRole() == pyatspi.ROLE_PASSWORD_TEXT)

        field = wait_for("the password field", password_field, pump, deadline)
        check(accessible_id(field) == "db.modal.field:password", "the password field is the dialog's")
        field_text = field.queryText()
        check(field_text.getText(0, -1) == "", "the password's text is readable")
        check(field_text.characterCount == 0, "the password's length is readable")
        line = field_text.getTextAtOffset(0, pyatspi.TEXT_BOUNDARY_LINE_START)[0]
        check(line == "", "a password line is readable")
        leaks = []

        def leaks_secret(node):
            if node is not None and (SECRET in (node.name or "") or SECRET in (node.description or "")):
                leaks.append(node)
            return False

        find(leaks_secret)
        check(not leaks, "the password shows in a name or description")

        automation.request({"cmd": "quit"})
        app.wait(timeout=30)
        app = None
    finally:
        if app is not None:
            app.kill()
            app.wait()
        stop(session)


def main():
    if len(sys.argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    program, source_dir, binary_dir = (os.path.abspath(path) for path in sys.argv[1:])
    for tool in ("dbus-daemon", "/usr/libexec/at-spi-bus-launcher"):
        if shutil.which(tool) is None:
            print(f"{tool} is missing: run scripts/setup", file=sys.stderr)
            return 1
    work = tempfile.mkdtemp(prefix="dbc-atspi-")
    try:
        run(program, source_dir, binary_dir, work)
    except Failure as failure:
        print(f"FAILED: {failure}", file=sys.stderr)
        stderr_path = os.path.join(work, "stderr.txt")
        if os.path.exists(stderr_path):
            with open(stderr_path, "rb") as stderr:
                sys.stderr.write(stderr.read().decode(errors="replace"))
        return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
