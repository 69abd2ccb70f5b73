# Sourced by scripts/dev: the Windows build. Qt for Windows is cross-built with mingw-w64 from
# Debian's own qt6-base source package, of the very version the machine's Qt has (the cross build
# runs that Qt's tools), and kept in a cache keyed by that version and the configure flags below.
# A Qt made with the same version and flags is taken from a cache folder instead when there is one
# (BRIMTIDE_QT_CACHE_DIR, ../shared/cache beside the checkout by default, as CI has it).

# The cross compiler with POSIX threads (Qt needs std::thread and std::mutex), the source package's
# tools, Qt's own tools on the machine, and wine to run the tests; makensis for the installer.
WINDOWS_BUILD_PACKAGES=(g++-mingw-w64-x86-64-posix mingw-w64-tools cmake ninja-build dpkg-dev
    ccache xz-utils qt6-base-dev qt6-base-dev-tools icoutils nsis)
# wine64 is the tests' emulator, fonts-wine its fonts; the recorded game needs an X server with a
# window manager, a mouse, PulseAudio with its tools and the harness's Python packages.
WINDOWS_TEST_PACKAGES=(wine wine64 fonts-wine xvfb xauth x11-utils xdotool openbox pulseaudio
    pulseaudio-utils python3-numpy python3-xlib)

# Qt's configure flags, the cache's key with the version. Only what a Widgets program needs:
# Core, Gui, Widgets, Test and the Windows platform plugin with its style.
#  -no-feature-tabletevent: Debian's source drops the tablet library the plugin's tablet support
#   includes.
#  -no-feature-direct2d needs -no-feature-directwrite3: without either, Qt 6.4.2 leaves the
#   DirectWrite font database out of Gui while the plugin still calls it, and the link fails. The
#   GDI font database stays.
#  -no-pkg-config: the host's .pc files are not the target's. The third-party libraries Debian
#   has no mingw builds of are Qt's own copies.
QT_WINDOWS_FLAGS=(-release -xplatform win32-g++ -qt-host-path /usr
    -no-feature-tabletevent -no-feature-direct2d -no-feature-directwrite3 -no-pkg-config
    -qt-zlib -qt-pcre -qt-libpng -qt-harfbuzz -qt-doubleconversion
    -no-opengl -no-dbus -no-feature-vulkan -no-feature-sql -no-feature-network
    -no-feature-concurrent -no-feature-xml -no-feature-printsupport -no-freetype -no-libjpeg
    -no-gif -nomake examples -nomake tests)
# Debian keeps the host Qt's CMake files here, not under /usr/lib/cmake.
QT_HOST_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
WINDOWS_TOOLCHAIN=cmake/mingw-w64-x86_64.cmake

# Where the Qt builds are kept, one folder per key.
QT_WINDOWS_HOME=${BRIMTIDE_QT_HOME:-${XDG_CACHE_HOME:-$HOME/.cache}/brimtide}
QT_WINDOWS_CACHE_DIR=${BRIMTIDE_QT_CACHE_DIR:-$PWD/../shared/cache}

qt_windows_version() {
    dpkg-query -W -f='${source:Version}' qt6-base-dev
}

qt_windows_key() {
    echo "$(qt_windows_version)-$(printf '%s\n' "${QT_WINDOWS_FLAGS[@]}" | sha256sum | cut -c1-12)"
}

qt_windows_prefix() {
    echo "$QT_WINDOWS_HOME/qt6-win64-mingw-$(qt_windows_key)"
}

