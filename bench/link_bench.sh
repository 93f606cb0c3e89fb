#!/usr/bin/env bash
# Album download time on an emulated internet link and on loopback: the photo fetcher
# (bench/fetch_album, a started process) beside curl over the same URLs, in the same run.
#
#   sudo bash bench/link_bench.sh [BUILD_DIR]        # default: build/release
#
# Needs root (network namespaces, a TUN device), curl, gcc, and BUILD_DIR/bench/album_server
# and BUILD_DIR/bench/fetch_album. The link comes from linkbed.sh (LINKBED, default
# ../shared/linkbed beside the repository): namespaces lb_client 10.231.0.2 and lb_server
# 10.231.0.1 joined by a userspace link with a set delay and rate. It is always taken down again.
#
# Every figure is the median of RUNS runs (LOOPBACK_RUNS for the short loopback cases); the
# tools take turns within a run, so a busy spell of the machine hits all of them alike. Each run
# starts from an empty folder. The floor of a case is its body bytes x 8 / rate + one round trip.
# The wire floor beside it counts what no client can avoid on top: 52 bytes of IP and TCP header
# per 1448 body bytes (1500-byte packets) and one more round trip for the TCP handshake.
#
# Environment: RUNS (3), LOOPBACK_RUNS (11), RTT200=0 to leave out the 200 ms case,
# CASES="link loopback" (either or both), BENCH_TMP (scratch folder, default $TMPDIR or /tmp).
set -euo pipefail

REPO="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$(cd "${1:-$REPO/build/release}" && pwd)"
LINKBED="${LINKBED:-$REPO/../shared/linkbed}"
RUNS="${RUNS:-3}"
LOOPBACK_RUNS="${LOOPBACK_RUNS:-11}"
RTT200="${RTT200:-1}"
CASES="${CASES:-link loopback}"
RATE_MBIT=20
SERVER_BIN="$BUILD/bench/album_server"
FETCH_BIN="$BUILD/bench/fetch_album"

if [[ $(id -u) -ne 0 ]]; then
    echo "link_bench: needs root (network namespaces); run it with sudo" >&2
    exit 2
fi
for tool in "$SERVER_BIN" "$FETCH_BIN"; do
    [[ -x "$tool" ]] || { echo "link_bench: $tool is missing; build the release preset" >&2; exit 2; }
done
command -v curl > /dev/null || { echo "link_bench: curl is missing" >&2; exit 2; }
[[ -f "$LINKBED/linkbed.sh" ]] || { echo "link_bench: no linkbed.sh in $LINKBED" >&2; exit 2; }

WORK="$(mktemp -d "${BENCH_TMP:-${TMPDIR:-/tmp}}/link_bench.XXXXXX")"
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

# start_server NAMESPACE ADDRESS PHOTOS SIZE: sets SERVER_PID and BASE_URL. An empty NAMESPACE
# runs it in this one.
start_server() {
    local namespace=$1 address=$2 photos=$3 size=$4
    local -a prefix=()
    [[ -n "$namespace" ]] && prefix=(ip netns exec "$namespace")
    : > "$WORK/server.out"
    "${prefix[@]}" "$SERVER_BIN" --bind "$address" --photos "$photos" --size "$size" \
        > "$WORK/server.out" 2> "$WORK/server.err" &
    SERVER_PID=$!
    local port=""
    for _ in $(seq 300); do
        port=$(awk '/^listening/ {print $2}' "$WORK/server.out")
        [[ -n "$port" ]] && break
        kill -0 "$SERVER_PID" 2> /dev/null || break
        sleep 0.05
    done
    if [[ -z "$port" ]]; then
        echo "link_bench: the server did not start: $(cat "$WORK/server.err")" >&2
        exit 1
    fi
    BASE_URL="http://$address:$port"
}

stop_server() {
    kill "$SERVER_PID" 2> /dev/null || true
    wait "$SERVER_PID" 2> /dev/null || true
    SERVER_PID=""
}

# The connections the server accepted since the last call.
server_connections() {
    local before after
    before=$(grep -c '^connections' "$WORK/server.out" || true)
    kill -USR1 "$SERVER_PID"
    for _ in $(seq 100); do
        after=$(grep -c '^connections' "$WORK/server.out" || true)
        [[ $after -gt $before ]] && break
        sleep 0.02
    done
    awk '/^connections/ {n = $2} END {print n}' "$WORK/server.out"
}

# ---- the tools ---------------------------------------------------------------------------------

