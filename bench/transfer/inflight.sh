#!/usr/bin/env bash
# Peak memory of the engines with eight transfers in flight (4 uploads and 4 downloads of one
# object each, 256 MiB unless given) against the native benchmark server: RSS when idle, the
# peak, and the peak above idle (the goal is at most 64 MiB).
#
#   bench/transfer/inflight.sh BUILD_DIR [SIZE_BYTES] [UPLOADS] [DOWNLOADS]
set -euo pipefail

build=${1:?usage: inflight.sh BUILD_DIR [SIZE_BYTES] [UPLOADS] [DOWNLOADS]}
size=${2:-268435456}
uploads=${3:-4}
downloads=${4:-4}
base=${QV_BENCH_DIR:-/dev/shm}
work=$(mktemp -d "$base/qv-inflight.XXXXXX")
peer_pid=
cleanup() {
  [ -n "$peer_pid" ] && kill "$peer_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkfifo "$work/url"
"$build/bench/s3_server/qv_bench_s3_server" --port 0 --threads "${QV_BENCH_SERVER_THREADS:-4}" --bucket bench \
  --object "bench/generated=$size" >"$work/url" 2>"$work/peer.log" &
peer_pid=$!
read -r url <"$work/url"
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY
export AWS_EC2_METADATA_DISABLED=true
mkdir -p "$work/qv"
"$build/bench/transfer/qv_bench_inflight" --endpoint "$url" --bucket bench --key generated --size "$size" \
  --dir "$work/qv" --uploads "$uploads" --downloads "$downloads" --access-key AKIDBENCHINFLIGHT \
  --secret-key bench-inflight-secret
