# Sourced by scripts/dev and the package check: the Debian packages the project needs, and a wait
# for Debian's package manager to be free.

# The build compiles the tests too, and with them the C library locales they read (locales) and
# the watch of the X server's bell (libxcb-xkb-dev).
BUILD_PACKAGES=(g++ cmake ninja-build pkg-config qt6-base-dev libcanberra-dev libdbus-1-dev libxcb1-dev libxcb-xkb-dev libfontconfig-dev locales)
# The formatter and the static checker the test command holds the C++ files to.
CHECK_PACKAGES=(clang-format clang-tidy)
RUN_PACKAGES=(libcanberra-pulse sound-theme-freedesktop)
# What a recorded sound case needs besides the program: PulseAudio, and PipeWire with its session
# manager and PulseAudio-compatible server, on a private bus, with a recorder and numpy.
SOUND_SERVER_PACKAGES=(pulseaudio pulseaudio-utils pipewire pipewire-pulse wireplumber
    python3-numpy dbus)
# The fonts the window tests ask for and measure (`scripts/dev quick` runs them too).
FONT_PACKAGES=(fonts-dejavu-core fonts-cantarell)
# The fonts; the sound servers above; private D-Bus buses with mock desktop services; the package
# tools (CPack's dependency scan needs file) and validators for the desktop metadata; an X server and
# a mouse for trying the installed package, and the window managers of the common X11 desktops
# to see the windows as each desktop does (mutter composites with OpenGL: Mesa's software
# driver; KWin draws no frame without a decoration: Plasma's own); a headless Wayland
# compositor with Qt's Wayland platform, and the accessibility bus with its Python client to
# play a game there as a screen reader does.
WINDOW_MANAGER_PACKAGES=(openbox xfwm4 metacity mutter kwin-x11 kwin-style-breeze libgl1-mesa-dri)
TEST_PACKAGES=("${FONT_PACKAGES[@]}"
    "${SOUND_SERVER_PACKAGES[@]}" python3-dbusmock python3-xlib
    dpkg-dev file desktop-file-utils appstream debootstrap
    xvfb xauth x11-utils xdotool "${WINDOW_MANAGER_PACKAGES[@]}"
    weston qt6-wayland at-spi2-core python3-pyatspi)

# On a desktop just started, the automatic updates often hold the package manager's locks for
# minutes.

# The process holding one of the package manager's locks: "PID (NAME)", or nothing.
package_lock_holder() {
    local lock inode pid
    for lock in /var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock \
        /var/cache/apt/archives/lock; do
        [ -e "$lock" ] || continue
        inode=$(stat -c %i "$lock")
        # /proc/locks: "N: POSIX ADVISORY WRITE PID MAJOR:MINOR:INODE START END"
        pid=$(awk -v inode="$inode" '{ n = split($6, id, ":"); if (id[n] == inode && $5 > 0) { print $5; exit } }' /proc/locks)
        if [ -n "$pid" ]; then
            echo "$pid ($(cat "/proc/$pid/comm" 2>/dev/null || echo gone)) on $lock"
            return 0
        fi
    done
}

# Waits up to PACKAGE_LOCK_WAIT seconds (15 minutes) for the locks, saying who holds them.
wait_for_package_lock() {
    local limit=${PACKAGE_LOCK_WAIT:-900} waited=0 holder said=""
    while holder=$(package_lock_holder) && [ -n "$holder" ]; do
        if [ "$waited" -ge "$limit" ]; then
            echo "The package manager is still busy after $((limit / 60)) minutes: held by process $holder" >&2
            return 1
        fi
        if [ "$holder" != "$said" ]; then
            echo "Waiting for the package manager, held by process $holder (at most $((limit / 60)) minutes)..." >&2
            said=$holder
        fi
        sleep 5
        waited=$((waited + 5))
    done
}

# For apt-get once the package manager is free: apt itself waits out a lock taken meanwhile.
APT_LOCK_OPTIONS=(-o DPkg::Lock::Timeout="${PACKAGE_LOCK_WAIT:-900}")

apt_get() {
    wait_for_package_lock || return 1
    apt-get "${APT_LOCK_OPTIONS[@]}" "$@"
}