# run_tool NAME OUT_DIR: runs one tool over $WORK/urls.txt into OUT_DIR, in $CLIENT_NS when set.
run_tool() {
    local name=$1 out=$2
    local -a prefix=() command=()
    [[ -n "$CLIENT_NS" ]] && prefix=(ip netns exec "$CLIENT_NS")
    case "$name" in
        fetcher) command=("$FETCH_BIN" "$out" "$WORK/urls.txt") ;;
        fetcher-1) command=("$FETCH_BIN" --jobs 1 "$out" "$WORK/urls.txt") ;;
        curl-parallel) command=(curl --silent --show-error --fail --parallel --parallel-max 4
                                "${CURL_OUTPUTS[@]/#@OUT@/$out}") ;;
        curl-serial | curl-file)
            command=(curl --silent --show-error --fail "${CURL_OUTPUTS[@]/#@OUT@/$out}") ;;
    esac
    "${prefix[@]}" "${command[@]}"
}

tool_label() {
    case "$1" in
        fetcher) echo "fetch_album (4 in flight)" ;;
        fetcher-1) echo "fetch_album --jobs 1" ;;
        curl-parallel) echo "curl --parallel --parallel-max 4" ;;
        curl-serial) echo "curl, one at a time, keep-alive" ;;
        curl-file) echo "curl -o FILE" ;;
    esac
}

