#!/bin/bash
# Takes docs/screenshot.png: the main window under Xvfb after an album list and a finished
# 全部下载 against the fake album service (three albums), the closing box dismissed.
#
#   cmake --build build/release --target qzone-album-downloader fake_album_server
#   bash tests/app/screenshot.sh [BUILD_DIR] [OUTPUT]
#
# Needs Xvfb (xvfb-run), xdotool and ImageMagick's import.
set -euo pipefail

build=$(realpath "${1:-build/release}")
output=$(realpath -m "${2:-docs/screenshot.png}")

if [ -z "${QZA_SCREENSHOT_INNER:-}" ]; then
    exec env QZA_SCREENSHOT_INNER=1 xvfb-run -a -s "-screen 0 1024x768x24" \
        bash "$0" "$build" "$output"
fi

work=$(mktemp -d)
server=""
app=""
cleanup() {
    [ -n "$app" ] && kill "$app" 2>/dev/null
    [ -n "$server" ] && kill "$server" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# The albums go beside the program: a copy of it in a folder of this run.
mkdir -p "$work/QQ空间相册" "$work/config" "$work/runtime"
chmod 700 "$work/runtime"
cp "$build/app/qzone-album-downloader" "$work/QQ空间相册/"

"$build/tests/fake_album_server" 10001 A1:6 A2:4 A3:3 --photo-size 150000 >"$work/server.out" &
server=$!
for _ in $(seq 50); do
    [ -s "$work/server.out" ] && break
    sleep 0.1
done
connect_to=$(head -n 1 "$work/server.out")

env QT_QPA_PLATFORM=xcb QZONE_ALBUM_CONNECT_TO="$connect_to" XDG_CONFIG_HOME="$work/config" \
    XDG_RUNTIME_DIR="$work/runtime" "$work/QQ空间相册/qzone-album-downloader" &
app=$!

window=""
for _ in $(seq 100); do
    window=$(xdotool search --name Vintra 2>/dev/null | head -n 1 || true)
    [ -n "$window" ] && break
    sleep 0.1
done
[ -n "$window" ] || { echo "the window did not appear" >&2; exit 1; }
sleep 1

# The account box is in the top row; the rest is reached with Tab and Enter.
xdotool mousemove --window "$window" 100 42 click 1
xdotool key --clearmodifiers ctrl+a BackSpace
xdotool type --delay 20 10001
xdotool key Return
sleep 2
xdotool mousemove --window "$window" 100 42 click 1
xdotool key Tab Tab Tab Return  # 取相册列表, 扫码登录, 全部下载
for _ in $(seq 100); do
    box=$(xdotool search --name '下载完成' 2>/dev/null | head -n 1 || true)
    [ -n "$box" ] && break
    sleep 0.2
done
[ -n "$box" ] || { echo "the run did not finish" >&2; exit 1; }
xdotool windowfocus --sync "$box" key Return
sleep 1
xdotool mousemove 1000 760
import -window "$window" "$output"
echo "wrote $output"
