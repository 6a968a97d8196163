#!/usr/bin/env bash
# One 1 GiB object up and down through our engines (qv_bench_upload, qv_bench_download), the AWS
# CLI (`aws s3 cp`, its defaults and with our concurrency and part sizes) and rclone (`rclone
# copy`, its defaults and matched), side by side against one native benchmark server on
# loopback HTTP. Each line: wall seconds, MB/s, CPU seconds per GiB (user + system, children
# included) and peak RSS, all from /usr/bin/time.
#
#   bench/transfer/compare.sh BUILD_DIR [SIZE_BYTES] [ROUNDS]
#
# QV_BENCH_DIR is where files are written and read (default: a folder in /dev/shm, so the disk
# does not decide the result; our download syncs every range, which costs nothing there).
set -euo pipefail

build=${1:?usage: compare.sh BUILD_DIR [SIZE_BYTES] [ROUNDS]}
size=${2:-1073741824}
rounds=${3:-1}
# The Debian package (bench/packages.txt) first; the image's Python one otherwise.
aws=${QV_BENCH_AWS:-$(ls /usr/bin/aws 2>/dev/null || command -v aws || echo "$HOME/.pyenv/shims/aws")}
rclone=$(command -v rclone || echo /usr/bin/rclone)
base=${QV_BENCH_DIR:-/dev/shm}
work=$(mktemp -d "$base/qv-compare.XXXXXX")
peer_pid=
cleanup() {
  [ -n "$peer_pid" ] && kill "$peer_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

key=AKIDBENCHCOMPARE
secret=bench-compare-secret
mkfifo "$work/url"
# --md5: rclone checks a single-part ETag as the MD5 of the body.
"$build/bench/s3_server/qv_bench_s3_server" --port 0 --threads "${QV_BENCH_SERVER_THREADS:-4}" --md5 \
  --bucket bench --object "bench/generated=$size" >"$work/url" 2>"$work/peer.log" &
peer_pid=$!
read -r url <"$work/url"
echo "peer: native at $url, $size bytes, files in $base; $("$aws" --version 2>&1 | cut -d" " -f1), $("$rclone" version 2>/dev/null | head -1)"

unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY
export AWS_EC2_METADATA_DISABLED=true NO_PROXY='*'
truncate -s "$size" "$work/source.bin"  # zeros from the page cache
mkdir -p "$work/down" "$work/qv"

. "$(dirname "$0")/../peer_configs.sh"
write_peer_configs "$work" "$url" "$key" "$secret"

measure() {  # label, then the command; prints one line
  local label=$1
  shift
  if ! /usr/bin/time -o "$work/time.txt" -f '%e %U %S %M' "$@" >"$work/cmd.out" 2>"$work/cmd.err"; then
    echo "$label: failed: $(tail -3 "$work/cmd.err")"
    return 0
  fi
  awk -v label="$label" -v bytes="$size" '{
    gib = bytes / 1073741824
    printf "%-28s %7.3f s  %8.1f MB/s  %6.3f CPU s/GiB  peak RSS %4d MiB\n", label, $1, bytes / $1 / 1e6, ($2 + $3) / gib, $4 / 1024
  }' "$work/time.txt"
}

aws_cp() {  # config, source, destination: the command line
  cmd=(env AWS_CONFIG_FILE="$1" AWS_SHARED_CREDENTIALS_FILE=/dev/null AWS_ACCESS_KEY_ID=$key
       AWS_SECRET_ACCESS_KEY=$secret "$aws" --endpoint-url "$url" s3 cp --only-show-errors "$2" "$3")
}
rclone_copy() {  # source, destination folder, then flags: the command line
  local from=$1 to=$2
  shift 2
  # A CA bundle from the environment makes rclone refuse its plain-HTTP transport.
  cmd=(env -u AWS_CA_BUNDLE "$rclone" --config "$work/rclone.conf" copy --s3-no-check-bucket "$@" "$from" "$to")
}
qv() {  # upload|download: the command line
  local key_arg=(--key qv-up --source "$work/source.bin")
  [ "$1" = download ] && key_arg=(--key generated)
  cmd=("$build/bench/transfer/qv_bench_$1" --endpoint "$url" --bucket bench "${key_arg[@]}" --size "$size"
       --dir "$work/qv" --access-key "$key" --secret-key "$secret")
}

for round in $(seq "$rounds"); do
  echo "-- round $round: upload"
  qv upload
  measure "qv run_upload" "${cmd[@]}"
  aws_cp "$work/aws-default.cfg" "$work/source.bin" s3://bench/aws-up
  measure "aws s3 cp (defaults)" "${cmd[@]}"
  aws_cp "$work/aws-matched.cfg" "$work/source.bin" s3://bench/aws-up
  measure "aws s3 cp (4 x 16 MiB)" "${cmd[@]}"
  rclone_copy "$work/source.bin" bench:bench/rclone-up
  measure "rclone copy (defaults)" "${cmd[@]}"
  rclone_copy "$work/source.bin" bench:bench/rclone-up-m  --s3-upload-concurrency 4 --s3-chunk-size 16M --s3-upload-cutoff 16M
  measure "rclone copy (4 x 16 MiB)" "${cmd[@]}"
  echo "-- round $round: download"
  qv download
  measure "qv run_download" "${cmd[@]}"
  rm -f "$work/down/"*
  aws_cp "$work/aws-default.cfg" s3://bench/generated "$work/down/aws.bin"
  measure "aws s3 cp (defaults)" "${cmd[@]}"
  rm -f "$work/down/"*
  aws_cp "$work/aws-matched.cfg" s3://bench/generated "$work/down/aws.bin"
  measure "aws s3 cp (4 x 16 MiB)" "${cmd[@]}"
  rm -f "$work/down/"*
  # rclone's defaults are already ours: 4 streams for a file of this size.
  rclone_copy bench:bench/generated "$work/down"
  measure "rclone copy (4 streams)" "${cmd[@]}"
  rm -f "$work/down/"*
done
