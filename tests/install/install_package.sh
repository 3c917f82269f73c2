#!/usr/bin/env bash
# Installs the built program into a temporary DESTDIR and checks the files,
# builds the Debian package and reads it back, then runs the packaged program
# as a user who may not write to its folder and ends it with SIGTERM: it must
# exit 0 and leave link.ini and monitor.ini in that user's configuration folder.
# Usage: install_package.sh BUILD_DIR
# The run as nobody needs root; without it that part is skipped (exit 77).
set -euo pipefail

build=$(cd "$1" && pwd)
desktop_id=org.example.rf.corvanerf
tmp=$(mktemp -d)
pid=
cleanup() {
    if [ -n "$pid" ]; then kill -KILL "$pid" 2>/dev/null || true; fi
    rm -rf "$tmp"
}
trap cleanup EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
check_file() { [ -f "$1" ] || fail "missing ${1#"$tmp"/}"; }

png_size() { # width x height from the PNG header
    python3 -c 'import struct,sys; d=open(sys.argv[1],"rb").read(24); print("%dx%d" % struct.unpack(">II", d[16:24]))' "$1"
}

# ---- cmake --install into a DESTDIR
dest=$tmp/destdir
DESTDIR=$dest cmake --install "$build" --prefix /usr >"$tmp/install.log" || {
    cat "$tmp/install.log" >&2
    fail "cmake --install failed"
}
for f in usr/bin/corvanerf usr/bin/corvanerf-logger usr/bin/corvanerf-metersim; do
    [ -x "$dest/$f" ] || fail "$f is not an installed program"
done
check_file "$dest/usr/share/applications/$desktop_id.desktop"
check_file "$dest/usr/share/metainfo/$desktop_id.metainfo.xml"
check_file "$dest/usr/share/doc/corvanerf/README.md"
check_file "$dest/usr/share/man/man1/corvanerf-logger.1"
groff -man -ww -z "$dest/usr/share/man/man1/corvanerf-logger.1" >"$tmp/man.log" 2>&1
[ -s "$tmp/man.log" ] && { cat "$tmp/man.log" >&2; fail "the man page has warnings"; }
check_file "$dest/usr/share/doc/corvanerf/LICENSE"
for size in 32 64 128 256; do
    icon=$dest/usr/share/icons/hicolor/${size}x${size}/apps/corvanerf.png
    check_file "$icon"
    [ -f "$icon" ] && [ "$(png_size "$icon")" = "${size}x${size}" ] || fail "icon $size is $(png_size "$icon" 2>/dev/null)"
done
desktop-file-validate "$dest/usr/share/applications/$desktop_id.desktop" >"$tmp/dfv.log" 2>&1 || true
[ -s "$tmp/dfv.log" ] && { cat "$tmp/dfv.log" >&2; fail "desktop-file-validate"; }
grep -qx 'Name=CorvaneRF Monitor' "$dest/usr/share/applications/$desktop_id.desktop" || fail "desktop Name"
grep -qx 'Exec=corvanerf' "$dest/usr/share/applications/$desktop_id.desktop" || fail "desktop Exec"
grep -qx 'Icon=corvanerf' "$dest/usr/share/applications/$desktop_id.desktop" || fail "desktop Icon"
appstreamcli validate --no-net "$dest/usr/share/metainfo/$desktop_id.metainfo.xml" >"$tmp/as.log" 2>&1 ||
    { cat "$tmp/as.log" >&2; fail "appstreamcli validate"; }
grep -q '<project_license>GPL-3.0-or-later</project_license>' "$dest/usr/share/metainfo/$desktop_id.metainfo.xml" ||
    fail "metainfo project_license"
grep -q 'GNU GENERAL PUBLIC LICENSE' "$dest/usr/share/doc/corvanerf/LICENSE" || fail "LICENSE text"
version=$("$dest/usr/bin/corvanerf" --version) || fail "--version of the installed program"
[ "$version" = "CorvaneRF $(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")" ] ||
    fail "installed --version says '$version'"