median() { tr ' ' '\n' | sed '/^$/d' | sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
fastest() { tr ' ' '\n' | sed '/^$/d' | sort -g | head -1; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.3f", a / b}'; }
verdict() { awk -v r="$1" -v t="$2" 'BEGIN {print (r <= t ? "met" : "MISSED")}'; }

declare -A MEDIAN CONNECTIONS

# run_case TITLE NAMESPACE SERVER_ADDRESS PHOTOS SIZE RUN_COUNT TOOLS...: times every tool
# RUN_COUNT times over the same album and checks that they all saved the same bytes.
run_case() {
    local title=$1 namespace=$2 address=$3 photos=$4 size=$5 runs=$6
    shift 6
    local tools=("$@")
    start_server "$namespace" "$address" "$photos" "$size"
    : > "$WORK/urls.txt"
    CURL_OUTPUTS=()
    for n in $(seq "$photos"); do
        echo "$BASE_URL/photo/$n.jpg" >> "$WORK/urls.txt"
        CURL_OUTPUTS+=(-o "@OUT@/$n.jpg" "$BASE_URL/photo/$n.jpg")
    done
    declare -A times=()
    for _ in $(seq "$runs"); do
        for tool in "${tools[@]}"; do
            local out="$WORK/out-$tool"
            rm -rf "$out" && mkdir -p "$out"
            # Dirty pages of the previous run are written out before the clock starts.
            sync
            server_connections > /dev/null
            local start end
            start=$EPOCHREALTIME
            if ! run_tool "$tool" "$out" 2> "$WORK/$tool.err"; then
                echo "link_bench: $tool failed in \"$title\":" >&2
                cat "$WORK/$tool.err" >&2
                exit 1
            fi
            end=$EPOCHREALTIME
            CONNECTIONS[$tool]=$(server_connections)
            times[$tool]+=" $(awk -v a="$start" -v b="$end" 'BEGIN {printf "%.3f", b - a}')"
        done
    done
    for tool in "${tools[@]}"; do
        local saved
        saved=$(find "$WORK/out-$tool" -name '*.jpg' | wc -l)
        if [[ $saved -ne $photos ]] || ! diff -rq "$WORK/out-${tools[0]}" "$WORK/out-$tool" > /dev/null; then
            echo "link_bench: $tool saved other files than ${tools[0]} in \"$title\"" >&2
            exit 1
        fi
    done
    stop_server
    printf '\n%s (median of %d runs)\n' "$title" "$runs"
    printf '  %-34s %9s %9s %6s   %s\n' "" "median s" "fastest s" "conns" "all runs, s"
    for tool in "${tools[@]}"; do
        MEDIAN[$tool]=$(median <<< "${times[$tool]}")
        printf '  %-34s %9.3f %9.3f %6s  %s\n' "$(tool_label "$tool")" "${MEDIAN[$tool]}" \
            "$(fastest <<< "${times[$tool]}")" "${CONNECTIONS[$tool]}" "${times[$tool]}"
    done
}

# ---- the cases ---------------------------------------------------------------------------------

# link_cases RTT_MS PHOTOS SIZE_KIB...: one album per PHOTOS/SIZE pair over the link at RTT_MS.
link_cases() {
    local rtt=$1
    shift
    bash "$LINKBED/linkbed.sh" up "$((rtt / 2))" "$RATE_MBIT"
    LINK_UP=1
    CLIENT_NS=lb_client
    while [[ $# -gt 0 ]]; do
        local photos=$1 kib=$2
        shift 2
        local size=$((kib * 1024))
        run_case "$rtt ms round trip, $RATE_MBIT Mbit/s, $photos x $kib KiB" lb_server 10.231.0.1 \
            "$photos" "$size" "$RUNS" fetcher curl-parallel curl-serial
        local floor wire
        floor=$(awk -v b=$((photos * size)) -v r=$RATE_MBIT -v t="$rtt" \
            'BEGIN {printf "%.3f", b * 8 / (r * 1e6) + t / 1000}')
        wire=$(awk -v b=$((photos * size)) -v r=$RATE_MBIT -v t="$rtt" \
            'BEGIN {printf "%.3f", b / 1448 * 1500 * 8 / (r * 1e6) + 2 * t / 1000}')
        printf '  %-34s %9.3f\n' "floor (bytes x 8 / rate + RTT)" "$floor"
        printf '  %-34s %9.3f\n' "wire floor (+ headers, handshake)" "$wire"
        local vs_curl
        vs_curl=$(ratio "${MEDIAN[fetcher]}" "${MEDIAN[curl-parallel]}")
        printf '  fetch_album / curl --parallel  %s  (target <= 0.95: %s)\n' "$vs_curl" \
            "$(verdict "$vs_curl" 0.95)"
        printf '  fetch_album / floor            %s\n' "$(ratio "${MEDIAN[fetcher]}" "$floor")"
        printf '  curl --parallel / floor        %s\n' "$(ratio "${MEDIAN[curl-parallel]}" "$floor")"
        printf '  curl one at a time / floor     %s\n' "$(ratio "${MEDIAN[curl-serial]}" "$floor")"
        printf '  fetch_album / wire floor       %s\n' "$(ratio "${MEDIAN[fetcher]}" "$wire")"
    done
    bash "$LINKBED/linkbed.sh" down
    LINK_UP=0
}

loopback_cases() {
    CLIENT_NS=""
    run_case "loopback, 200 x 256 KiB" "" 127.0.0.1 200 $((256 * 1024)) "$LOOPBACK_RUNS" \
        fetcher-1 curl-serial fetcher
    local r
    r=$(ratio "${MEDIAN[fetcher-1]}" "${MEDIAN[curl-serial]}")
    printf '  fetch_album --jobs 1 / curl one at a time  %s  (target <= 1.05: %s)\n' "$r" \
        "$(verdict "$r" 1.05)"
    run_case "loopback, one photo of 64 MiB, written to $(df --output=target "$WORK" | tail -1)" \
        "" 127.0.0.1 1 $((64 * 1024 * 1024)) "$LOOPBACK_RUNS" fetcher curl-file
    r=$(ratio "${MEDIAN[fetcher]}" "${MEDIAN[curl-file]}")
    printf '  fetch_album / curl -o file      %s  (target <= 1.10: %s)\n' "$r" "$(verdict "$r" 1.10)"
    peak_memory
}

# The fetcher's own peak resident memory over 50 photos of 8 MiB (one run; it hardly varies).
peak_memory() {
    start_server "" 127.0.0.1 50 $((8 * 1024 * 1024))
    : > "$WORK/urls.txt"
    for n in $(seq 50); do
        echo "$BASE_URL/photo/$n.jpg" >> "$WORK/urls.txt"
    done
    rm -rf "$WORK/out-rss" && mkdir -p "$WORK/out-rss"
    if ! "$FETCH_BIN" --stats "$WORK/out-rss" "$WORK/urls.txt" 2> "$WORK/rss.err"; then
        echo "link_bench: fetch_album failed on 50 x 8 MiB:" >&2
        cat "$WORK/rss.err" >&2
        exit 1
    fi
    stop_server
    rm -rf "$WORK/out-rss"
    local kib
    kib=$(sed -n 's/.*peak RSS \([0-9]*\) KiB.*/\1/p' "$WORK/rss.err")
    printf '\nloopback, 50 x 8 MiB\n  fetch_album peak RSS %.1f MiB (target <= 40 MiB: %s)\n' \
        "$(awk -v k="$kib" 'BEGIN {print k / 1024}')" \
        "$(verdict "$(awk -v k="$kib" 'BEGIN {print k / 1024}')" 40)"
}

echo "link_bench: $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, $(curl --version | head -1 | cut -d' ' -f1-2)"
for what in $CASES; do
    case "$what" in
        link)
            link_cases 100 100 200 100 60
            if [[ $RTT200 -eq 1 ]]; then
                link_cases 200 100 200
            fi
            ;;
        loopback) loopback_cases ;;
        *) echo "link_bench: unknown case set $what" >&2; exit 2 ;;
    esac
done
