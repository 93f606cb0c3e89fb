#!/usr/bin/env bash
# Whole-account download time of the command-line tool on an emulated internet link and on
# loopback: `qzone-album download ACCOUNT --all` (the executable as a process, default settings)
# beside one `curl --parallel --parallel-max 8` handed every photo URL of the account at once,
# in the same run, and the peak memory of qzone-album for large photos against small ones.
#
#   sudo bash bench/account_bench.sh [BUILD_DIR]        # default: build/release
#
# Needs root (network namespaces, a TUN device), curl, gcc, /usr/bin/time, and
# BUILD_DIR/bench/album_server and BUILD_DIR/cli/qzone-album. album_server plays the whole album
# service (route, album list, photo lists, photos; keep-alive, one write per reply, TCP_NODELAY);
# qzone-album reaches its route and photo-list hosts through QZONE_ALBUM_CONNECT_TO and the
# photos at the URLs the photo lists give. The link comes from linkbed.sh (LINKBED, default
# ../shared/linkbed beside the repository): namespaces lb_client 10.231.0.2 and lb_server
# 10.231.0.1, 100 ms round trip at 20 Mbit/s. It is always taken down again.
#
# Every figure is the median of RUNS runs; the tools take turns within a run and each run writes
# into a fresh, empty folder. curl is told nothing of albums or lists: it only fetches the photos,
# so the gap to it is what the lists and album boundaries cost. The floor of a case is its photo
# bytes x 8 / rate + one round trip. "conns" is the TCP connections the server accepted in the
# last run, "reqs" the requests it answered.
#
# Environment: RUNS (3), CASES="link loopback memory" (any of them), BENCH_TMP (scratch folder,
# default $TMPDIR or /tmp), QZA_ARGS (further options for qzone-album, e.g. "--jobs 8").
set -euo pipefail

REPO="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$(cd "${1:-$REPO/build/release}" && pwd)"
LINKBED="${LINKBED:-$REPO/../shared/linkbed}"
RUNS="${RUNS:-3}"
CASES="${CASES:-link loopback memory}"
RTT_MS=100
RATE_MBIT=20
ACCOUNT=10001
SERVER_BIN="$BUILD/bench/album_server"
QZA_BIN="$BUILD/cli/qzone-album"

if [[ $(id -u) -ne 0 ]]; then
    echo "account_bench: needs root (network namespaces); run it with sudo" >&2
    exit 2
fi
for tool in "$SERVER_BIN" "$QZA_BIN"; do
    [[ -x "$tool" ]] || { echo "account_bench: $tool is missing; build the release preset" >&2; exit 2; }
done
command -v curl > /dev/null || { echo "account_bench: curl is missing" >&2; exit 2; }
[[ -x /usr/bin/time ]] || { echo "account_bench: /usr/bin/time is missing (apt install time)" >&2; exit 2; }
[[ -f "$LINKBED/linkbed.sh" ]] || { echo "account_bench: no linkbed.sh in $LINKBED" >&2; exit 2; }

WORK="$(mktemp -d "${BENCH_TMP:-${TMPDIR:-/tmp}}/account_bench.XXXXXX")"
SERVER_PID=""
LINK_UP=0

cleanup() {
    if [[ -n "$SERVER_PID" ]]; then
        kill "$SERVER_PID" 2> /dev/null || true
        wait "$SERVER_PID" 2> /dev/null || true
    fi
    if [[ $LINK_UP -eq 1 ]]; then
        bash "$LINKBED/linkbed.sh" down || true
    fi
    rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# ---- the server -------------------------------------------------------------------------------

# start_server NAMESPACE ADDRESS ALBUMS PHOTOS BYTES: one account of ALBUMS albums A01, A02, ...
# of PHOTOS photos of BYTES each. Sets SERVER_PID, BASE_URL and CONNECT_TO. An empty NAMESPACE
# runs it in this one.
start_server() {
    local namespace=$1 address=$2 albums=$3 photos=$4 bytes=$5
    local -a prefix=() album_args=()
    [[ -n "$namespace" ]] && prefix=(ip netns exec "$namespace")
    for a in $(seq "$albums"); do
        album_args+=(--album "$(printf 'A%02d' "$a"):$photos:$bytes")
    done
    : > "$WORK/server.out"
    "${prefix[@]}" "$SERVER_BIN" --bind "$address" --account "$ACCOUNT" "${album_args[@]}" \
        > "$WORK/server.out" 2> "$WORK/server.err" &
    SERVER_PID=$!
    local port=""
    for _ in $(seq 600); do
        port=$(awk '/^listening/ {print $2}' "$WORK/server.out")
        [[ -n "$port" ]] && break
        kill -0 "$SERVER_PID" 2> /dev/null || break
        sleep 0.05
    done
    if [[ -z "$port" ]]; then
        echo "account_bench: the server did not start: $(cat "$WORK/server.err")" >&2
        exit 1
    fi
    BASE_URL="http://$address:$port"
    CONNECT_TO="route.store.qq.com:80:$address:$port,plist.photo.qq.com:80:$address:$port"
}

stop_server() {
    kill "$SERVER_PID" 2> /dev/null || true
    wait "$SERVER_PID" 2> /dev/null || true
    SERVER_PID=""
}

# "CONNECTIONS/REQUESTS" the server saw since the last call.
server_counts() {
    local before after
    before=$(grep -c '^connections' "$WORK/server.out" || true)
    kill -USR1 "$SERVER_PID"
    for _ in $(seq 100); do
        after=$(grep -c '^connections' "$WORK/server.out" || true)
        [[ $after -gt $before ]] && break
        sleep 0.02
    done
    awk '/^connections/ {c = $2; r = $4} END {print c "/" r}' "$WORK/server.out"
}

# ---- the tools ---------------------------------------------------------------------------------

# run_tool NAME OUT_DIR: one tool over the account into OUT_DIR, in $CLIENT_NS when set.
run_tool() {
    local name=$1 out=$2
    local -a prefix=()
    [[ -n "$CLIENT_NS" ]] && prefix=(ip netns exec "$CLIENT_NS")
    case "$name" in
        qzone-album)
            "${prefix[@]}" env QZONE_ALBUM_CONNECT_TO="$CONNECT_TO" \
                "$QZA_BIN" download "$ACCOUNT" --all -o "$out" ${QZA_ARGS:-} > "$WORK/qzone-album.out" ;;
        curl)
            "${prefix[@]}" curl --silent --show-error --fail --create-dirs --parallel \
                --parallel-max 8 --config "$WORK/curl.config" --output-dir "$out" ;;
    esac
}

