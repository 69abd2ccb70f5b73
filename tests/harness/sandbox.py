"""The private desktop a case runs in, each piece a context manager that ends what it started:
a session bus, a sound server (PulseAudio or PipeWire), an X server (Xvfb) with an XSettings
manager or a window manager on it, a Wayland compositor (weston), and a service that has hung.
Nothing of the machine's own desktop is used."""

import contextlib
import glob
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

from harness.checks import Failure, check, check_after, wait_until
from harness.process import NO_BUS, dies_with_harness, end, program_name

# The null sink's rate, which the recordings are made at: mono, 16 bit.
RATE = 48000


def end_group(process, grace=5):
    """Ends the process group that process leads, with whatever it started in it: politely,
    then for good."""
    try:
        os.killpg(process.pid, signal.SIGTERM)
    except ProcessLookupError:
        pass
    try:
        process.wait(grace)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        process.wait(5)


def wait_for_owner(process, bus_address, name, what):
    """Waits until process owns name on the bus at bus_address, the only way to know that a
    service is up and is the one started, not another the bus started for it or one it
    replaces; ends process and fails if it does not within 10 s. Returns a connection to that
    bus."""
    import dbus
    connection = dbus.bus.BusConnection(bus_address)
    daemon = dbus.Interface(connection.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus"),
                            "org.freedesktop.DBus")
    try:
        wait_until(lambda: connection.name_has_owner(name) and
                   daemon.GetConnectionUnixProcessID(connection.get_name_owner(name))
                   == process.pid, 10, f"{what} did not start")
    except BaseException:
        connection.close()
        end(process)
        raise
    return connection


class SessionBus:
    """A private D-Bus bus daemon, on a socket in folder if one is given: PipeWire's session
    manager needs one, the mock desktop services live on it, and a window manager's session
    has its own. With group, it leads a process group of its own, which ends whole: with it go
    the services it started (settings daemons)."""

    def __init__(self, folder=None, env=None, group=False):
        self.socket = os.path.join(folder, "bus") if folder else None
        self.env, self.group = env, group

    def __enter__(self):
        command = ["dbus-daemon", "--session", "--nofork", "--print-address=1"]
        if self.socket:
            command.append(f"--address=unix:path={self.socket}")
        self.process = subprocess.Popen(dies_with_harness(command), env=self.env,
                                        start_new_session=self.group,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, text=True)
        self.address = self.process.stdout.readline().strip()
        check(self.address, "the session bus did not start")
        return self

    def __exit__(self, *exc):
        if self.group:
            end_group(self.process)
        else:
            end(self.process)