# ---- the Debian package
(cd "$tmp" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/pkg" >"$tmp/cpack.log" 2>&1) ||
    { cat "$tmp/cpack.log" >&2; fail "cpack -G DEB"; }
deb=$(ls "$tmp"/pkg/corvanerf_*.deb 2>/dev/null | head -n1)
if [ -z "$deb" ]; then
    fail "no corvanerf_*.deb"
    exit 1
fi
echo "Package: $(basename "$deb"), $(du -k "$deb" | cut -f1) KiB"
dpkg-deb -I "$deb" | tee "$tmp/info.txt" | sed -n '/Package:/,$p'
depends=$(sed -n 's/^ Depends: //p' "$tmp/info.txt")
for lib in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 libqt6serialport6 fonts-liberation; do
    [[ ", $depends," == *", $lib"[\ ,]* ]] || fail "Depends lacks $lib: $depends"
done
dpkg-deb -c "$deb" | awk '{ print $6 }' >"$tmp/contents.txt"
for f in ./usr/bin/corvanerf ./usr/bin/corvanerf-logger ./usr/bin/corvanerf-metersim \
    ./usr/share/applications/$desktop_id.desktop ./usr/share/man/man1/corvanerf-logger.1 \
    ./usr/share/metainfo/$desktop_id.metainfo.xml ./usr/share/icons/hicolor/256x256/apps/corvanerf.png \
    ./usr/share/doc/corvanerf/README.md; do
    grep -qxF "$f" "$tmp/contents.txt" || fail "package lacks $f"
done

# ---- the packaged program as nobody: no write access to its folder or the
# current one, its own HOME, offscreen; SIGTERM ends it through the close button's steps.
if [ "$(id -u)" -ne 0 ]; then
    [ "$failures" -eq 0 ] || exit 1
    echo "install and package checks passed; the run as another user needs root: skipped"
    exit 77
fi
root=$tmp/root
dpkg-deb -x "$deb" "$root"
chmod 755 "$tmp" "$root"
# Starts the packaged program with the given HOME, as the given user, in the
# current directory; once its SIGTERM handler is in place (bit 15 of the caught
# signals) sends SIGTERM and checks the exit code.
run_and_terminate() {
    local user=$1 home=$2 log=$3
    shift 3
    setpriv --reuid="$user" --regid="$(id -g "$user")" --clear-groups \
        env -i HOME="$home" PATH=/usr/bin:/bin QT_QPA_PLATFORM=offscreen \
        "$root/usr/bin/corvanerf" "$@" >"$log" 2>&1 &
    pid=$!
    local ready= caught i
    for ((i = 0; i < 600; i++)); do
        # Until the exec the process is this shell's child, which catches
        # SIGTERM for its EXIT trap: look only once it runs the program.
        caught=
        if [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$(readlink -f "$root/usr/bin/corvanerf")" ]; then
            caught=$(sed -n 's/^SigCgt:\t*//p' "/proc/$pid/status" 2>/dev/null || true)
        fi
        if [ -n "$caught" ] && (((16#$caught >> 14) & 1)); then
            ready=1
            break
        fi
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    [ -n "$ready" ] || fail "the program as $user did not take SIGTERM in hand"
    kill -TERM "$pid"
    local status=0
    wait "$pid" || status=$?
    pid=
    [ "$status" -eq 0 ] || { cat "$log" >&2 || true; fail "exit code $status after SIGTERM, as $user"; }
}

expected_link=$'[ComPort]\r\nPort=/dev/corvanerf-test-port\r\nBaudRate=Custom\r\nCustomBaudRate=230400\r\nStopBits=1\r\nDataBits=8\r\nParity=None\r\nFlowControl=None\r\n'
expected_monitor=$'Top:          262\r\nLeft:         163\r\n'
check_settings() { # the two files in that configuration folder, with the window's bytes
    local config=$1 user=$2
    [ "$(cat "$config/link.ini" 2>/dev/null; printf x)" = "${expected_link}x" ] ||
        fail "link.ini of $user: $(od -c "$config/link.ini" 2>&1 | head -20)"
    [ "$(cat "$config/monitor.ini" 2>/dev/null; printf x)" = "${expected_monitor}x" ] ||
        fail "monitor.ini of $user: $(od -c "$config/monitor.ini" 2>&1 | head -20)"
    [ "$(stat -c %U "$config/link.ini" 2>/dev/null)" = "$user" ] || fail "link.ini is not $user's"
}

home=$tmp/home
install -d -o nobody -g nogroup "$home"
cd "$root"
run_and_terminate nobody "$home" "$tmp/run.log" --port /dev/corvanerf-test-port
check_settings "$home/.config/CorvaneRF" nobody
stray=$(find "$root" -name '*.ini')
[ -z "$stray" ] || fail "settings written beside the program: $stray"

# Root may write anywhere, but an installed copy keeps its files in the
# user's configuration folder all the same, not in /usr/bin or the current directory.
mkdir "$tmp/roothome" "$tmp/cwd"
cd "$tmp/cwd"
run_and_terminate root "$tmp/roothome" "$tmp/run-root.log" --port /dev/corvanerf-test-port
check_settings "$tmp/roothome/.config/CorvaneRF" root
stray=$(find "$root" "$tmp/cwd" -name '*.ini')
[ -z "$stray" ] || fail "root's settings written beside the program or in the current directory: $stray"

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "install, package and installed run: all checks passed"
