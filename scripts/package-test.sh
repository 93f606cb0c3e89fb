#!/usr/bin/env bash
# Builds the Debian package from the release build, checks it with lintian, installs it with
# apt-get, drives the installed window as an ordinary user against the fake album service on
# 127.0.0.1, runs the installed command-line tool and removes the package again.
# Run as root on a Debian 12 machine (CI does); QZA_PACKAGE_BUILD_DIR names another build folder
# than build/release.
set -euo pipefail
cd "$(dirname "$0")/.."

build="${QZA_PACKAGE_BUILD_DIR:-build/release}"
user="${QZA_PACKAGE_TEST_USER:-qzalbumtest}"
package=qzone-album-downloader
account=10001
album=A1
photos=4
# Places of the controls in the window (centres, window-relative), from the window's form.
account_box=(90 36)
album_list_button=(202 35)
album_id_box=(90 199)
fetch_photos_button=(198 197)
status_box=(178 308)

fail() {
  echo "package-test: FAIL: $*" >&2
  exit 1
}
step() { echo "== package-test: $*"; }

[ "$(id -u)" -eq 0 ] || fail "run as root: the test installs a package and adds a user"
for tool in cpack lintian desktop-file-validate apt-get runuser Xvfb xdotool xclip; do
  command -v "$tool" >/dev/null || fail "$tool is missing (bash scripts/setup-debian.sh installs it)"
done

