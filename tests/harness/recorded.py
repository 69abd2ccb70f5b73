"""A program run against a private sound server on a private session bus, and recorded: the
sound cases' set-up, which the benchmarks share."""

import contextlib
import os
import time

from harness.audio import Recording
from harness.checks import check, sleep_until
from harness.process import Program, program_env
from harness.sandbox import SessionBus, SoundServer


# The kinds of sound server the recorded cases run against (sandbox.SoundServer), each with the
# part of its tests' names: PulseAudio's is the case's name alone, sound_pipewire_CASE is
# PipeWire's. As a case's variants (cases.Cases.add): PulseAudio's alone, or every kind's.
SERVERS = {"pulseaudio": "", "pipewire": "pipewire"}
PULSEAUDIO = {"": ["--server", "pulseaudio"]}
EVERY_SERVER = {part: ["--server", kind] for kind, part in SERVERS.items()}


def add_server_argument(parser):
    """The driver's --server, which the variants above give."""
    parser.add_argument("--server", choices=list(SERVERS), default="pulseaudio")


def private_env(server, bus, folder, **more):
    """The program's environment in a sound case: the private server and bus, and a runtime
    folder and a data folder (XDG_DATA_HOME, where a case's sound theme goes) of the case's
    own; `more` as program_env takes it."""
    return program_env(os.path.join(folder, "program-runtime"), bus=bus, sound=server,
                       XDG_DATA_HOME=os.path.join(folder, "data"), **more)


def check_server(server):
    """The cases run against the server they name: PipeWire must really be PipeWire."""
    name = server.name()
    if server.kind == "pipewire":
        check("PipeWire" in name, f"the server is {name!r}, not PipeWire")
    else:
        check("PipeWire" not in name, f"the server is {name!r}, not PulseAudio")


def recorded(args, folder, command, timeout=30, tail=0.6, services=(), extra_env=None,
             inspect=None, said=None):
    """Runs command against a server of the kind args.server names while recording, then the
    reference sounds (args.reference); returns the command's events, the spans of its sounds in
    monotonic seconds, the samples, and the server's own delay. Each of services, called with
    the private bus, gives a mock desktop service to run meanwhile; extra_env is added to the
    program's environment (as program_env takes it); inspect(server) looks at the server once
    the command has ended; said, a list, gets the lines of the command's standard error."""
    with SessionBus(folder) as bus, SoundServer(folder, args.server, bus) as server:
        check_server(server)
        with contextlib.ExitStack() as mocks:
            for service in services:
                mocks.enter_context(service(bus))
            with Recording(server, os.path.join(folder, "recording.raw")) as recording:
                env = private_env(server, bus, folder, **(extra_env or {}))
                with Program(command, env) as program:
                    events, stderr = program.finish(timeout)
                if said is not None:
                    said.extend(stderr)
                if inspect:
                    inspect(server)
                recording.play_reference(args.reference, quiet=tail)
        delay, found, samples = recording.heard()
    return events, found, samples, delay


def restart_during(program, server, folder, marker, stop_at, start_at, timeout, reference):
    """Stops the server stop_at seconds after the program's first line called marker, starts a
    new one on the same socket at start_at, and records that one until the program ends, then
    the reference sounds. Returns the marker's time, when the new server answered, the program's
    events and standard error, the onsets recorded, and the new server's own delay."""
    at = program.wait_for(marker)
    sleep_until(at + stop_at)
    server.stop()
    sleep_until(at + start_at)
    server.start()
    returned = time.monotonic()
    with Recording(server, os.path.join(folder, "recording.raw")) as recording:
        events, stderr = program.finish(timeout=timeout)
        recording.play_reference(reference)
    delay, found, _ = recording.heard()
    return at, returned, events, stderr, [s for s, _ in found], delay
