#!/usr/bin/env bash
# Builds the two Debian packages from the release build twice and checks that both builds are the
# same bytes, checks them with lintian, appstreamcli and hardening-check, installs the command
# line's package (qzone-album) alone and checks that it needs no Qt and no font, runs it against
# the fake album service and checks its systemd backup examples with systemd-analyze, then
# installs the window's package (qzone-album-downloader) with apt-get (with its recommended
# packages: a CJK font must then be what fontconfig picks for Chinese), drives the installed
# window as root and as an ordinary user against the fake album service on 127.0.0.1 until each
# has the album in their own pictures folder, and purges both packages again.
# Run as root on a Debian 12 machine (CI does); it installs what it needs with apt-get.
# QZA_PACKAGE_BUILD_DIR names another build folder than build/release.
set -euo pipefail
cd "$(dirname "$0")/.."

build="${QZA_PACKAGE_BUILD_DIR:-build/release}"
user="${QZA_PACKAGE_TEST_USER:-qzalbumtest}"
package=qzone-album-downloader
cli_package=qzone-album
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
bash scripts/setup-debian.sh
for tool in cpack lintian desktop-file-validate appstreamcli hardening-check fc-match apt-get \
  runuser Xvfb xdotool xclip systemd-analyze man; do
  command -v "$tool" >/dev/null || fail "$tool is missing (bash scripts/setup-debian.sh installs it)"
done