work=$(mktemp -d)
chmod 755 "$work"
pids=()
cleanup() {
  local status=$?
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  if [ "$status" -ne 0 ] && [ -s "$work/program.log" ]; then
    echo "-- the program wrote:" >&2
    cat "$work/program.log" >&2
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# Waits up to $1 seconds for the command after it to succeed.
wait_for() {
  local seconds=$1
  shift
  local end=$((SECONDS + seconds))
  until "$@"; do
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.2
  done
}

step "building the package in $build"
[ -f "$build/CMakeCache.txt" ] || cmake --preset release -B "$build" >/dev/null
targets=(qzone-album-downloader qza_package_files fake_album_server)
has_cli=false
# Read whole before grep looks at it: grep -q stopping early would cut the listing's pipe.
build_targets=$(cmake --build "$build" --target help)
if grep -q '^qzone-album:' <<<"$build_targets"; then
  has_cli=true
  targets+=(qzone-album)
fi
cmake --build "$build" -j2 --target "${targets[@]}"
rm -rf "$build/deb"
(cd "$build" && cpack -G DEB -B "$PWD/deb" >"$work/cpack.log") ||
  { cat "$work/cpack.log" >&2; fail "cpack could not build the package"; }
debs=("$build"/deb/*.deb)
[ "${#debs[@]}" -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one .deb in $build/deb"
deb=$(realpath "${debs[0]}")
echo "$deb"
dpkg-deb --field "$deb" Depends

step "lintian, desktop-file-validate"
lintian --fail-on error "$deb" ||
  fail "lintian reports errors on the package"
desktop-file-validate packaging/$package.desktop ||
  fail "desktop-file-validate reports errors on the menu entry"

step "installing with apt-get"
if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
  DEBIAN_FRONTEND=noninteractive apt-get remove -y "$package" >/dev/null
fi
DEBIAN_FRONTEND=noninteractive apt-get install -y "$deb" >"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log" >&2; fail "apt-get could not install $deb"; }
mapfile -t installed < <(dpkg -L "$package")
for file in /usr/bin/qzone-album-downloader /usr/share/applications/$package.desktop \
  /usr/share/icons/hicolor/scalable/apps/$package.svg \
  /usr/share/icons/hicolor/48x48/apps/$package.png \
  /usr/share/metainfo/$package.metainfo.xml; do
  [ -f "$file" ] || fail "the package did not install $file"
done

step "the installed window, as user $user"
id "$user" >/dev/null 2>&1 || useradd --create-home --shell /bin/bash "$user"
home=$(getent passwd "$user" | cut -d: -f6)
# A pictures folder named by user-dirs.dirs, as on a desktop set up in Chinese.
runuser -u "$user" -- mkdir -p "$home/.config"
printf 'XDG_PICTURES_DIR="$HOME/图片"\n' >"$home/.config/user-dirs.dirs"
chown "$user:" "$home/.config/user-dirs.dirs"
albums="$home/图片/QQ空间相册"
rm -rf "$albums"
mkdir -m 700 "$work/runtime" && chown "$user:" "$work/runtime"
# exec: a process started in the background with it is runuser itself, whose id the clean-up
# signals, and runuser passes the signal on to the program.
as_user() {
  exec runuser -u "$user" -- env -i HOME="$home" USER="$user" LOGNAME="$user" PATH=/usr/bin:/bin \
    LANG=C.UTF-8 XDG_RUNTIME_DIR="$work/runtime" "$@"
}

"$build/tests/fake_album_server" "$account" "$album:$photos" --expected "$work/expected" \
  >"$work/server.out" 2>&1 &
pids+=($!)
wait_for 10 test -s "$work/server.out" || fail "the fake album service did not start"
connect_to=$(head -n 1 "$work/server.out")
[[ "$connect_to" == *:127.0.0.1:* ]] || fail "the fake album service says: $connect_to"

# The X server runs as the user too; an X server not run as root cannot make its socket folder.
install -d -m 1777 -o root -g root /tmp/.X11-unix
touch "$work/display" && chown "$user:" "$work/display"
as_user Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
wait_for 20 grep -q . "$work/display" || { cat "$work/xvfb.log" >&2; fail "Xvfb did not start"; }
display=":$(head -n 1 "$work/display")"
xdo() { (as_user DISPLAY="$display" timeout 20 xdotool "$@" 2>/dev/null); }

as_user DISPLAY="$display" QT_QPA_PLATFORM=xcb QZONE_ALBUM_CONNECT_TO="$connect_to" \
  /usr/bin/qzone-album-downloader >"$work/program.log" 2>&1 &
pids+=($!)
window=""
find_window() {
  window=$(xdo search --name Vintra | head -n 1)
  [ -n "$window" ]
}
wait_for 20 find_window || fail "the main window did not appear"
sleep 0.5
click() { xdo mousemove --window "$window" "$1" "$2" click 1; }
replace_text() {
  click "$1" "$2"
  xdo key --clearmodifiers ctrl+a BackSpace
  xdo type --delay 20 "$3"
}
replace_text "${account_box[@]}" "$account"
click "${album_list_button[@]}"
replace_text "${album_id_box[@]}" "$album"
# 取照片下载 is unlocked once the album list has arrived: click until the album folder appears.
fetch_started() {
  click "${fetch_photos_button[@]}"
  wait_for 2 test -d "$albums/$album"
}
wait_for 20 fetch_started || fail "no album folder appeared in $albums (the window's download did not start there)"
box=""
message_box() {
  box=$(xdo search --name 下载完成 | head -n 1)
  [ -n "$box" ]
}
wait_for 30 message_box || fail "the completion message did not appear"
for n in $(seq 1 "$photos"); do
  cmp -s "$work/expected/$album/$n.jpg" "$albums/$album/$n.jpg" ||
    fail "$albums/$album/$n.jpg is missing or differs from the served photo"
done
[ "$(ls -A "$albums/$album" | wc -l)" -eq "$photos" ] || fail "extra files in $albums/$album"
[ "$(stat -c %U "$albums/$album/1.jpg")" = "$user" ] || fail "the photos do not belong to $user"
echo "album saved in $albums/$album"

# The status lines name the folder the photos went to: copied out of the status box through
# the clipboard once the message is dismissed.
xdo windowfocus --sync "$box"
xdo key Return
no_message_box() { ! message_box; }
wait_for 10 no_message_box || fail "Enter did not dismiss the completion message"
click "${status_box[@]}"
xdo key --clearmodifiers ctrl+a ctrl+c
status_text=$( (as_user DISPLAY="$display" timeout 10 xclip -o -selection clipboard) ) ||
  fail "the status lines could not be copied"
grep -qF "$albums/$album/$photos.jpg" <<<"$status_text" ||
  fail "the status lines do not name $albums/$album; they read: $status_text"
echo "status line: $(tail -n 1 <<<"$status_text")"

if $has_cli; then
  step "the installed command-line tool"
  [ -x /usr/bin/qzone-album ] || fail "the package did not install /usr/bin/qzone-album"
  version=$(as_user /usr/bin/qzone-album --version) || fail "qzone-album --version failed"
  echo "$version"
  [ -n "$version" ] || fail "qzone-album --version printed nothing"
  [ -f /usr/share/man/man1/qzone-album.1.gz ] || fail "no manual page for qzone-album"
fi

step "removing the package"
DEBIAN_FRONTEND=noninteractive apt-get remove -y "$package" >"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log" >&2; fail "apt-get could not remove $package"; }
for file in "${installed[@]}"; do
  [ -d "$file" ] && continue
  [ ! -e "$file" ] || fail "$file is still there after removal"
done
if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed"; then
  fail "dpkg still lists $package as installed"
fi
step "passed"
