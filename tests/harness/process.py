"""The program under test as a process: the environment it runs in, and the one way it is run.

Every process the tests start gets an environment built from a list of what it needs, never a
copy of the caller's: isolate() makes the driver's own environment that list (its children
inherit it), and program_env adds the private services a case started. So a developer's shell
(QT_LOGGING_RULES, PULSE_SINK, AT_SPI_BUS_ADDRESS, a long TMPDIR, the desktop's own buses and
sound server) reaches none of them."""

import os
import queue
import select
import signal
import subprocess
import tempfile
import threading
import time

from harness.checks import Failure, check

# Addresses that nothing answers: the program finds no bus and no sound server there.
NO_BUS = "unix:path=/nonexistent"
NO_SOUND = "unix:/nonexistent"

# Qt's offscreen platform notes, on standard error, that it cannot raise or activate windows.
# They are the test set-up's, not the program's.
OFFSCREEN_NOTE = "This plugin does not support"

# What a test's processes take from the environment the test was given (CTest's): the locale and
# scale it chose, the sanitizers' options, the harness itself, and the test run's mark.
PASSED_ON = ("LANG", "LC_ALL", "LOCPATH", "QT_SCALE_FACTOR", "QT_WAYLAND_CLIENT_BUFFER_INTEGRATION",
             "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "PYTHONPATH",
             "BRIMTIDE_MACHINE_WATCH", "BRIMTIDE_TEST_RUN", "BRIMTIDE_CORES")
# The tools the tests start are the system's.
SYSTEM_PATH = "/usr/sbin:/usr/bin:/sbin:/bin"


def isolate():
    """Makes this process's environment the list every test's process gets: what PASSED_ON names,
    the system's PATH, a home and XDG folders in the run's folder, Qt's offscreen platform, and
    no bus or sound server. Its children inherit it."""
    kept = {name: os.environ[name] for name in PASSED_ON if name in os.environ}
    home = os.path.join(run_folder(), "home")
    for folder in ("config", "data", "cache", "runtime"):
        os.makedirs(os.path.join(home, folder), mode=0o700, exist_ok=True)
    os.environ.clear()
    os.environ.update(kept, PATH=SYSTEM_PATH, HOME=home, TMPDIR=run_folder(),
                      XDG_CONFIG_HOME=os.path.join(home, "config"),
                      XDG_DATA_HOME=os.path.join(home, "data"),
                      XDG_CACHE_HOME=os.path.join(home, "cache"),
                      XDG_RUNTIME_DIR=os.path.join(home, "runtime"),
                      QT_QPA_PLATFORM="offscreen", DBUS_SESSION_BUS_ADDRESS=NO_BUS,
                      DBUS_SYSTEM_BUS_ADDRESS=NO_BUS, PULSE_SERVER=NO_SOUND)


# What a long-lived process the harness starts is run through (dies_with_harness).
DIES_WITH_HARNESS = ["setpriv", "--pdeathsig", "KILL", "--"]


def dies_with_harness(command):
    """command, run so that the kernel kills it should the harness die before it could end it:
    CTest kills a test that ran past its time with SIGKILL, which no cleanup survives. The signal
    comes when the thread that started the process ends: every process the harness keeps is
    started from its main thread, which ends with it. What those processes start in their turn
    is ended by run_case's own deadline, before CTest's (cases.py)."""
    return DIES_WITH_HARNESS + list(command)


def program_name(process):
    """The program a Popen runs, as a message names it."""
    args = process.args
    return args[len(DIES_WITH_HARNESS)] if args[:len(DIES_WITH_HARNESS)] == DIES_WITH_HARNESS \
        else args[0]


def tool_env(**more):
    """The environment of a tool the harness starts, as isolate() made it, with more."""
    return dict(os.environ, **more)


def run_folder():
    """The folder every case of this driver's process works in, made once in /tmp: short, so that
    the sockets made in it stay within the 108 bytes a socket's path may take, whatever TMPDIR
    is; and in the test run's own folder when scripts/dev runs it (BRIMTIDE_TEST_RUN names it),
    so that a later run finds what an interrupted one left behind."""
    global _run_folder
    if _run_folder is None:
        mark = os.environ.get("BRIMTIDE_TEST_RUN")
        parent = os.path.join("/tmp", f"brimtide-run-{mark}") if mark else "/tmp"
        os.makedirs(parent, mode=0o700, exist_ok=True)
        _run_folder = tempfile.mkdtemp(prefix="p" if mark else "brimtide-", dir=parent)
        # Everything else the harness puts aside goes there too.
        tempfile.tempdir = _run_folder
    return _run_folder


