#!/usr/bin/env bash
# Builds the Debian package and checks it as a user would meet it: its contents and metadata,
# that its dependencies can be met from the archive, and that the program it installs starts and
# ends with status 0 on "EXIT". Run from the build folder: check_package.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

cpack -G DEB >/dev/null
deb=$(ls -t brimtide_*.deb | head -n 1)
echo "package: $deb"

# Contents and metadata.
dpkg-deb -c "$deb" | awk '{print $6}' > "$work/contents"
for path in ./usr/bin/brimtide ./usr/share/applications/org.example.Brimtide.desktop \
    ./usr/share/metainfo/org.example.Brimtide.metainfo.xml \
    ./usr/share/icons/hicolor/scalable/apps/org.example.Brimtide.svg \
    ./usr/share/icons/hicolor/48x48/apps/org.example.Brimtide.png \
    ./usr/share/icons/hicolor/256x256/apps/org.example.Brimtide.png; do
    grep -qx "$path" "$work/contents" || fail "the package lacks $path"
done
depends=$(dpkg-deb -f "$deb" Depends)
echo "depends: $depends"
for needed in libqt6widgets6 libqt6dbus6 libcanberra0 libcanberra-pulse sound-theme-freedesktop; do
    grep -q "$needed" <<<"$depends" || fail "the package does not depend on $needed"
done
[ "$(dpkg-deb -f "$deb" Version)" = "1.01.0004" ] || fail "wrong package version"
dpkg-deb -x "$deb" "$work/root"
desktop-file-validate "$work/root/usr/share/applications/org.example.Brimtide.desktop"
appstreamcli validate --no-net "$work/root/usr/share/metainfo/org.example.Brimtide.metainfo.xml" >/dev/null

# Everything it depends on can be installed from the archive.
apt-get install --simulate --no-install-recommends "./$deb" >/dev/null || fail "its dependencies cannot be met"

# Starts and ends on "EXIT": click the button in a real X window, as a user would.
exit_by_click() {
    local program=$1
    xvfb-run -a -s "-screen 0 800x600x24" "$source_dir/tests/package/click_exit.sh" "$program"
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

# Installed for real where we may (CI runs as root), then removed again.
if [ "$(id -u)" -eq 0 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "./$deb" >/dev/null
    trap 'dpkg -r brimtide >/dev/null; rm -rf "$work"' EXIT
    offscreen_start /usr/bin/brimtide
    exit_by_click /usr/bin/brimtide
    echo "installed with dpkg, started and ended on EXIT"
fi
echo "package checks passed"