work=$(mktemp -d)
chmod 755 "$work"
pids=()
# What the root run of the window adds to root's home, removed again at the end.
root_albums=""
root_made=()
cleanup() {
  local status=$?
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  [ -z "$root_albums" ] || rm -rf "${root_albums:?}/$album"
  for ((i = ${#root_made[@]} - 1; i >= 0; i--)); do rmdir "${root_made[i]}" 2>/dev/null || true; done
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
targets=(qzone-album-downloader qzone-album qza_package_files fake_album_server)
cmake --build "$build" -j2 --target "${targets[@]}"
# The packages of one commit are the same bytes whenever they are made: cpack twice, the second
# time after every file it packs has a new modification time.
make_packages() {
  rm -rf "$build/$1"
  (cd "$build" && cpack -G DEB -B "$PWD/$1" >"$work/cpack.log") ||
    { cat "$work/cpack.log" >&2; fail "cpack could not build the packages"; }
  local debs=("$build/$1"/*.deb)
  [ "${#debs[@]}" -eq 2 ] || fail "expected two .deb files in $build/$1: ${debs[*]}"
  for name in "$package" "$cli_package"; do
    [ -f "$build/$1/${name}_"*.deb ] || fail "no package $name in $build/$1"
  done
}
make_packages deb
deb=$(realpath "$build/deb/${package}_"*.deb)
cli_deb=$(realpath "$build/deb/${cli_package}_"*.deb)
for d in "$cli_deb" "$deb"; do
  echo "$d"
  dpkg-deb --field "$d" Package Depends Recommends
done

step "the command line's package needs no Qt and no font"
cli_needs=$(dpkg-deb --field "$cli_deb" Depends Recommends Suggests)
! grep -qiE 'qt|fonts-|libx|libgl' <<<"$cli_needs" || fail "$cli_package needs a desktop part: $cli_needs"
dpkg-deb --field "$deb" Depends | grep -qE "(^|, )$cli_package \(= " ||
  fail "$package does not depend on $cli_package of its version"
cli_files=$(dpkg-deb -c "$cli_deb")
for file in ./usr/bin/qzone-album ./usr/share/man/man1/qzone-album.1.gz \
  ./usr/share/bash-completion/completions/qzone-album \
  ./usr/share/zsh/vendor-completions/_qzone-album \
  ./usr/share/doc/$cli_package/examples/qzone-album-backup.service \
  ./usr/share/doc/$cli_package/examples/qzone-album-backup.timer \
  ./usr/share/doc/$cli_package/copyright; do
  grep -qF " $file" <<<"$cli_files" || fail "$cli_package does not hold $file"
done
! grep -qE 'qzone-album-downloader|applications/|icons/' <<<"$cli_files" ||
  fail "$cli_package holds a part of the window"
! dpkg-deb -c "$deb" | grep -qE ' \./usr/bin/qzone-album$' || fail "both packages hold qzone-album"

step "reproducibility"
# Only what is packed: newer objects would make the next build link again.
touch "$build/app/qzone-album-downloader"
touch "$build/cli/qzone-album"
find "$build/packaging" -type f \( -name '*.gz' -o -name '*.png' -o -name '*.xml' \) -exec touch {} +
make_packages deb-again
epoch=$(git log -1 --format=%ct 2>/dev/null || true)
mkdir "$work/unpacked"
source_root=$(pwd -P)
for d in "$deb" "$cli_deb"; do
  again="$build/deb-again/${d##*/}"
  cmp "$d" "$again" || fail "two package builds of one commit differ: $d $again"
  if [ -n "$epoch" ]; then
    times=$(dpkg-deb --fsys-tarfile "$d" | tar -tv --full-time | awk '{print $4 " " $5}' | sort -u)
    [ "$times" = "$(date -u -d "@$epoch" '+%Y-%m-%d %H:%M:%S')" ] ||
      fail "the files in ${d##*/} do not all have the last commit's time: $times"
  fi
  dpkg-deb -x "$d" "$work/unpacked"
  echo "${d##*/}: $(sha256sum <"$d" | cut -c1-16)... twice"
done
rm -rf "$build/deb-again"
if grep -rlF "$source_root" "$work/unpacked"; then
  fail "the files above name the build folder $source_root"
fi
echo "no build path inside"

step "lintian, desktop-file-validate, appstreamcli, hardening-check"
# Errors and warnings fail; informational and pedantic tags are shown.
for d in "$cli_deb" "$deb"; do
  lintian --fail-on error,warning --display-info --pedantic "$d" ||
    fail "lintian reports errors or warnings on ${d##*/}"
done
desktop-file-validate packaging/$package.desktop ||
  fail "desktop-file-validate reports errors on the menu entry"
mapfile -t metainfo < <(find "$work/unpacked/usr/share/metainfo" -name '*.metainfo.xml')
[ "${#metainfo[@]}" -eq 1 ] || fail "expected one AppStream file in the package"
validation=$(appstreamcli validate --pedantic --no-net --no-color "${metainfo[0]}") ||
  { echo "$validation" >&2; fail "appstreamcli finds errors in ${metainfo[0]##*/}"; }
echo "$validation"
! grep -qE '^[EW]:' <<<"$validation" || fail "appstreamcli reports errors or warnings"
! grep -q 'file://' "${metainfo[0]}" || fail "the AppStream file names a file:// address"
# Debian 12's C start files carry no IBT/SHSTK note, so no executable linked there has one:
# control-flow protection is compiled in but cannot be checked in the result.
for exe in "$work/unpacked/usr/bin/"*; do
  hardening-check --nocfprotection "$exe" || fail "hardening-check: ${exe##*/} lacks hardening"
done

installed_now() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
for name in "$package" "$cli_package"; do
  ! installed_now "$name" || DEBIAN_FRONTEND=noninteractive apt-get purge -y "$name" >/dev/null
done

"$build/tests/fake_album_server" "$account" "$album:$photos" --expected "$work/expected" \
  >"$work/server.out" 2>&1 &
pids+=($!)
wait_for 10 test -s "$work/server.out" || fail "the fake album service did not start"
connect_to=$(head -n 1 "$work/server.out")
[[ "$connect_to" == *:127.0.0.1:* ]] || fail "the fake album service says: $connect_to"

step "installing $cli_package alone with apt-get"
DEBIAN_FRONTEND=noninteractive apt-get install -y "$cli_deb" >"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log" >&2; fail "apt-get could not install $cli_deb"; }
! installed_now "$package" || fail "installing $cli_package brought in $package"
mapfile -t cli_installed < <(dpkg -L "$cli_package")
version=$(/usr/bin/qzone-album --version) || fail "qzone-album --version failed"
echo "$version"
man -w qzone-album >/dev/null || fail "man finds no manual page for qzone-album"
cli_albums="$work/cli-albums"
env -i PATH=/usr/bin:/bin QZONE_ALBUM_CONNECT_TO="$connect_to" \
  /usr/bin/qzone-album download "$account" --all -o "$cli_albums" -q 2>"$work/cli.log" ||
  { cat "$work/cli.log" >&2; fail "the installed qzone-album could not download the album"; }
for n in $(seq 1 "$photos"); do
  cmp -s "$work/expected/$album/$n.jpg" "$cli_albums/$album/$n.jpg" ||
    fail "$cli_albums/$album/$n.jpg is missing or differs from the served photo"
done
grep '^summary' "$work/cli.log"

step "the scheduled-backup examples, checked by systemd-analyze"
examples=/usr/share/doc/$cli_package/examples
mkdir -m 700 "$work/runtime-verify"
XDG_RUNTIME_DIR="$work/runtime-verify" systemd-analyze --user verify \
  "$examples/qzone-album-backup.service" "$examples/qzone-album-backup.timer" ||
  fail "systemd-analyze finds faults in the backup service or timer"
grep -qE '^ExecStart=/usr/bin/qzone-album download .* --all -o ' \
  "$examples/qzone-album-backup.service" || fail "the backup service runs no download --all"
echo "qzone-album-backup.service and .timer verified"

step "installing $package with apt-get"
DEBIAN_FRONTEND=noninteractive apt-get install -y -o APT::Install-Recommends=true "$deb" \
  >"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; fail "apt-get could not install $deb"; }
mapfile -t installed < <(dpkg -L "$package")
for file in /usr/bin/qzone-album-downloader /usr/share/applications/$package.desktop \
  /usr/share/icons/hicolor/scalable/apps/$package.svg \
  /usr/share/icons/hicolor/48x48/apps/$package.png \
  "/usr/share/metainfo/${metainfo[0]##*/}"; do
  [ -f "$file" ] || fail "the package did not install $file"
done

step "a CJK font for the window's Chinese texts"
recommends=$(dpkg-deb --field "$deb" Recommends)
fonts=$(tr ',' '\n' <<<"$recommends" | grep -m1 'fonts-' | tr -d ' ')
[ -n "$fonts" ] || fail "the package recommends no CJK font: $recommends"
font_installed=false
for font in ${fonts//|/ }; do
  dpkg-query -W -f='${Status}' "$font" 2>/dev/null | grep -q "install ok installed" &&
    font_installed=true
done
$font_installed || fail "none of the recommended fonts ($fonts) is installed"
match=$(fc-match -f '%{family}|%{lang}' ':lang=zh-cn')
tr '|' '\n' <<<"${match#*|}" | grep -qx 'zh-cn' ||
  fail "fontconfig picks ${match%%|*} for Chinese, which has no Simplified Chinese glyphs"
echo "fc-match :lang=zh-cn -> ${match%%|*}"

step "the installed window, as root and as user $user"
id "$user" >/dev/null 2>&1 || useradd --create-home --shell /bin/bash "$user"
home=$(getent passwd "$user" | cut -d: -f6)
# A pictures folder named by user-dirs.dirs, as on a desktop set up in Chinese.
runuser -u "$user" -- mkdir -p "$home/.config"
printf 'XDG_PICTURES_DIR="$HOME/图片"\n' >"$home/.config/user-dirs.dirs"
chown "$user:" "$home/.config/user-dirs.dirs"
albums="$home/图片/QQ空间相册"
rm -rf "$albums"
mkdir -m 700 "$work/runtime" && chown "$user:" "$work/runtime"
mkdir -m 700 "$work/runtime-root"
# Runs a command as $runner (root or $user) with a clean environment. exec: a process started in
# the background with it is the command itself or runuser, whose id the clean-up signals, and
# runuser passes the signal on to the program.
runner=$user
as_user() {
  if [ "$runner" = root ]; then
    exec env -i HOME=/root USER=root LOGNAME=root PATH=/usr/bin:/bin LANG=C.UTF-8 \
      XDG_RUNTIME_DIR="$work/runtime-root" "$@"
  fi
  exec runuser -u "$user" -- env -i HOME="$home" USER="$user" LOGNAME="$user" PATH=/usr/bin:/bin \
    LANG=C.UTF-8 XDG_RUNTIME_DIR="$work/runtime" "$@"
}

# The X server runs as the user; an X server not run as root cannot make its socket folder.
install -d -m 1777 -o root -g root /tmp/.X11-unix
touch "$work/display" && chown "$user:" "$work/display"
as_user Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
wait_for 20 grep -q . "$work/display" || { cat "$work/xvfb.log" >&2; fail "Xvfb did not start"; }
display=":$(head -n 1 "$work/display")"
xdo() { (as_user DISPLAY="$display" timeout 20 xdotool "$@" 2>/dev/null); }

window=""
find_window() {
  window=$(xdo search --name Vintra | head -n 1)
  [ -n "$window" ]
}
no_window() { ! find_window; }
click() { xdo mousemove --window "$window" "$1" "$2" click 1; }
replace_text() {
  click "$1" "$2"
  xdo key --clearmodifiers ctrl+a BackSpace
  xdo type --delay 20 "$3"
}
box=""
message_box() {
  box=$(xdo search --name 下载完成 | head -n 1)
  [ -n "$box" ]
}
no_message_box() { ! message_box; }

# Starts the installed window as $runner, downloads the album through it, checks that the photos
# are in $1 (the albums folder of $runner's pictures folder), belong to $runner and that the
# status lines name that folder, then closes the window.
download_through_window() {
  local albums=$1
  as_user DISPLAY="$display" QT_QPA_PLATFORM=xcb QZONE_ALBUM_CONNECT_TO="$connect_to" \
    /usr/bin/qzone-album-downloader >"$work/program.log" 2>&1 &
  local program=$!
  pids+=($program)
  wait_for 20 find_window || fail "the main window did not appear"
  sleep 0.5
  replace_text "${account_box[@]}" "$account"
  click "${album_list_button[@]}"
  replace_text "${album_id_box[@]}" "$album"
  # 取照片下载 is unlocked once the album list has arrived: click until the album folder appears.
  fetch_started() {
    click "${fetch_photos_button[@]}"
    wait_for 2 test -d "$albums/$album"
  }
  wait_for 20 fetch_started ||
    fail "no album folder appeared in $albums (the window's download did not start there)"
  wait_for 30 message_box || fail "the completion message did not appear"
  for n in $(seq 1 "$photos"); do
    cmp -s "$work/expected/$album/$n.jpg" "$albums/$album/$n.jpg" ||
      fail "$albums/$album/$n.jpg is missing or differs from the served photo"
  done
  # The download's own resume record and folder lock may sit beside the photos.
  local extra
  extra=$(ls -A "$albums/$album" | grep -vxE '[0-9]+\.jpg|\.qzone-album\.(json|lock)' || true)
  [ -z "$extra" ] || fail "extra files in $albums/$album: $extra"
  [ "$(stat -c %U "$albums/$album/1.jpg")" = "$runner" ] ||
    fail "the photos do not belong to $runner"
  echo "album saved in $albums/$album"

  # The status lines name each photo by its place in the albums folder (album/n.jpg): copied out
  # of the status box through the clipboard once the message is dismissed.
  xdo windowfocus --sync "$box"
  xdo key Return
  wait_for 10 no_message_box || fail "Enter did not dismiss the completion message"
  click "${status_box[@]}"
  xdo key --clearmodifiers ctrl+a ctrl+c
  local status_text
  status_text=$( (as_user DISPLAY="$display" timeout 10 xclip -o -selection clipboard) ) ||
    fail "the status lines could not be copied"
  grep -qF "$album/$photos.jpg" <<<"$status_text" ||
    fail "the status lines do not name $album/$photos.jpg; they read: $status_text"
  echo "status line: $(tail -n 1 <<<"$status_text")"

  kill "$program"
  wait "$program" 2>/dev/null || true
  wait_for 10 no_window || fail "the window did not close"
}

# Root may write into /usr/bin, where the installed window lives: the photos must still go to
# root's own pictures folder.
runner=root
# xdg-user-dir names the home folder itself when user-dirs.dirs has no pictures folder, where the
# program takes ~/Pictures.
root_pictures=$(env -i HOME=/root PATH=/usr/bin:/bin xdg-user-dir PICTURES 2>/dev/null || true)
[ -n "$root_pictures" ] && [ "$root_pictures" != /root ] || root_pictures=/root/Pictures
root_albums="$root_pictures/QQ空间相册"
[ ! -e "$root_albums/$album" ] || fail "$root_albums/$album is there before the test"
for folder in "$root_pictures" "$root_albums"; do
  [ -e "$folder" ] || root_made+=("$folder")
done
usr_bin_before=$(ls -A /usr/bin)
download_through_window "$root_albums"
[ "$(ls -A /usr/bin)" = "$usr_bin_before" ] || fail "the window run as root wrote into /usr/bin"

runner=$user
download_through_window "$albums"

step "purging both packages"
# The window's package first: the command line's is what it depends on.
for name in "$package" "$cli_package"; do
  DEBIAN_FRONTEND=noninteractive apt-get purge -y "$name" >"$work/apt.log" 2>&1 ||
    { cat "$work/apt.log" >&2; fail "apt-get could not purge $name"; }
  # Purged: dpkg knows nothing of it, not even its configuration files.
  dpkg_status=$(dpkg-query -W -f='${Status}' "$name" 2>/dev/null || true)
  [[ -z "$dpkg_status" || "$dpkg_status" == *" not-installed" ]] ||
    fail "dpkg still lists $name: $dpkg_status"
done
for file in "${installed[@]}" "${cli_installed[@]}"; do
  [ -d "$file" ] && continue
  [ ! -e "$file" ] || fail "$file is still there after removal"
done
step "passed"