tool_label() {
    case "$1" in
        qzone-album) echo "qzone-album download --all" ;;
        curl) echo "curl --parallel --parallel-max 8" ;;
    esac
}

median() { tr ' ' '\n' | sed '/^$/d' | sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
fastest() { tr ' ' '\n' | sed '/^$/d' | sort -g | head -1; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.3f", a / b}'; }
verdict() { awk -v r="$1" -v t="$2" 'BEGIN {print (r <= t ? "met" : "MISSED")}'; }

declare -A MEDIAN COUNTS
TOOLS=(qzone-album curl)

# run_case TITLE NAMESPACE SERVER_ADDRESS ALBUMS PHOTOS BYTES: times every tool RUNS times over
# the same account and checks that they saved the same files.
run_case() {
    local title=$1 namespace=$2 address=$3 albums=$4 photos=$5 bytes=$6
    start_server "$namespace" "$address" "$albums" "$photos" "$bytes"
    # Every photo URL of the account, each saved as ALBUM/N.jpg like qzone-album saves it.
    : > "$WORK/curl.config"
    for a in $(seq "$albums"); do
        local id
        id=$(printf 'A%02d' "$a")
        for n in $(seq "$photos"); do
            printf 'url = "%s/photo/%s/%d.jpg"\noutput = "%s/%d.jpg"\n' \
                "$BASE_URL" "$id" "$n" "$id" "$n" >> "$WORK/curl.config"
        done
    done
    declare -A times=()
    for _ in $(seq "$RUNS"); do
        for tool in "${TOOLS[@]}"; do
            local out="$WORK/out-$tool"
            rm -rf "$out" && mkdir -p "$out"
            # Dirty pages of the previous run are written out before the clock starts.
            sync
            server_counts > /dev/null
            local start end
            start=$EPOCHREALTIME
            if ! run_tool "$tool" "$out" 2> "$WORK/$tool.err"; then
                echo "account_bench: $tool failed in \"$title\":" >&2
                cat "$WORK/$tool.err" >&2
                exit 1
            fi
            end=$EPOCHREALTIME
            COUNTS[$tool]=$(server_counts)
            times[$tool]+=" $(awk -v a="$start" -v b="$end" 'BEGIN {printf "%.3f", b - a}')"
        done
    done
    for tool in "${TOOLS[@]}"; do
        local saved
        # The photos alone: each album folder also keeps its resume record and lock file.
        saved=$(find "$WORK/out-$tool" -type f -name '*.jpg' | wc -l)
        if [[ $saved -ne $((albums * photos)) ]] ||
            ! diff -rq -x '.qzone-album.*' "$WORK/out-${TOOLS[0]}" "$WORK/out-$tool" > /dev/null; then
            echo "account_bench: $tool saved other files than ${TOOLS[0]} in \"$title\"" >&2
            exit 1
        fi
    done
    stop_server
    printf '\n%s (median of %d runs)\n' "$title" "$RUNS"
    printf '  %-34s %9s %9s %10s   %s\n' "" "median s" "fastest s" "conns/reqs" "all runs, s"
    for tool in "${TOOLS[@]}"; do
        MEDIAN[$tool]=$(median <<< "${times[$tool]}")
        printf '  %-34s %9.3f %9.3f %10s  %s\n' "$(tool_label "$tool")" "${MEDIAN[$tool]}" \
            "$(fastest <<< "${times[$tool]}")" "${COUNTS[$tool]}" "${times[$tool]}"
    done
}

# ---- the cases ---------------------------------------------------------------------------------

# Each case: TITLE ALBUMS PHOTOS KIB TARGET_VS_CURL TARGET_VS_FLOOR ("-" for none).
CASE_LIST=(
    "account A, 30 albums x 10 x 60 KiB|30|10|60|1.10|1.25"
    "account B, 20 albums x 20 x 200 KiB|20|20|200|1.10|1.25"
    "one album, 100 x 60 KiB|1|100|60|-|1.25"
    "one album, 100 x 200 KiB|1|100|200|-|1.10"
)

# A target check line: LABEL VALUE TARGET.
target_line() {
    if [[ $3 == "-" ]]; then
        printf '  %-34s %s\n' "$1" "$2"
    else
        printf '  %-34s %s  (target <= %s: %s)\n' "$1" "$2" "$3" "$(verdict "$2" "$3")"
    fi
}

link_cases() {
    bash "$LINKBED/linkbed.sh" up "$((RTT_MS / 2))" "$RATE_MBIT"
    LINK_UP=1
    CLIENT_NS=lb_client
    for case_line in "${CASE_LIST[@]}"; do
        local title albums photos kib to_curl to_floor
        IFS='|' read -r title albums photos kib to_curl to_floor <<< "$case_line"
        local bytes=$((kib * 1024))
        run_case "$RTT_MS ms round trip, $RATE_MBIT Mbit/s: $title" lb_server 10.231.0.1 \
            "$albums" "$photos" "$bytes"
        local floor
        floor=$(awk -v b=$((albums * photos * bytes)) -v r=$RATE_MBIT -v t=$RTT_MS \
            'BEGIN {printf "%.3f", b * 8 / (r * 1e6) + t / 1000}')
        printf '  %-34s %9.3f\n' "floor (bytes x 8 / rate + RTT)" "$floor"
        target_line "qzone-album / curl" "$(ratio "${MEDIAN[qzone-album]}" "${MEDIAN[curl]}")" \
            "$to_curl"
        target_line "qzone-album / floor" "$(ratio "${MEDIAN[qzone-album]}" "$floor")" "$to_floor"
        target_line "curl / floor" "$(ratio "${MEDIAN[curl]}" "$floor")" "-"
    done
    bash "$LINKBED/linkbed.sh" down
    LINK_UP=0
}

loopback_cases() {
    CLIENT_NS=""
    for case_line in "${CASE_LIST[@]}"; do
        local title albums photos kib
        IFS='|' read -r title albums photos kib _ <<< "$case_line"
        run_case "loopback: $title" "" 127.0.0.1 "$albums" "$photos" $((kib * 1024))
        target_line "qzone-album / curl" "$(ratio "${MEDIAN[qzone-album]}" "${MEDIAN[curl]}")" "-"
    done
}

# qzone-album's peak resident memory (KiB) over one album of 50 photos of BYTES on loopback.
peak_rss_kib() {
    start_server "" 127.0.0.1 1 50 "$1"
    rm -rf "$WORK/out-rss" && mkdir -p "$WORK/out-rss"
    if ! QZONE_ALBUM_CONNECT_TO="$CONNECT_TO" /usr/bin/time -f '%M' -o "$WORK/rss" \
        "$QZA_BIN" download "$ACCOUNT" --all -o "$WORK/out-rss" > /dev/null 2> "$WORK/rss.err"; then
        echo "account_bench: qzone-album failed on 50 x $1 bytes:" >&2
        cat "$WORK/rss.err" >&2
        exit 1
    fi
    stop_server
    rm -rf "$WORK/out-rss"
    tail -1 "$WORK/rss"
}

memory_case() {
    local small large
    small=$(peak_rss_kib $((1024 * 1024)))
    large=$(peak_rss_kib $((8 * 1024 * 1024)))
    local grown
    grown=$(awk -v s="$small" -v l="$large" 'BEGIN {printf "%.1f", (l - s) / 1024}')
    printf '\nloopback, peak RSS of qzone-album download --all, one album of 50 photos\n'
    printf '  %-34s %9.1f MiB\n' "50 x 1 MiB" "$(awk -v k="$small" 'BEGIN {print k / 1024}')"
    printf '  %-34s %9.1f MiB\n' "50 x 8 MiB" "$(awk -v k="$large" 'BEGIN {print k / 1024}')"
    # Flat in photo size: the 8 MiB photos may not cost as much as one more photo held in memory.
    printf '  %-34s %9s MiB  (target < 8 MiB, flat: %s)\n' "growth" "$grown" \
        "$(awk -v g="$grown" 'BEGIN {print (g < 8 ? "met" : "MISSED")}')"
}

echo "account_bench: $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, $(curl --version | head -1 | cut -d' ' -f1-2), qzone-album $(git -C "$REPO" rev-parse --short HEAD 2> /dev/null || echo '?')"
for what in $CASES; do
    case "$what" in
        link) link_cases ;;
        loopback) loopback_cases ;;
        memory) memory_case ;;
        *) echo "account_bench: unknown case set $what" >&2; exit 2 ;;
    esac
done
