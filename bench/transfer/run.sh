#!/usr/bin/env bash
# Single-stream PUT and GET of one object (1 GiB unless given) over loopback HTTP against the S3
# fake in fast mode: our client (qv_bench_transfer), then curl doing the same two transfers.
#
#   bench/transfer/run.sh BUILD_DIR [SIZE_BYTES]
set -euo pipefail

build=${1:?usage: run.sh BUILD_DIR [SIZE_BYTES]}
size=${2:-1073741824}
here=$(cd "$(dirname "$0")" && pwd)
fakes=$here/../../tests/fakes
python=/usr/bin/python3
[ -x "$python" ] || python=$(command -v python3)
work=$(mktemp -d)
fake_pid=
cleanup() {
  [ -n "$fake_pid" ] && kill "$fake_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

key=AKIDBENCHTRANSFER
secret=bench-transfer-secret
cat >"$work/config.json" <<JSON
{"fast": true, "keys": [{"access_key": "$key", "secret_key": "$secret", "account": "111122223333"}],
 "buckets": [{"name": "bench", "fast": true}]}
JSON
mkfifo "$work/url"
"$python" "$fakes/s3_fake.py" --port 0 --config "$work/config.json" >"$work/url" 2>"$work/fake.log" &
fake_pid=$!
read -r url <"$work/url"
curl -sS --noproxy '*' -X POST "$url/__fake/s3/objects" -H 'Content-Type: application/json' \
  -d "{\"bucket\": \"bench\", \"key\": \"generated\", \"generated_size\": $size}" >/dev/null

export AWS_EC2_METADATA_DISABLED=true
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY

"$build/bench/transfer/qv_bench_transfer" --endpoint "$url" --bucket bench --put-key qv-put --get-key generated \
  --size "$size" --access-key "$key" --secret-key "$secret"

# curl reads the upload from a sparse file: zeros from the page cache, no disk traffic.
truncate -s "$size" "$work/zeros"
sig=(--aws-sigv4 "aws:amz:us-east-1:s3" --user "$key:$secret" -H "x-amz-content-sha256: UNSIGNED-PAYLOAD")
curl_run() {  # label, then curl arguments
  local label=$1
  shift
  local out
  out=$( { TIMEFORMAT='%R %U %S'; time curl -sS --fail --noproxy '*' "${sig[@]}" "$@" >/dev/null; } 2>&1 )
  awk -v label="$label" -v size="$size" '{
    gib = size / 1073741824
    printf "curl %-3s %d bytes  %7.3f s  %8.1f MB/s  %6.3f CPU s/GiB\n", label, size, $1, size / $1 / 1e6, ($2 + $3) / gib
  }' <<<"$out"
}
curl_run PUT -T "$work/zeros" "$url/bench/curl-put"
curl_run GET -o /dev/null "$url/bench/generated"