# The state a Qt install gives a feature: 1, -1, or nothing when it has no such feature.
qt_feature() { # PREFIX FEATURE
    cat "$1"/include/Qt*/qt*-config.h "$1"/include/Qt*/*/Qt*/private/qt*-config_p.h \
        "$1"/include/QtCore/qconfig.h "$1"/include/QtCore/*/QtCore/private/qconfig_p.h 2>/dev/null \
        | awk -v name="QT_FEATURE_$2" '$1 == "#define" && $2 == name { print $3; exit }'
}

# Whether the Qt installed at PREFIX was made from the version and the flags above: its version,
# its target, the state of each feature a flag decides, and its modules and plugins. Says why not.
qt_windows_matches() { # PREFIX
    local prefix=$1 upstream flag name state wanted
    upstream=$(qt_windows_version)
    upstream=${upstream%%+*}
    upstream=${upstream%%-*}
    grep -qx "QT_VERSION = $upstream" "$prefix/mkspecs/qconfig.pri" 2>/dev/null \
        || { echo "it is not Qt $upstream"; return 1; }
    grep -qx 'TargetSpec=win32-g++' "$prefix/bin/target_qt.conf" 2>/dev/null \
        || { echo "it is not built for win32-g++"; return 1; }
    for flag in "${QT_WINDOWS_FLAGS[@]}"; do
        wanted=-1
        case $flag in
        -qt-host-path) continue ;; # the host Qt: its tools are found through QT_HOST_PATH
        -no-feature-*) name=${flag#-no-feature-} ;;
        -no-libjpeg) name=jpeg ;;
        -no-*) name=${flag#-no-} ;;
        -qt-pcre) name=system-pcre2 ;;
        -qt-libpng) name=system-png ;;
        -qt-*) name=system-${flag#-qt-} ;;
        -release)
            grep -q '^QT_CONFIG +=.* release' "$prefix/mkspecs/qconfig.pri" \
                || { echo "it is not a release build"; return 1; }
            continue ;;
        *) continue ;; # the target, the host Qt and what is made: checked above, or not installed
        esac
        state=$(qt_feature "$prefix" "${name//-/_}")
        [ "$state" = "$wanted" ] || { echo "its feature $name is '${state:-absent}', not $wanted ($flag)"; return 1; }
    done
    for name in Qt6Core Qt6Gui Qt6Widgets Qt6Test; do
        [ -f "$prefix/bin/$name.dll" ] || { echo "it has no $name.dll"; return 1; }
    done
    [ -f "$prefix/plugins/platforms/qwindows.dll" ] || { echo "it has no Windows platform plugin"; return 1; }
    [ -f "$prefix/plugins/styles/qwindowsvistastyle.dll" ] || { echo "it has no Windows style"; return 1; }
}

# Unpacks a cached Qt of the machine's version into PREFIX when it is whole (its checksum, which
# must be beside it, and tar's own word) and matches; says why it is not taken otherwise.
qt_windows_from_cache() { # PREFIX
    local prefix=$1 archive unpacked why
    archive="$QT_WINDOWS_CACHE_DIR/qt6-win64-mingw-$(qt_windows_version).tar.xz"
    if [ ! -f "$archive" ]; then
        echo "No cached Qt for Windows at $archive"
        return 1
    fi
    if [ ! -f "$archive.sha256" ]; then
        echo "The cached Qt $archive has no checksum beside it ($archive.sha256): not taken"
        return 1
    fi
    if ! (cd "$(dirname "$archive")" && sha256sum --quiet --strict -c "$(basename "$archive").sha256"); then
        echo "The cached Qt $archive does not match its checksum: not taken"
        return 1
    fi
    mkdir -p "$QT_WINDOWS_HOME"
    unpacked=$(mktemp -d "$QT_WINDOWS_HOME/unpacking.XXXXXX")
    if ! tar -xJf "$archive" -C "$unpacked"; then
        echo "The cached Qt $archive could not be unpacked whole: not taken"
        rm -rf "$unpacked"
        return 1
    fi
    if ! why=$(qt_windows_matches "$unpacked"/qt6-win64-mingw*); then
        echo "The cached Qt $archive was made otherwise ($why): not taken"
        rm -rf "$unpacked"
        return 1
    fi
    rm -rf "$prefix"
    mv "$unpacked"/qt6-win64-mingw* "$prefix"
    rm -rf "$unpacked"
    echo "Qt for Windows taken from $archive"
}

# A package manager configuration of its own in FOLDER, for apt-get source: the machine's Debian
# entries, each as a deb-src twin, from either form of source list (one-line sources.list files
# and deb822 .sources files), with lists and caches of its own. It needs no root and leaves
# /etc/apt as it is. Sets APT_SOURCE_OPTIONS.
private_deb_src() { # FOLDER
    local folder=$1 list
    rm -rf "$folder"
    mkdir -p "$folder/sources.list.d" "$folder/lists/partial" "$folder/cache/archives/partial"
    : >"$folder/sources.list"
    for list in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$list" ] || continue
        sed -n 's/^[[:space:]]*deb\([[:space:]]\)/deb-src\1/p' "$list" >>"$folder/sources.list"
    done
    for list in /etc/apt/sources.list.d/*.sources; do
        # The twin an older version of this script wrote there is one of these already.
        [ -f "$list" ] && [ "$(basename "$list")" != brimtide-deb-src.sources ] || continue
        sed 's/^Types:.*$/Types: deb-src/' "$list" >"$folder/sources.list.d/$(basename "$list")"
    done
    APT_SOURCE_OPTIONS=(-o Dir::Etc::SourceList="$folder/sources.list"
        -o Dir::Etc::SourceParts="$folder/sources.list.d"
        -o Dir::State::Lists="$folder/lists" -o Dir::Cache="$folder/cache"
        -o APT::Sandbox::User="$(id -un)")
}

# Builds Qt from Debian's source package into PREFIX: about 1,400 CPU seconds (12 minutes on two
# free cores), less when ccache kept it from an earlier build in the same place.
qt_windows_from_source() { # PREFIX
    local prefix=$1 version work
    version=$(qt_windows_version)
    work="$QT_WINDOWS_HOME/build-$(qt_windows_key)"
    rm -rf "$work"
    mkdir -p "$work/source" "$work/build"
    # Source packages need deb-src twins of the machine's own Debian entries.
    private_deb_src "$work/apt"
    apt-get "${APT_SOURCE_OPTIONS[@]}" update -qq || return 1
    (cd "$work/source" && apt-get "${APT_SOURCE_OPTIONS[@]}" source -qq "qt6-base=$version" >/dev/null) \
        || return 1
    echo "Building Qt $version for Windows from Debian's source in $work (12 minutes on two cores)"
    rm -rf "$prefix"
    mkdir -p "$prefix"
    # The toolchain goes with the install, where its own qt.toolchain.cmake names it.
    cp "$WINDOWS_TOOLCHAIN" "$prefix/"
    export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
    (cd "$work/build" \
        && nice "$work"/source/qt6-base-*/configure -prefix "$prefix" "${QT_WINDOWS_FLAGS[@]}" -- \
            -DQT_HOST_PATH_CMAKE_DIR="$QT_HOST_CMAKE_DIR" \
            -DCMAKE_TOOLCHAIN_FILE="$prefix/$(basename "$WINDOWS_TOOLCHAIN")" \
            -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache \
        && nice cmake --build . --parallel \
        && cmake --install .) || return 1
    # The MinGW runtime the program and Qt need beside them.
    local dll
    for dll in libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll; do
        cp "$(x86_64-w64-mingw32-g++-posix -print-file-name="$dll")" "$prefix/bin/"
    done
    rm -rf "$work"
}

# The prefix of a Qt for Windows of the project's key, made if there is none; says where it is.
# One run at a time looks at it and makes it (other work trees share it): the others wait.
ensure_qt_windows() {
    local prefix key why lock status=0
    prefix=$(qt_windows_prefix)
    key=$(qt_windows_key)
    mkdir -p "$QT_WINDOWS_HOME"
    exec {lock}>"$prefix.lock"
    if ! flock -n "$lock"; then
        echo "Waiting for another run making Qt for Windows in $prefix"
        flock "$lock"
    fi
    if [ "$(cat "$prefix/brimtide-qt-key" 2>/dev/null)" != "$key" ]; then
        rm -f "$prefix/brimtide-qt-key"
        if ! { qt_windows_from_cache "$prefix" || qt_windows_from_source "$prefix"; }; then
            status=1
        elif ! why=$(qt_windows_matches "$prefix"); then
            echo "The Qt for Windows in $prefix is not what its flags make: $why"
            status=1
        else
            echo "$key" >"$prefix/brimtide-qt-key"
        fi
    fi
    exec {lock}>&-
    [ "$status" -eq 0 ] || return 1
    echo "Qt for Windows: $prefix"
    QT_WINDOWS_PREFIX=$prefix
}