_run_folder = None


def end(process, grace=5, how=signal.SIGTERM):
    """Ends process if it still runs: asked with the signal how, and killed if it has not ended
    within grace seconds."""
    if process.poll() is None:
        process.send_signal(how)
        try:
            process.wait(grace)
        except subprocess.TimeoutExpired:
            print(f"{program_name(process)} did not end within {grace} s of {signal.Signals(how).name}: "
                  "killed")
            process.kill()
    process.wait()


def program_env(runtime=None, *, bus=NO_BUS, system_bus=NO_BUS, sound=NO_SOUND, display=None,
                compositor=None, **more):
    """The program's environment: the private session and system buses given (their addresses,
    or objects with one), the sound server given (a private server, whose clients' environment
    it gives, or an address), an X display or a Wayland compositor to show its windows on (else
    Qt's offscreen platform), XDG_RUNTIME_DIR a folder of its own (made if it is not there) and
    any other variables as `more`. Nothing of the machine's own desktop is used: its buses,
    sound server, sound theme and screen saver stay out."""
    env = tool_env(QT_QPA_PLATFORM="offscreen",
                   DBUS_SESSION_BUS_ADDRESS=getattr(bus, "address", bus),
                   DBUS_SYSTEM_BUS_ADDRESS=getattr(system_bus, "address", system_bus))
    if isinstance(sound, str):
        env["PULSE_SERVER"] = sound
    else:
        env.update(sound.client_env())
    if runtime:
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        env["XDG_RUNTIME_DIR"] = runtime
    if display:
        env.update(QT_QPA_PLATFORM="xcb", DISPLAY=display)
    if compositor:
        env.update(QT_QPA_PLATFORM="wayland", WAYLAND_DISPLAY=compositor.socket,
                   XDG_RUNTIME_DIR=compositor.runtime)
    env.update(more)
    return env


def parse_events(lines):
    """The program's timed lines: "what T" gives events[what] = [T, ...]; "what TEXT T" gives
    events[what] = [(TEXT, T), ...]. Lines that end in no time are not events."""
    events = {}
    for line in lines:
        parts = line.split()
        try:
            if len(parts) == 2:
                events.setdefault(parts[0], []).append(float(parts[1]))
            elif len(parts) == 3:
                events.setdefault(parts[0], []).append((parts[1], float(parts[2])))
        except ValueError:
            continue
    return events


def said(stderr):
    """The lines of standard error the program wrote itself: blank ones and the offscreen
    platform's notes left out."""
    return [line for line in stderr.splitlines() if line.strip() and OFFSCREEN_NOTE not in line]


