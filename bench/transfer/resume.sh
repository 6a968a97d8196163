#!/usr/bin/env bash
# Resume after a kill: qv_bench_upload sends one object (1 GiB unless given) and is killed with
# SIGKILL once its journal records half the parts; a second run of the same upload resumes it
# through ListParts. Prints the parts recorded at the kill, the parts the second run sent (those
# the service lacked: parts that landed after the last journal line are not sent again), and
# its wall time. What the kill wasted is the parts in flight at that moment, at most 4 x 16 MiB.
#
#   bench/transfer/resume.sh BUILD_DIR [SIZE_BYTES]
set -euo pipefail

build=${1:?usage: resume.sh BUILD_DIR [SIZE_BYTES]}
size=${2:-1073741824}
part=$((16 * 1024 * 1024))
parts=$(( (size + part - 1) / part ))
base=${QV_BENCH_DIR:-/dev/shm}
work=$(mktemp -d "$base/qv-resume.XXXXXX")
peer_pid=
run_pid=
cleanup() {
  [ -n "$run_pid" ] && kill -9 "$run_pid" 2>/dev/null || true
  [ -n "$peer_pid" ] && kill "$peer_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkfifo "$work/url"
"$build/bench/s3_server/qv_bench_s3_server" --port 0 --threads "${QV_BENCH_SERVER_THREADS:-4}" --bucket bench \
  >"$work/url" 2>"$work/peer.log" &
peer_pid=$!
read -r url <"$work/url"
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY
export AWS_EC2_METADATA_DISABLED=true
truncate -s "$size" "$work/source.bin"
mkdir -p "$work/qv"
upload=("$build/bench/transfer/qv_bench_upload" --endpoint "$url" --bucket bench --key resumed --source "$work/source.bin"
        --size "$size" --dir "$work/qv" --access-key AKIDBENCHRESUME --secret-key bench-resume-secret)

recorded() {  # part lines in the journal (its first line is the header); builtins only, to keep up
  local f lines=()
  for f in "$work/qv/journals/"*; do
    [ -f "$f" ] && mapfile -t lines <"$f" 2>/dev/null
  done
  echo $(( ${#lines[@]} > 1 ? ${#lines[@]} - 1 : 0 ))
}

"${upload[@]}" >"$work/first.out" 2>&1 &
run_pid=$!
half=$(( parts / 2 ))
while kill -0 "$run_pid" 2>/dev/null && [ "$(recorded)" -lt "$half" ]; do :; done
kill -9 "$run_pid" 2>/dev/null || true
if grep -q run_upload "$work/first.out"; then
  echo "the first run finished before it could be killed" >&2
  exit 1
fi
wait "$run_pid" 2>/dev/null || true
run_pid=
at_kill=$(recorded)
echo "killed with $at_kill of $parts parts recorded"

line=$("${upload[@]}")
echo "$line"
sent=$(sed -E 's/.* sent ([0-9]+).*/\1/' <<<"$line")
wall=$(awk '{ for (i = 1; i < NF; i++) if ($(i + 1) == "s") { print $i; exit } }' <<<"$line")
echo "resume: $wall s to finish; $sent parts sent for $((parts - at_kill)) not recorded," \
  "$((parts - at_kill - sent)) found on the service; at most 64 MiB in flight lost at the kill"
