"""The test harness of the program's process-level tests: the private desktop each case runs
in (sandbox, mocks), the program run as a process in it (process), what a screen reader sees of
it (atspi), its sound as recorded (audio, recorded), what a check says (checks), the machine's
own stalls (machine), how a script's cases are named and run (cases), and its windows as the
build describes them (windows)."""
