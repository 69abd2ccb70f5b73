#!/usr/bin/env bash
# Builds the Debian package and checks it as a user would meet it: its contents and metadata,
# that its dependencies can be met from the archive, and that the program it installs starts and
# ends with status 0 on "EXIT". Run from the build folder: check_package.sh SOURCE_DIR
# Exits with 77 when it could not install the package for lack of root, having passed the rest.
set -euo pipefail
source_dir=$1
. "$source_dir/scripts/lib/packages.sh"
# app_id: the names of the desktop entry, the metadata and the icon.
. ./identity.sh
work=$(mktemp -d)
# Whether this machine's brimtide may now be ours: set before the install is tried, so that an
# install that fails half-way is undone too.
installed=no
# A copy of the program a developer installed before is put back as it was, from a package made
# of it (dpkg-repack) before ours replaced it. It is kept in the build folder, not in $work, so
# that it outlives a run that was killed or could not put it back.
kept=""
selection=""
# The machine's note of an install of ours that is not undone yet, for the machine as a whole, as
# the installed package is: it names the copy to put back, or nothing when there was none. A
# check that was killed before it undid its install leaves it, and the next check, from whatever
# build folder, knows the installed brimtide for its own, not a developer's.
marker=/var/lib/brimtide-package-check/installed
cleanup() {
    local status=$?
    set +e
    if [ "$installed" = yes ]; then
        if [ -n "$kept" ]; then
            if dpkg -i "$kept" >/dev/null; then
                # With what dpkg was told to do with it (a hold), which the install changed.
                dpkg --set-selections <<<"$selection"
                rm -f "$kept" "$marker"
                rmdir "$(dirname "$kept")" 2>/dev/null
            else
                echo "FAIL: could not put this machine's brimtide back; its package is kept in $kept"
                status=1
            fi
        elif dpkg -r brimtide >/dev/null; then
            rm -f "$marker"
        fi
    fi
    if mountpoint -q "$work/minimal/proc" 2>/dev/null; then
        # Whatever a check started in the minimal root ends with it.
        local root minimal
        minimal=$(realpath "$work/minimal")
        for root in /proc/[0-9]*/root; do
            [ "$(readlink "$root" 2>/dev/null)" = "$minimal" ] && kill -9 "$(basename "$(dirname "$root")")" 2>/dev/null
        done
        sleep 0.5
        umount "$work/minimal/proc" || umount -l "$work/minimal/proc"
    fi
    rm -rf "$work"
    exit "$status"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }
# Runs a command with its output kept aside, shown only if it fails.
log=$work/commands.log
quietly() { "$@" >>"$log" 2>&1 || { cat "$log"; fail "$* failed"; }; }

quietly cpack -G DEB
deb=$(ls -t brimtide_*.deb | head -n 1)
echo "package: $deb"

# Contents and metadata.
dpkg-deb -c "$deb" | awk '{print $6}' > "$work/contents"
for path in ./usr/bin/brimtide ./usr/share/applications/$app_id.desktop \
    ./usr/share/metainfo/$app_id.metainfo.xml \
    ./usr/share/icons/hicolor/scalable/apps/$app_id.svg \
    ./usr/share/icons/hicolor/48x48/apps/$app_id.png \
    ./usr/share/icons/hicolor/256x256/apps/$app_id.png; do
    grep -qx "$path" "$work/contents" || fail "the package lacks $path"
done
depends=$(dpkg-deb -f "$deb" Depends)
echo "depends: $depends"
for needed in libqt6widgets6 libqt6dbus6 libcanberra0 libcanberra-pulse sound-theme-freedesktop; do
    grep -q "$needed" <<<"$depends" || fail "the package does not depend on $needed"
done
# The product's file and product version is fixed: 1.01.0004.
[ "$(dpkg-deb -f "$deb" Version)" = "1.01.0004" ] || fail "wrong package version"
dpkg-deb -x "$deb" "$work/root"
entry=$work/root/usr/share/applications/$app_id.desktop
desktop-file-validate "$entry"
appstreamcli validate --no-net "$work/root/usr/share/metainfo/$app_id.metainfo.xml" >/dev/null
# The desktop shows the product's name and the version the program carries.
grep -qx "Name=Brimtide Release 1.13" "$entry" || fail "the desktop entry does not name the product"
grep -qx "X-Brimtide-Version=1.01.0004" "$entry" || fail "the desktop entry has the wrong version"

# Everything it depends on can be installed from the archive.
apt-get install --simulate --no-install-recommends "./$deb" >/dev/null || fail "its dependencies cannot be met"

# Starts and ends on "EXIT": click the button in a real X window, as a user would. The X server
# must not reset between the clicking script's clients, or the next one is turned away.
exit_by_click() {
    local program=$1
    xvfb-run -a -s "-noreset -screen 0 800x600x24" "$source_dir/tests/package/click_exit.sh" "$program" \
        "$PWD/windows.sh"
}
offscreen_start() {
    local program=$1
    QT_QPA_PLATFORM=offscreen "$program" 2>/dev/null &
    local pid=$!
    sleep 2
    kill -0 "$pid" 2>/dev/null || fail "$program did not stay up"
    kill "$pid"
    wait "$pid" 2>/dev/null || true
}