class SoundServer:
    """A private sound server whose only sink is a null sink called "rec": PulseAudio, or
    PipeWire with its session manager and its PulseAudio-compatible server, as kind says.
    stop() and start() replace it by a new one on the same socket, as a desktop does when its
    server restarts."""

    def __init__(self, folder, kind, bus=None):
        self.folder = folder
        self.kind = kind
        self.bus = bus
        self.runtime = os.path.join(folder, "runtime")
        os.makedirs(self.runtime, mode=0o700, exist_ok=True)
        if kind == "pipewire":
            self.socket = os.path.join(self.runtime, "pulse", "native")
        else:
            self.socket = os.path.join(folder, "native")
        self.processes = []
        self.paused = False

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, kind, *exc):
        self.stop(ask=kind is None)

    def server_env(self):
        # No system bus (NO_BUS, as isolate() left it): no real-time scheduling through rtkit,
        # no logind, no Bluetooth, on a desktop as in a container.
        env = dict(os.environ, HOME=self.folder, DBUS_SYSTEM_BUS_ADDRESS=NO_BUS,
                   XDG_RUNTIME_DIR=self.runtime, XDG_CONFIG_HOME=os.path.join(self.folder, "config"),
                   XDG_STATE_HOME=os.path.join(self.folder, "state"))
        if self.bus:
            env["DBUS_SESSION_BUS_ADDRESS"] = self.bus.address
        return env

    def spawn(self, command):
        """Starts one of the server's processes, its standard error kept in the case's folder
        (appended to, across restarts) for a start that fails to show."""
        with open(self.log(command[0]), "ab") as log:
            self.processes.append(subprocess.Popen(dies_with_harness(command),
                                                   env=self.server_env(),
                                                   stdout=subprocess.DEVNULL, stderr=log))

    def log(self, program):
        return os.path.join(self.folder, f"{program}.log")

    def last_lines(self, count=10):
        """The last lines each of the server's programs wrote to standard error."""
        programs = ["pipewire", "wireplumber", "pipewire-pulse"] if self.kind == "pipewire" \
            else ["pulseaudio"]
        said = []
        for program in programs:
            try:
                with open(self.log(program), errors="replace") as log:
                    lines = log.read().splitlines()[-count:]
            except FileNotFoundError:
                continue
            said += [f"  {program}: {line}" for line in lines]
        return "\n".join(said) or "  (nothing on standard error)"

    def configure_session_manager(self):
        """WirePlumber as a private server needs it: the null sink and nothing else. The
        monitors of the machine's own devices are left out: sound cards and cameras are not the
        tests', and the Bluetooth monitor follows the seat through logind, which a container or
        a chroot does not run (WirePlumber then exits at once)."""
        config = os.path.join(self.folder, "config", "wireplumber")
        for component, monitors in (("main", ["alsa", "v4l2", "libcamera"]),
                                    ("bluetooth", ["bluez"])):
            fragments = os.path.join(config, f"{component}.lua.d")
            os.makedirs(fragments, exist_ok=True)
            # Read after the packaged 50-*-config.lua fragments, which enable each monitor.
            with open(os.path.join(fragments, "60-private-server.lua"), "w") as fragment:
                fragment.writelines(f"{monitor}_monitor.enabled = false\n"
                                    for monitor in monitors)

    def start(self):
        if self.kind == "pipewire":
            check(self.bus, "PipeWire's session manager needs a session bus")
            self.configure_session_manager()
            self.spawn(["pipewire"])
            self.wait_for(lambda: os.path.exists(os.path.join(self.runtime, "pipewire-0")))
            self.spawn(["wireplumber"])
            self.spawn(["pipewire-pulse"])
            self.wait_for(self.ready)
            subprocess.run(["pactl", "load-module", "module-null-sink", "sink_name=rec",
                            f"rate={RATE}", "channels=1"], env=self.tool_env(), check=True,
                           stdout=subprocess.DEVNULL)
            self.wait_for(lambda: "rec" in self.pactl("get-default-sink"))
        else:
            self.spawn(["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                        "--disallow-exit", "--disable-shm=yes", "--log-target=stderr",
                        "--log-level=error",
                        "-L", f"module-native-protocol-unix auth-anonymous=1 socket={self.socket}",
                        "-L", f"module-null-sink sink_name=rec rate={RATE} channels=1 norewinds=1"])
            self.wait_for(self.ready)
        return self

    def wait_for(self, condition):
        deadline = time.monotonic() + 10
        while not condition():
            ended = [program_name(p) for p in self.processes if p.poll() is not None]
            check(not ended, f"the sound server did not start: {', '.join(ended)} ended; "
                             f"what the server said last:\n{self.last_lines()}")
            check(time.monotonic() < deadline, "the sound server did not come up in 10 s; what "
                                               f"it said last:\n{self.last_lines()}")
            time.sleep(0.05)

    def pactl(self, *arguments, answered=None):
        """What pactl printed, or "" when it failed; with answered (a list), whether it answered
        is appended to it."""
        result = subprocess.run(["pactl", *arguments], env=self.tool_env(),
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        if answered is not None:
            answered.append(result.returncode == 0)
        return result.stdout if result.returncode == 0 else ""

    def ready(self):
        return os.path.exists(self.socket) and bool(self.pactl("info"))

    def name(self):
        """The server's name as clients see it."""
        for line in self.pactl("info").splitlines():
            if line.startswith("Server Name:"):
                return line.partition(":")[2].strip()
        return ""

    def client_env(self):
        """What a client needs in its environment to reach this server, and nothing else: the
        program's environment (program_env) takes these over its own private settings."""
        # The server takes anonymous clients; the cookie only needs a place of its own.
        return {"PULSE_SERVER": f"unix:{self.socket}",
                "PULSE_COOKIE": os.path.join(self.folder, "cookie")}

    def tool_env(self):
        """The environment of the sound tools (pactl, parec) run against this server, whose
        output is read in their untranslated words."""
        return dict(os.environ, LC_ALL="C", **self.client_env())

    def stop(self, ask=True):
        """Ends the server. Before that, unless ask is false, its sample cache is asked for what
        the program left there, which must be nothing, for every other program: it streams its
        sounds. The verdict comes once the case's own checks have passed (check_after), on every
        server the case stopped, the one replaced mid-game too."""
        if ask and self.processes and not self.paused:
            answered = []
            cached = self.pactl("list", "samples", "short", answered=answered).split()
            # A server whose processes all run answers; only one that ended may not.
            running = all(process.poll() is None for process in self.processes)
            check_after(answered[0] or not running,
                        "the server did not say what its sample cache holds after the program")
            check_after(not cached, f"the server's sample cache holds {cached} after the program")
        for process in reversed(self.processes):
            end(process)
        self.processes = []
        self.paused = False

    def pause(self):
        """Stalls the server: it keeps its socket and answers nothing."""
        for process in self.processes:
            process.send_signal(signal.SIGSTOP)
        self.paused = True

    def resume(self):
        for process in self.processes:
            process.send_signal(signal.SIGCONT)
        self.paused = False


class HungService:
    """A bus daemon or a sound server that has hung: it takes each connection on its socket,
    `path`, and never says a word on it. `address` is the socket as a bus address."""

    def __enter__(self):
        self.folder = tempfile.TemporaryDirectory(prefix="brimtide-hung-")
        self.path = os.path.join(self.folder.name, "socket")
        self.address = f"unix:path={self.path}"
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(self.path)
        self.listener.listen()
        self.taken = []
        threading.Thread(target=self.take, daemon=True).start()
        return self

    def take(self):
        try:
            while True:
                self.taken.append(self.listener.accept()[0])
        except OSError:  # closed on the way out
            pass

    def __exit__(self, *exc):
        self.listener.shutdown(socket.SHUT_RDWR)
        self.listener.close()
        for connection in self.taken:
            connection.close()
        self.folder.cleanup()


class XServer:
    """A private Xvfb on the first free display, `display`, handed on once a client can connect
    to it."""

    def __init__(self, screen="1024x768x24"):
        self.screen = screen

    def __enter__(self):
        read, write = os.pipe()
        # An X server resets when its last client leaves, and a client that connects during the
        # reset is turned away ("unable to open display"). The checks' clients come and go one
        # after another (the probe below, xprop, xdotool): the server must stay as it is.
        self.process = subprocess.Popen(dies_with_harness(
            ["Xvfb", "-displayfd", str(write), "-nolisten", "tcp", "-noreset", "-screen", "0",
             self.screen]),
                                        pass_fds=(write,), stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as number:
            self.display = ":" + number.readline().strip()
        check(self.display != ":", "the X server did not start")
        # A client gets in once the server takes connections on its socket.
        deadline = time.monotonic() + 5
        while True:
            with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as probe:
                try:
                    probe.connect(f"/tmp/.X11-unix/X{self.display[1:]}")
                    break
                except OSError as error:
                    if self.process.poll() is not None or time.monotonic() > deadline:
                        self.process.kill()
                        self.process.wait()
                        raise Failure(f"the X server on {self.display} takes no connection: "
                                      f"{error}") from None
            time.sleep(0.02)
        return self

    def __exit__(self, *exc):
        end(self.process)


class XSettingsManager:
    """An XSettings manager on the display that names theme among a desktop's other settings, in
    the byte order given, as an X11 desktop publishes them (see xsettings_manager.py), and
    follows the commands do() writes to it."""

    SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "xsettings_manager.py")

    def __init__(self, display, theme, msb_first=False, quiet=False, stay=False):
        self.display, self.theme = display, theme
        self.options = (["--msb-first"] if msb_first else []) + (["--quiet"] if quiet else []) \
            + (["--stay"] if stay else [])

    def __enter__(self):
        self.process = subprocess.Popen(
            dies_with_harness([sys.executable, self.SCRIPT, self.theme] + self.options),
            env=dict(os.environ, DISPLAY=self.display), stdin=subprocess.PIPE,
            stdout=subprocess.PIPE, text=True)
        check(self.process.stdout.readline().strip() == "ready",
              "the XSettings manager did not start")
        return self

    def do(self, command):
        self.process.stdin.write(command + "\n")
        self.process.stdin.flush()
        check(self.process.stdout.readline().strip() == "done",
              f"the XSettings manager did not do {command!r}")

    def ended(self, timeout):
        try:
            self.process.wait(timeout)
            return True
        except subprocess.TimeoutExpired:
            return False

    def __exit__(self, *exc):
        end(self.process)


# The window managers of the common X11 desktops, started as a desktop session would start them
# but with no session manager, no compositing where that can be turned off, and settings kept in
# the session's own folder: the command, and what it needs in its environment besides.
WINDOW_MANAGERS = {
    # LXDE's and others'.
    "openbox": {"command": ["openbox", "--sm-disable"]},
    # XFCE's.
    "xfwm4": {"command": ["xfwm4", "--replace", "--compositor=off", "--sm-client-disable"]},
    # GNOME Flashback's and MATE's forebear.
    "metacity": {"command": ["metacity", "--replace", "--sm-disable"]},
    # GNOME's on X11 (gnome-shell is a mutter too).
    "mutter": {"command": ["mutter", "--x11", "--replace", "--sm-disable"]},
    # KDE Plasma's on X11.
    "kwin_x11": {"command": ["kwin_x11", "--replace"], "env": {"KWIN_COMPOSE": "N"}},
}


def xprop(display, *arguments):
    """xprop's answer as a dictionary: each property found, with its values as a list."""
    result = subprocess.run(["xprop", "-display", display, *arguments], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True)
    found = {}
    for line in result.stdout.splitlines():
        match = re.match(r"(\w+)\([\w ]+\)(?: = |: [^#]*# ?)(.*)$", line)
        if match:
            found[match[1]] = [value.strip().strip('"') for value in match[2].split(", ")
                               if value.strip()]
    return found


class DesktopSession:
    """A private X server (`display`) with a window manager of WINDOW_MANAGERS on it, and the
    manager's own session bus and home folder (`folder`). The bus, the manager and whatever
    start() starts each lead a process group, and the groups are ended whole: with them go the
    services the manager had the bus start (settings daemons)."""

    def __init__(self, manager):
        self.manager = manager

    def __enter__(self):
        self.ending = contextlib.ExitStack()
        try:
            return self.begin()
        except BaseException:
            # No __exit__ for a with statement whose __enter__ failed: what started ends here.
            self.ending.close()
            raise

    def __exit__(self, *exc):
        self.ending.close()

    def begin(self):
        home = self.folder = self.ending.enter_context(
            tempfile.TemporaryDirectory(prefix="brimtide-wm-"))
        self.display = self.ending.enter_context(XServer()).display
        runtime = os.path.join(home, "runtime")
        os.mkdir(runtime, 0o700)
        env = dict(os.environ, DISPLAY=self.display, HOME=home, XDG_RUNTIME_DIR=runtime,
                   XDG_CONFIG_HOME=os.path.join(home, "config"),
                   XDG_CACHE_HOME=os.path.join(home, "cache"),
                   XDG_DATA_HOME=os.path.join(home, "data"), GSETTINGS_BACKEND="memory",
                   NO_AT_BRIDGE="1",
                   DBUS_SYSTEM_BUS_ADDRESS=NO_BUS)
        for variable in ("WAYLAND_DISPLAY", "XDG_SESSION_TYPE", "SESSION_MANAGER",
                         "DESKTOP_SESSION", "XDG_CURRENT_DESKTOP"):
            env.pop(variable, None)
        bus = self.ending.enter_context(SessionBus(runtime, env=env, group=True))
        env["DBUS_SESSION_BUS_ADDRESS"] = bus.address
        self.log = os.path.join(home, "manager.log")
        manager = WINDOW_MANAGERS[self.manager]
        with open(self.log, "wb") as log:
            self.start(manager["command"], dict(env, **manager.get("env", {})),
                       stdout=log, stderr=subprocess.STDOUT)
        try:
            wait_until(self.manager_name, 30, f"{self.manager} did not start")
        except Failure:
            print(self.said())
            raise
        print(f"{self.manager} runs as {self.manager_name()!r}")
        return self

    def start(self, command, env, **options):
        """Starts command in a process group of its own, which ends with the session."""
        process = subprocess.Popen(dies_with_harness(command), env=env, start_new_session=True,
                                   stdin=subprocess.DEVNULL, **options)
        self.ending.callback(end_group, process)
        return process

    def manager_name(self):
        """The name the running window manager publishes on its check window, once it has
        taken over the screen."""
        check_window = xprop(self.display, "-root", "_NET_SUPPORTING_WM_CHECK").get(
            "_NET_SUPPORTING_WM_CHECK")
        if not check_window:
            return None
        return (xprop(self.display, "-id", check_window[0], "_NET_WM_NAME")
                .get("_NET_WM_NAME") or [None])[0]

    def said(self):
        with open(self.log, errors="replace") as log:
            return "".join(f"  {self.manager}: {line}" for line in log.readlines()[-20:])


class Compositor:
    """A headless weston on a socket of its own (`socket`, in `runtime`, the runtime folder its
    clients need), with its screenshooter allowed (--debug)."""

    def __init__(self, folder):
        self.runtime = os.path.join(folder, "wayland")
        os.makedirs(self.runtime, mode=0o700)
        self.socket = "brimtide-wayland"
        self.log = os.path.join(self.runtime, "weston.log")

    def __enter__(self):
        config = os.path.join(self.runtime, "weston.ini")
        with open(config, "w") as ini:
            # A plain background and no panel, so the pictures show the windows alone.
            ini.write("[shell]\nbackground-color=0xff3a3a3a\npanel-position=none\n")
        self.env = dict(os.environ, XDG_RUNTIME_DIR=self.runtime, WAYLAND_DISPLAY=self.socket)
        with open(self.log, "wb") as log:
            self.process = subprocess.Popen(dies_with_harness(
                ["weston", "--backend=headless-backend.so", f"--socket={self.socket}",
                 "--use-pixman", "--idle-time=0", "--debug", "--width=800", "--height=600",
                 f"--config={config}"]),
                env=self.env, stdout=subprocess.DEVNULL, stderr=log)
        deadline = time.monotonic() + 10
        while not os.path.exists(os.path.join(self.runtime, self.socket)):
            check(self.process.poll() is None, f"the compositor did not start:\n{self.said()}")
            check(time.monotonic() < deadline,
                  f"the compositor did not come up in 10 s:\n{self.said()}")
            time.sleep(0.05)
        return self

    def __exit__(self, *exc):
        end(self.process)

    def said(self):
        with open(self.log, errors="replace") as log:
            return "".join(f"  weston: {line}" for line in log.readlines()[-20:])

    def screenshot(self, path):
        """The whole output, as the compositor draws it."""
        before = set(glob.glob(os.path.join(self.runtime, "wayland-screenshot-*.png")))
        subprocess.run(["weston-screenshooter"], env=self.env, cwd=self.runtime, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        taken = set(glob.glob(os.path.join(self.runtime, "wayland-screenshot-*.png"))) - before
        check(len(taken) == 1, "the compositor took no picture")
        shutil.move(taken.pop(), path)
