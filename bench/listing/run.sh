#!/usr/bin/env bash
# Listing 100,000 objects from the native benchmark server: objects_list, the server's own time
# (the same pages fetched one after another by curl, after each of our runs) and, unless
# QV_BENCH_PEERS=0, the AWS CLI and rclone (qv_bench_listing does the measuring).
#
#   bench/listing/run.sh BUILD_DIR [ROUNDS=3]
# QV_BENCH_OBJECTS shrinks the prefix; QV_BENCH_SERVER_THREADS sets the server's threads (4).
set -euo pipefail

build=$(cd "${1:?usage: run.sh BUILD_DIR [ROUNDS]}" && pwd)
rounds=${2:-3}
objects=${QV_BENCH_OBJECTS:-100000}
server="$build/bench/s3_server/qv_bench_s3_server"
lister="$build/bench/listing/qv_bench_listing"
for tool in "$server" "$lister"; do
  [ -x "$tool" ] || { echo "missing: $tool (run scripts/bench)" >&2; exit 2; }
done

work=$(mktemp -d)
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY

mkfifo "$work/url"
"$server" --port 0 --threads "${QV_BENCH_SERVER_THREADS:-4}" --keys "bench/big/=$objects" >"$work/url" 2>"$work/server.log" &
server_pid=$!
read -r url <"$work/url"

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
status=0
"$lister" "$objects" "$rounds" "$url" || status=$?
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
exit "$status"