class Program:
    """A process of the program, its standard output read as it comes, a line at a time: each
    line is kept in `lines` (stripped), handed to on_line, and waits for next_line(). Its
    standard error is kept as it comes too, each line handed to on_error, or, with log, written
    to that file (the sanitizer build reports there). With commands, its standard input takes
    the lines send() writes; with merge, its standard error comes with its standard output.

    A Program used as a context manager is killed on the way out if it still runs: a check that
    failed must not leave it behind."""

    def __init__(self, command, env, *, commands=False, log=None, merge=False, on_line=None,
                 on_error=None):
        self.command = command
        self.on_line, self.on_error = on_line, on_error
        self.lines, self.errors = [], []
        self.ended_at = None
        self.answers = queue.Queue()
        self.log = open(log, "w") if log else None
        if merge:
            errors = subprocess.STDOUT
        else:
            errors = self.log or subprocess.PIPE
        self.process = subprocess.Popen(dies_with_harness(command), env=env,
                                        stdin=subprocess.PIPE if commands else subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=errors, text=True)
        self.reaction_failure = None
        self.readers = [threading.Thread(target=self.read_output, daemon=True)]
        if errors is subprocess.PIPE:
            self.readers.append(threading.Thread(target=self.read_errors, daemon=True))
        for reader in self.readers:
            reader.start()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

    def read_output(self):
        for line in self.process.stdout:
            line = line.strip()
            self.lines.append(line)
            self.answers.put(line)
            self.react(self.on_line, line)
        self.answers.put(None)

    def read_errors(self):
        for line in self.process.stderr:
            self.errors.append(line)
            self.react(self.on_error, line)

    def react(self, reaction, line):
        """Runs a check's reaction to a line on the reader's thread. What it raises is kept for
        the check's own thread (raise_reaction_failure), and the reader drains on, so that the
        program is never held by a full pipe."""
        if reaction and self.reaction_failure is None:
            try:
                reaction(line)
            except BaseException as failure:  # re-raised on the check's thread
                self.reaction_failure = failure

    def raise_reaction_failure(self):
        if self.reaction_failure is not None:
            raise self.reaction_failure

    @property
    def stderr(self):
        """Standard error so far, or all of it once the program has ended and been waited for."""
        return "".join(self.errors)

    def said(self):
        """The lines of standard error the program wrote itself."""
        return said(self.stderr)

    def send(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()

    def next_line(self, timeout, what):
        """The program's next line of standard output, within timeout seconds; None once it has
        closed its output."""
        # A reader of its own, so that waiting for a line has a bound: a program whose window's
        # thread hangs fails the check, rather than hang it too.
        try:
            line = self.answers.get(timeout=timeout)
        except queue.Empty:
            self.raise_reaction_failure()
            raise Failure(f"the program did not answer {what!r} within {timeout} s") from None
        self.raise_reaction_failure()
        if line is None:
            self.answers.put(None)
        return line

    def do(self, command, answer, timeout=30):
        """Writes command; the program's next line must be answer."""
        self.send(command)
        line = self.next_line(timeout, command)
        check(line == answer, f"the program answered {command!r} with {line!r}")

    def wait_for(self, what, timeout=20):
        """The time on the program's first line called what, once it has come."""
        deadline = time.monotonic() + timeout
        while not any(line.split()[0] == what for line in list(self.lines) if line):
            check(self.process.poll() is None, f"the program ended before {what!r}")
            check(time.monotonic() < deadline, f"no {what!r} from the program in {timeout} s")
            time.sleep(0.01)
        return parse_events(self.lines)[what][0]

    def ends_within(self, seconds):
        """Whether the process ends within seconds. Its end is seen as it happens, through a
        pidfd, and the monotonic time then kept as `ended_at`; once it has ended, all it wrote
        has been read."""
        if self.process.poll() is None:
            pidfd = os.pidfd_open(self.process.pid)
            try:
                ending = select.poll()
                ending.register(pidfd, select.POLLIN)
                if not ending.poll(max(0, round(seconds * 1000))):
                    return False
                self.ended_at = time.monotonic()
            finally:
                os.close(pidfd)
        elif self.ended_at is None:
            self.ended_at = time.monotonic()
        self.process.wait()
        self.join_readers()
        return True

    def ended_within(self, seconds):
        """The exit status if the process ends within seconds, else None (it runs on)."""
        return self.process.returncode if self.ends_within(seconds) else None

    def join_readers(self):
        # Bounded, should a process the program started hold its output open: well within the
        # test's own time limit, so that the check, not CTest, says what went wrong.
        for reader in self.readers:
            reader.join(5)
        self.raise_reaction_failure()

    def finish(self, timeout):
        """Waits for the program to end, which it must within timeout seconds and with status 0;
        returns its events and the lines of standard error it wrote itself."""
        status = self.ended_within(timeout)
        if status is None:
            self.stop()
            raise Failure("the program did not end")
        check(status == 0, f"the program ended with status {status}:\n{self.stderr}")
        return parse_events(self.lines), self.said()

    def exit_clicked(self, timeout=30):
        """Writes "exit" to a scenario in its --commands mode, which clicks EXIT and says when
        on the monotonic clock; returns how long after the click the program had ended, with
        status 0."""
        self.send("exit")
        clicked = self.next_line(timeout, "exit")
        clicked = clicked.split() if clicked else []
        check(len(clicked) == 2 and clicked[0] == "EXIT",
              f"the program answered 'exit' with {clicked}")
        done = self.ends_within(10)
        check(done, "the program did not end within 10 s of EXIT")
        ended = self.ended_at - float(clicked[1])
        status = self.process.returncode
        check(status == 0, f"the program ended with status {status}:\n{self.stderr}")
        return ended

    def stop(self, terminate=False):
        """Ends the program if it still runs: killed, or with terminate asked to end (SIGTERM)
        and killed if it has not within 5 s."""
        end(self.process, how=signal.SIGTERM if terminate else signal.SIGKILL)
        self.join_readers()
        if self.log:
            self.log.close()
