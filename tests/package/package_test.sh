#!/usr/bin/env bash
# The Debian package as a user gets it: built by cpack from the build folder, checked by lintian and the
# desktop's validators, installed into a clean root with its own dpkg database, started under Xvfb and ended
# by SIGTERM, then removed without leaving a file behind.
#
# usage: package_test.sh BUILD_DIR
# Needs root (dpkg unpacks as root:root); exits 77 (skipped) without it.
set -euo pipefail

build_dir=$(cd "$1" && pwd)
if [ "$(id -u)" -ne 0 ]; then
    echo "SKIP: installing into a dpkg root needs root"
    exit 77
fi

work=$(mktemp -d)
xvfb_pid=
program_pid=
cleanup() {
    [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# Waits up to 30 s for a condition (a command line to run).
wait_for() {
    for _ in $(seq 300); do
        if eval "$1"; then return 0; fi
        sleep 0.1
    done
    return 1
}

echo "== cpack"
(cd "$work" && cpack -G DEB --config "$build_dir/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1) ||
    { cat "$work/cpack.log"; fail "cpack"; }
deb=$(ls "$work"/out/*.deb)
[ -f "$deb" ] || fail "no package built"
dpkg-deb --info "$deb"

echo "== dependencies from the linked libraries"
depends=$(dpkg-deb --field "$deb" Depends)
for needed in libqt6core6 libqt6widgets6 libqt6network6 libgif7 libc6 qt6-qpa-plugins libqt6sql6-sqlite; do
    grep -q "\b$needed\b" <<<"$depends" || fail "Depends lacks $needed: $depends"
done

echo "== lintian"
# --fail-on error: warnings and notes are printed for a look, only errors fail the test.
lintian --fail-on error --allow-root --tag-display-limit 0 "$deb" || fail "lintian reports an error"

echo "== install into a clean root"
root="$work/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
# The root has no other package: the dependencies are the host's, which runs the installed program below.
dpkg --root="$root" --force-depends --force-script-chrootless -i "$deb" >/dev/null
for path in usr/bin/siftgate usr/bin/siftgate-check usr/bin/siftgate-data \
    usr/share/sift-gate/siftgate_config.sif usr/share/sift-gate/help/index.html \
    usr/share/applications/sift-gate.desktop usr/share/metainfo/sift-gate.metainfo.xml \
    usr/share/icons/hicolor/scalable/apps/sift-gate.svg usr/share/man/man1/siftgate.1.gz \
    usr/share/man/man1/siftgate-check.1.gz usr/share/man/man1/siftgate-data.1.gz \
    usr/lib/systemd/user/siftgate-check.service usr/lib/systemd/user/siftgate-check.timer \
    usr/share/doc/sift-gate/copyright; do
    [ -e "$root/$path" ] || fail "not installed: $path"
done

echo "== validators"
desktop-file-validate "$root/usr/share/applications/sift-gate.desktop" || fail "desktop-file-validate"
# The id is the desktop entry's name, which has no reverse domain (the project has no domain of its own yet):
# that one hint is not taken as a fault, every other is.
appstreamcli validate --no-net --override=cid-desktopapp-is-not-rdns=info "$root/usr/share/metainfo/sift-gate.metainfo.xml" || fail "appstreamcli validate"
grep -q '<launchable type="desktop-id">sift-gate.desktop</launchable>' \
    "$root/usr/share/metainfo/sift-gate.metainfo.xml" || fail "the metainfo names another desktop entry"
for page in siftgate siftgate-check siftgate-data; do
    out=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$root/usr/share/man/man1/$page.1.gz" 2>&1 >/dev/null)
    [ -z "$out" ] || fail "man page $page: $out"
done
XDG_RUNTIME_DIR="$work" "$root/usr/bin/siftgate-check" --version | grep -q "^siftgate-check (Sift-Gate) " || fail "siftgate-check --version"

echo "== start under Xvfb, end by SIGTERM"
# Xvfb picks a free display and writes its number to the file given as descriptor 3.
Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
wait_for '[ -s "$work/display" ]' || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
display=$(head -n1 "$work/display")
data="$work/data"
mkdir -m 700 "$work/runtime"
env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY DISPLAY=":$display" HOME="$work/home" \
    XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime" \
    "$root/usr/bin/siftgate" --data-dir "$data" >"$work/program.log" 2>&1 &
program_pid=$!
wait_for '[ -e "$data/siftgate.lock" ] && [ -e "$data/siftgate_config.sif" ]' ||
    fail "the installed program did not take its data folder: $(cat "$work/program.log")"
kill -TERM "$program_pid"
status=0
wait "$program_pid" || status=$?
program_pid=
[ "$status" -eq 0 ] || fail "ended by SIGTERM with status $status: $(cat "$work/program.log")"
[ ! -e "$data/siftgate.lock" ] || fail "the lock was left behind"
[ -e "$data/siftgate_deleted.sif" ] || fail "nothing saved at the end: $(ls "$data")"

echo "== remove"
dpkg --root="$root" --force-depends --force-script-chrootless --purge sift-gate >/dev/null
left=$(find "$root" -path "$root/var/lib/dpkg" -prune -o -type f -print)
[ -z "$left" ] || fail "files left after removal: $left"
echo "== package test passed"
