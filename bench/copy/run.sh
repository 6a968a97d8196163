#!/usr/bin/env bash
# Copies on the native benchmark server (bench/s3_server), synthetic content:
# - a server-side copy of one object (6 GiB unless given) between two buckets of one server:
#   wall time and requests sent, by our engine (qv_bench_copy), `aws s3 cp s3://… s3://…` and
#   `rclone copy`, each counted by a request-counting relay in front of the server;
# - a relayed copy (1 GiB unless given) between two servers: MB/s and peak RSS of our engine.
#
#   bench/copy/run.sh BUILD_DIR [SERVER_SIDE_BYTES] [RELAY_BYTES]
#
# The AWS CLI and rclone are comparison clients only, on loopback.
set -euo pipefail

build=${1:?usage: run.sh BUILD_DIR [SERVER_SIDE_BYTES] [RELAY_BYTES]}
big=${2:-6442450944}
relayed=${3:-1073741824}
here=$(cd "$(dirname "$0")" && pwd)
python=${QV_PYTHON:-$HOME/.pyenv/shims/python3}
aws=$(command -v aws || echo "$HOME/.pyenv/shims/aws")
rclone=$(command -v rclone || echo /usr/bin/rclone)
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

export AWS_EC2_METADATA_DISABLED=true
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY
key=AKIDBENCHCOPY
secret=bench-copy-secret
server=$build/bench/s3_server/qv_bench_s3_server

start_server() {  # name, then server flags; sets the variable named by $1 to the URL
  local name=$1
  shift
  mkfifo "$work/$name.url"
  "$server" --port 0 --threads "${QV_BENCH_SERVER_THREADS:-4}" "$@" >"$work/$name.url" 2>"$work/$name.log" &
  pids+=($!)
  local url
  read -r url <"$work/$name.url"
  printf -v "$name" '%s' "$url"
}

start_server near --md5 --bucket src --bucket dst --object "src/big=$big" --object "src/relayed=$relayed"
start_server far --bucket dst
mkfifo "$work/counter.port"
"$python" "$here/request_counter.py" "${near##*:}" >"$work/counter.port" &
pids+=($!)
read -r counter_port <"$work/counter.port"
counted=http://127.0.0.1:$counter_port
requests() { curl -s --noproxy '*' "$counted/__count"; }
echo "server-side copy of $big bytes on $near (requests counted through $counted)"

timed() {  # label, then the command
  local label=$1
  shift
  requests >/dev/null
  local start end
  start=$(date +%s.%N)
  "$@" >"$work/out" 2>&1 || { cat "$work/out"; return 1; }
  end=$(date +%s.%N)
  printf '%-7s %8.3f s  requests %s\n' "$label" "$(echo "$end - $start" | bc)" "$(requests)"
}

timed qv "$build/bench/copy/qv_bench_copy" --endpoint "$counted" --bucket src --key big --size "$big" --dir "$work" \
  --access-key "$key" --secret-key "$secret" --dest-bucket dst
sed 's/^/        /' "$work/out"

export AWS_ACCESS_KEY_ID=$key AWS_SECRET_ACCESS_KEY=$secret AWS_DEFAULT_REGION=us-east-1
timed aws "$aws" --endpoint-url "$counted" s3 cp s3://src/big s3://dst/big.aws

export RCLONE_CONFIG_BENCH_TYPE=s3 RCLONE_CONFIG_BENCH_PROVIDER=Other RCLONE_CONFIG_BENCH_ENDPOINT=$counted \
  RCLONE_CONFIG_BENCH_ACCESS_KEY_ID=$key RCLONE_CONFIG_BENCH_SECRET_ACCESS_KEY=$secret \
  RCLONE_CONFIG_BENCH_FORCE_PATH_STYLE=true RCLONE_CONFIG_BENCH_REGION=us-east-1
# A CA bundle is for TLS peers; rclone refuses one with its own transport even over HTTP.
unset AWS_CA_BUNDLE
timed rclone "$rclone" copy --config /dev/null bench:src/big bench:dst/rclone/

echo "relayed copy of $relayed bytes from $near to $far"
"$build/bench/copy/qv_bench_copy" --endpoint "$near" --bucket src --key relayed --size "$relayed" --dir "$work" \
  --access-key "$key" --secret-key "$secret" --dest-bucket dst --dest-endpoint "$far"