offscreen_start "$work/root/usr/bin/brimtide"
exit_by_click "$work/root/usr/bin/brimtide"

[ "$(id -u)" -eq 0 ] || { echo "package checks passed; installing needs root: skipped"; exit 77; }

# Installed for real (CI runs as root), then removed again, or the copy that was there put back.
# A copy dpkg holds ("hold ok installed") is installed all the same: the status field says so.
# One that dpkg left half-way is left alone. A package kept by an earlier run that never put it
# back (killed on its way) is this machine's own copy, and the one to put back.
# One check at a time on a machine: another's install would look like a developer's copy.
exec 9>/run/lock/brimtide-package-check.lock
flock -w 1200 9 || fail "another check of the package held the machine for 20 minutes"
state=$(dpkg-query -W -f='${db:Status-Status}' brimtide 2>/dev/null || true)
if [ -f "$marker" ]; then
    kept=$(cat "$marker")
    if [ -z "$kept" ] && [ "$state" = installed ]; then
        echo "the brimtide installed is what a check that was cut short installed: removed"
        quietly dpkg -r brimtide
        state=$(dpkg-query -W -f='${db:Status-Status}' brimtide 2>/dev/null || true)
    fi
    rm -f "$marker"
fi
case $state in
"" | not-installed | config-files) ;;
installed)
    mkdir -p kept-brimtide
    if [ -z "$kept" ] || [ ! -f "$kept" ]; then
        kept=$(ls -t kept-brimtide/brimtide_*.deb 2>/dev/null | tail -n 1 || true)
    fi
    if [ -z "$kept" ]; then
        (cd kept-brimtide && quietly dpkg-repack brimtide)
        kept=$(ls kept-brimtide/brimtide_*.deb)
    fi
    kept=$(realpath "$kept")
    selection=$(dpkg --get-selections brimtide)
    echo "this machine's brimtide $(dpkg-deb -f "$kept" Version) is put back afterwards," \
        "from $kept"
    ;;
*) fail "this machine's brimtide is $state: left alone, and ours not installed" ;;
esac
mkdir -p "$(dirname "$marker")"
printf '%s' "$kept" >"$marker"
installed=yes
DEBIAN_FRONTEND=noninteractive quietly apt_get install -y -qq --no-install-recommends \
    --allow-change-held-packages "./$deb"
offscreen_start /usr/bin/brimtide
exit_by_click /usr/bin/brimtide
echo "installed on this machine, started and ended on EXIT"

# And on a machine with nothing but what the package brings: a minimal Debian root from the
# archive this machine uses, where apt installs the package with its dependencies alone.
codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
archive=$(apt-get indextargets --format '$(REPO_URI) $(RELEASE)' | awk -v r="$codename" '$2 == r {print $1; exit}')
[ -n "$archive" ] || fail "no archive for $codename to build a minimal root from"
minimal=$work/minimal
quietly debootstrap --variant=minbase "$codename" "$minimal" "$archive"
cp /etc/resolv.conf "$minimal/etc/resolv.conf"
cp "$deb" "$source_dir/tests/package/click_exit.sh" windows.sh "$minimal/tmp/"
mount -t proc proc "$minimal/proc"
in_minimal() {
    chroot "$minimal" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive \
        BRIMTIDE_TEST_RUN="${BRIMTIDE_TEST_RUN:-}" "$@"
}
quietly in_minimal apt-get update -qq
quietly in_minimal apt-get install -y -qq --no-install-recommends "/tmp/$deb"
in_minimal sh -c 'XDG_RUNTIME_DIR=$(mktemp -d) QT_QPA_PLATFORM=offscreen timeout 3 brimtide 2>/dev/null; [ $? -eq 124 ]' \
    || fail "the program did not stay up on a minimal machine"
# Then an X server and a mouse, to click "EXIT" there too.
quietly in_minimal apt-get install -y -qq --no-install-recommends xvfb xauth x11-utils xdotool
in_minimal xvfb-run -a -s "-noreset -screen 0 800x600x24" /tmp/click_exit.sh /usr/bin/brimtide \
    /tmp/windows.sh || fail "the program did not end on EXIT on a minimal machine"
echo "installed with its dependencies alone on a minimal $codename, started and ended on EXIT"

# A container has no systemd or logind running, and nor has this root: the recorded sound cases'
# private PipeWire must come up there too. Its pattern case, with what the set-up installs for it.
quietly in_minimal apt-get install -y -qq --no-install-recommends "${SOUND_SERVER_PACKAGES[@]}"
mkdir -p "$minimal/tmp/sound"
cp -r "$source_dir/tests/sound/soundcheck.py" "$source_dir/tests/harness" tests/python/. \
    tests/sound/sound_probe tests/sound/sound_reference tests/machine_watch \
    "$minimal/tmp/sound/"
in_minimal env PYTHONPATH=/tmp/sound BRIMTIDE_MACHINE_WATCH=/tmp/sound/machine_watch \
    python3 /tmp/sound/soundcheck.py five --server pipewire \
    --probe /tmp/sound/sound_probe --reference /tmp/sound/sound_reference \
    || fail "the PipeWire pattern case did not pass on a minimal machine"
echo "the PipeWire pattern case passed on a minimal $codename with no systemd running"
echo "package checks passed"
