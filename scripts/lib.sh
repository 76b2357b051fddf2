# Shared by the run and test scripts: packages, builds, and a private headless Wine.
# shellcheck shell=bash

QV_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

qv_log() { printf '== %s\n' "$*" >&2; }

# Installs the Debian packages that are missing (needs root on a fresh machine).
qv_need_packages() {
    local missing=() p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    qv_log "installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq "${missing[@]}" >/dev/null
}

QV_BUILD_PACKAGES=(cmake ninja-build g++ googletest g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64)
QV_WINE_PACKAGES=(wine wine64 fonts-wine xvfb)

# The stripped Release exe must stay under 300 KiB: qv_check_size EXE prints its size, and
# fails when it is over.
QV_SIZE_LIMIT=307200
qv_check_size() {
    local size
    size=$(stat -c %s "$1")
    qv_log "$(basename "$1"): $size bytes (limit $QV_SIZE_LIMIT)"
    [ "$size" -lt "$QV_SIZE_LIMIT" ] || { qv_log "the exe is over its size limit"; return 1; }
}

# The version in CMakeLists.txt's project() line.
qv_version() {
    sed -n 's/^project(Quorvane VERSION \([0-9.]*\).*/\1/p' "$QV_ROOT/CMakeLists.txt"
}

# Configures (once) and builds one tree: qv_build DIR [cmake options...]
qv_build() {
    local dir=$1
    shift
    if [ ! -f "$dir/build.ninja" ]; then
        cmake -S "$QV_ROOT" -B "$dir" -G Ninja "$@" >/dev/null
    fi
    cmake --build "$dir" -- -k 0
}

qv_build_windows() {
    qv_build "$1" -DCMAKE_TOOLCHAIN_FILE="$QV_ROOT/cmake/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release "${@:2}"
}

# A Wine prefix of our own inside the build tree, and the variables that make Wine quiet:
# qv_wine_env DIR [DPI]. With a DPI other than 96 the prefix is one of its own, whose screen has
# that many dots per inch.
qv_wine_env() {
    local dpi=${2:-96}
    export WINEPREFIX="$1/wineprefix" WINEARCH=win64 WINEDEBUG=-all
    [ "$dpi" = 96 ] || WINEPREFIX="$1/wineprefix-$dpi"
    export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
    if [ ! -f "$WINEPREFIX/.qv-ready" ]; then
        qv_log "preparing a Wine prefix in $WINEPREFIX"
        rm -rf "$WINEPREFIX"
        wineboot -i >/dev/null 2>&1
        wineserver -w
        # Without a window manager Wine waits 2 s on every hide unless it manages windows itself.
        wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
        wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
        if [ "$dpi" != 96 ]; then
            wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1
        fi
        wineserver -w
        touch "$WINEPREFIX/.qv-ready"
    fi
}

QV_XVFB_PID=
QV_WINESERVER_STARTED=

# A private X server on a free display; its PID is kept so that only it is ended. It listens only
# on the abstract socket, which belongs to its network namespace: the socket file in /tmp is
# shared by every namespace, and another run's X server would take it away.
qv_start_xvfb() {
    local fdfile
    fdfile=$(mktemp)
    Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -nolisten unix 3>"$fdfile" >/dev/null 2>&1 &
    QV_XVFB_PID=$!
    local i
    for i in $(seq 1 100); do
        [ -s "$fdfile" ] && break
        sleep 0.1
    done
    [ -s "$fdfile" ] || { qv_log "Xvfb did not start"; return 1; }
    export DISPLAY=":$(head -n1 "$fdfile")"
    rm -f "$fdfile"
}

qv_start_wineserver() {
    wineserver -p
    QV_WINESERVER_STARTED=1
    wine cmd /c exit >/dev/null 2>&1
}

# Holds Wine's desktop open until the Wine server ends (see tests/support/desktop_keeper.cpp):
# qv_keep_desktop PATH-TO-desktop_keeper.exe
qv_keep_desktop() {
    [ -f "$1" ] || return 0
    # It makes this file once it holds the desktop (Wine's Z: drive is the Unix root); a test
    # process that starts before then can hang at its exit.
    local ready i
    ready=$(mktemp -u "$WINEPREFIX/desktop-ready.XXXXXX")
    wine "$1" "Z:${ready//\//\\}" >/dev/null 2>&1 &
    for i in $(seq 1 200); do
        [ -e "$ready" ] && break
        sleep 0.1
    done
    [ -e "$ready" ] || qv_log "the desktop keeper did not report in 20 s; going on"
    rm -f "$ready"
}

# True while some process still runs with our Wine prefix.
qv_wine_processes() {
    local env
    for env in /proc/[0-9]*/environ; do
        tr '\0' '\n' 2>/dev/null <"$env" | grep -qx "WINEPREFIX=$WINEPREFIX" && return 0
    done
    return 1
}

qv_stop_services() {
    if [ -n "$QV_WINESERVER_STARTED" ]; then
        wineserver -k 2>/dev/null || true
        QV_WINESERVER_STARTED=
        # Wine's processes take a moment to go; wait for every one that uses our prefix.
        local i
        for i in $(seq 1 50); do
            qv_wine_processes || break
            sleep 0.2
        done
    fi
    if [ -n "$QV_XVFB_PID" ]; then
        kill "$QV_XVFB_PID" 2>/dev/null || true
        wait "$QV_XVFB_PID" 2>/dev/null || true
        QV_XVFB_PID=
    fi
}
