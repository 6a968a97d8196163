#!/usr/bin/env bash
# Single-stream PUT and GET of one object (1 GiB unless given) over loopback HTTP: our client
# (qv_bench_transfer) without and with CRC32, then curl doing the same transfers, then the
# server's own ceiling (several raw streams at once) next to the fastest single client.
#
#   bench/transfer/run.sh BUILD_DIR [SIZE_BYTES]
#
# The peer is the native benchmark server (bench/s3_server); QV_BENCH_PEER=python uses the
# Python S3 fake in fast mode instead. QV_BENCH_STREAMS sets the ceiling's streams (4),
# QV_BENCH_SERVER_THREADS the native server's threads (4).
set -euo pipefail

build=${1:?usage: run.sh BUILD_DIR [SIZE_BYTES]}
size=${2:-1073741824}
peer=${QV_BENCH_PEER:-native}
streams=${QV_BENCH_STREAMS:-4}
here=$(cd "$(dirname "$0")" && pwd)
fakes=$here/../../tests/fakes
work=$(mktemp -d)
peer_pid=
cleanup() {
  [ -n "$peer_pid" ] && kill "$peer_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

key=AKIDBENCHTRANSFER
secret=bench-transfer-secret
mkfifo "$work/url"
if [ "$peer" = python ]; then
  python=/usr/bin/python3
  [ -x "$python" ] || python=$(command -v python3)
  cat >"$work/config.json" <<JSON
{"fast": true, "keys": [{"access_key": "$key", "secret_key": "$secret", "account": "111122223333"}],
 "buckets": [{"name": "bench", "fast": true}]}
JSON
  "$python" "$fakes/s3_fake.py" --port 0 --config "$work/config.json" >"$work/url" 2>"$work/peer.log" &
  peer_pid=$!
  read -r url <"$work/url"
  curl -sS --noproxy '*' -X POST "$url/__fake/s3/objects" -H 'Content-Type: application/json' \
    -d "{\"bucket\": \"bench\", \"key\": \"generated\", \"generated_size\": $size, \"checksum_algorithm\": \"CRC32\"}" \
    >/dev/null
else
  "$build/bench/s3_server/qv_bench_s3_server" --port 0 --threads "${QV_BENCH_SERVER_THREADS:-4}" \
    --bucket bench --object "bench/generated=$size" >"$work/url" 2>"$work/peer.log" &
  peer_pid=$!
  read -r url <"$work/url"
fi
echo "peer: $peer at $url, $size bytes"

export AWS_EC2_METADATA_DISABLED=true
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY

results=$work/results
for checksum in none crc32; do
  extra=()
  [ "$checksum" = crc32 ] && extra=(--checksum crc32)
  "$build/bench/transfer/qv_bench_transfer" --endpoint "$url" --bucket bench --put-key qv-put --get-key generated \
    --size "$size" --access-key "$key" --secret-key "$secret" "${extra[@]}" | tee -a "$results"
done

# curl reads the upload from a sparse file: zeros from the page cache, no disk traffic. Its
# CRC32 header is worked out beforehand (untimed), so the server still checks every byte.
truncate -s "$size" "$work/zeros"
crc=$(python3 -c '
import base64, sys, zlib
n, c, z = int(sys.argv[1]), 0, bytes(1 << 20)
while n:
    k = min(n, len(z)); c = zlib.crc32(z[:k], c); n -= k
print(base64.b64encode(c.to_bytes(4, "big")).decode())' "$size")
sig=(--aws-sigv4 "aws:amz:us-east-1:s3" --user "$key:$secret" -H "x-amz-content-sha256: UNSIGNED-PAYLOAD")
rate() {  # label, bytes moved, then the output of `time`: wall user sys
  awk -v label="$1" -v bytes="$2" '{
    gib = bytes / 1073741824
    printf "%-14s %.0f bytes  %7.3f s  %8.1f MB/s  %6.3f CPU s/GiB\n", label, bytes, $1, bytes / $1 / 1e6, ($2 + $3) / gib
  }'
}
curl_run() {  # label, then curl arguments
  local label=$1
  shift
  local out
  out=$( { TIMEFORMAT='%R %U %S'; time curl -sS --fail --noproxy '*' "${sig[@]}" "$@" >/dev/null; } 2>&1 )
  rate "curl $label" "$size" <<<"$out" | tee -a "$results"
}
curl_run PUT -H "x-amz-checksum-crc32: $crc" -T "$work/zeros" "$url/bench/curl-put"
curl_run GET -o /dev/null "$url/bench/generated"

# The ceiling: qv_bench_s3_load, a raw-socket client, moving the object on $streams streams at
# once (bytes of all streams over the wall time), next to the fastest single client above. The
# server's own CPU per GiB (from /proc) says how far one of its threads would go on an idle core.
if [ "$peer" = native ]; then
  server_cpu() { awk '{ print ($14 + $15) / 100 }' "/proc/$peer_pid/stat"; }
  ceiling() {  # GET|PUT, path
    local op=$1 before after line
    before=$(server_cpu)
    line=$("$build/bench/s3_server/qv_bench_s3_load" --url "$url" --op "$op" --path "$2" --size "$size" \
      --streams "$streams" --label "ceiling $op")
    after=$(server_cpu)
    awk -v line="$line" -v op="$op" -v n="$streams" -v cpu="$before $after" '
      $2 ~ "^" op && $7 > best { best = $7; who = $1 " " $2 }
      END {
        split(line, f, " +"); split(cpu, c, " ")
        mbs = f[7]; gib = f[3] / 1073741824; s = (c[2] - c[1]) / gib
        core = (s > 0) ? 1073.741824 / s : 0
        note = (mbs >= 2 * best) ? "" : "  (below 2x: loopback or CPU bound)"
        printf "%s  x%d streams  server %.3f CPU s/GiB (%.0f MB/s a core)  %.1fx %s%s\n", line, n, s, core,
          mbs / best, who, note
      }' "$results"
  }
  ceiling GET /bench/generated
  ceiling PUT /bench/ceiling
fi
