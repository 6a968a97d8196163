#!/usr/bin/env bash
# The sync benchmarks:
# - the job store (qv_bench_sync, Google Benchmark), in a temporary folder on the same file
#   system as /tmp;
# - sync cycles of one job (qv_bench_sync_cycle, run_sync_cycle over a real folder) beside
#   rclone, on the native benchmark server with real MD5 ETags behind the request-counting relay:
#   the first cycle over N equal files and objects (100,000 unless given: empty files, MD5
#   ETags), which adopts both sides, against the cycle after it, with the bytes its baseline
#   checkpoints wrote beside the final baseline.json; a cycle with nothing to do against
#   `rclone check --size-only` of the same tree, one with a single changed file against the cycle
#   with nothing to do, and the first sync of M files of 4 KiB (10,000)
#   against `rclone copy` at two transfers and at its defaults. Each line: process wall seconds,
#   requests by kind, peak RSS; ours adds the cycle's own time and the baseline file's writes.
#
# - a cycle over a listing that never ends (endless_listing.sh): its time and peak RSS.
#
#   bench/sync/run.sh BUILD_DIR [extra Google Benchmark arguments]
#
# QV_BENCH_SYNC_PARTS picks what runs ("store cycle endless", all by default); QV_BENCH_SYNC_FILES and
# QV_BENCH_SYNC_UPLOADS set N and M (multiples of 1000: a thousand to a folder; M = 0 leaves the
# first sync out). QV_BENCH_SYNC_ROUNDS (1) repeats the no-change pair, ours then rclone's, on the
# same trees. QV_BENCH_SYNC_CYCLES (40; 0 leaves it out) no-change cycles then run in one process,
# each followed by the trim a job's run ends with, for the RSS held after them. QV_BENCH_DIR is
# where the trees are made (default /tmp). QV_BENCH_CPUS (a taskset list, e.g. 4,5) pins each
# measured client, ours and rclone alike, to those cores, leaving the server and relay unpinned.
# rclone is a comparison client only, on loopback.
set -euo pipefail
build=${1:?usage: run.sh BUILD_DIR [benchmark arguments]}
shift
parts=${QV_BENCH_SYNC_PARTS:-store cycle endless}
if [[ " $parts " == *" store "* ]]; then
  "$build/bench/sync/qv_bench_sync" --benchmark_counters_tabular=true "$@"
fi
if [[ " $parts " == *" endless "* ]]; then
  "$(dirname "$0")/endless_listing.sh" "$build"
fi
[[ " $parts " == *" cycle "* ]] || exit 0

files=${QV_BENCH_SYNC_FILES:-100000}
uploads=${QV_BENCH_SYNC_UPLOADS:-10000}
here=$(cd "$(dirname "$0")" && pwd)
python=${QV_PYTHON:-$(command -v python3)}
rclone=$(command -v rclone || echo /usr/bin/rclone)
work=$(mktemp -d "${QV_BENCH_DIR:-/tmp}/qv-sync-bench.XXXXXX")
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY
key=AKIDBENCHSYNC
secret=bench-sync-secret

# A folder of a thousand empty objects per thousand files (nc/dNNN/f000000...), so the trees
# agree; the upload prefix starts empty.
folders=$((files / 1000))
key_flags=()
for ((d = 0; d < folders; d++)); do key_flags+=(--keys "$(printf 'sync/nc/d%03d/f=1000' "$d")"); done
mkfifo "$work/url"
"$build/bench/s3_server/qv_bench_s3_server" --port 0 --threads "${QV_BENCH_SERVER_THREADS:-4}" --md5 \
  --bucket sync "${key_flags[@]}" >"$work/url" 2>"$work/server.log" &
pids+=($!)
read -r url <"$work/url"
mkfifo "$work/counter.port"
"$python" "$here/../copy/request_counter.py" "${url##*:}" >"$work/counter.port" &
pids+=($!)
read -r counter_port <"$work/counter.port"
counted=http://127.0.0.1:$counter_port
count() { curl -s --noproxy '*' "$counted/__count"; }
kinds() { curl -s --noproxy '*' "$counted/__kinds"; }

# The trees, stamped an hour ago: a cycle holds back files changed just before it starts.
"$python" - "$work" "$folders" "$((uploads / 1000))" <<'PY'
import os, sys, time
work, nc, up = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
stamp = time.time() - 3600
for root, count, size in (("nochange", nc, 0), ("upload", up, 4096)):
    for d in range(count):
        folder = os.path.join(work, root, "d%03d" % d)
        os.makedirs(folder)
        for i in range(1000):
            path = os.path.join(folder, "f%06d" % i)
            with open(path, "wb") as f:
                f.write(os.urandom(size))
            os.utime(path, (stamp, stamp))
PY
echo "server $url behind $counted; $files empty files and objects, $uploads files of 4 KiB; $("$rclone" version 2>/dev/null | head -1)"

cat >"$work/rclone.conf" <<CFG
[bench]
type = s3
provider = Other
endpoint = $counted
access_key_id = $key
secret_access_key = $secret
region = us-east-1
force_path_style = true
CFG

measure() {  # label, then the command; prints one line and sets $wall
  local label=$1
  shift
  count >/dev/null
  local pin=()
  [ -n "${QV_BENCH_CPUS:-}" ] && pin=(taskset -c "$QV_BENCH_CPUS")
  if ! /usr/bin/time -o "$work/time.txt" -f '%e %M' "${pin[@]}" "$@" >"$work/cmd.out" 2>"$work/cmd.err"; then
    echo "$label: failed: $(tail -3 "$work/cmd.err")"
    wall=
    return 0
  fi
  read -r wall rss <"$work/time.txt"
  printf '%-34s %8.3f s  peak RSS %6d KiB  requests: %s\n' "$label" "$wall" "$rss" "$(kinds)"
  [ -s "$work/cmd.out" ] && sed 's/^/    /' "$work/cmd.out"
  return 0
}
cycle() {  # folder, prefix, job, direction: the command line
  cmd=("$build/bench/sync/qv_bench_sync_cycle" --endpoint "$counted" --bucket sync --prefix "$2"
       --folder "$1" --job-dir "$work/jobs/$3" --direction "$4" --access-key "$key" --secret-key "$secret")
}
# A CA bundle from the environment makes rclone refuse its plain-HTTP transport.
rclone_cmd() { cmd=(env -u AWS_CA_BUNDLE "$rclone" --config "$work/rclone.conf" --s3-no-check-bucket "$@"); }
files_per_s() { [ -n "$1" ] && echo "$uploads / $1" | bc -l | xargs printf '    %.0f files/s\n'; }

echo "-- a cycle with nothing to do over $files files and objects (two-way)"
cycle "$work/nochange" nc/ nochange TwoWay
measure "qv first cycle (adopts both sides)" "${cmd[@]}"
first=$wall first_rss=$rss
first_bytes=$(sed -n 's/.*baseline writes [0-9]* bytes \([0-9]*\).*/\1/p' "$work/cmd.out")
final_bytes=$(stat -c %s "$work/jobs/nochange/baseline.json" 2>/dev/null || echo 0)
if [ -n "$first" ] && [ -n "$first_bytes" ] && [ "$final_bytes" -gt 0 ]; then
  printf '    baseline written %d bytes, %.1f times the final %d (goal at most 10); peak RSS %d MiB (goal at most 256)\n' \
    "$first_bytes" "$(echo "$first_bytes / $final_bytes" | bc -l)" "$final_bytes" "$((first_rss / 1024))"
fi
for ((round = 0; round < ${QV_BENCH_SYNC_ROUNDS:-1}; round++)); do
  cycle "$work/nochange" nc/ nochange TwoWay
  measure "qv cycle, nothing to do" "${cmd[@]}"
  ours=$wall
  [ -n "$ours" ] && [ -n "$first" ] && printf '    first cycle / this one: %.2f (goal at most 3)\n' "$(echo "$first / $ours" | bc -l)"
  rclone_cmd check --size-only "$work/nochange" bench:sync/nc
  measure "rclone check --size-only" "${cmd[@]}"
  [ -n "$ours" ] && [ -n "$wall" ] && printf '    ours / rclone: %.2f (goal at most 0.5); ceil(N/1000) = %d listings; load %s\n' \
    "$(echo "$ours / $wall" | bc -l)" "$(((files + 999) / 1000))" "$(cut -d' ' -f1-3 /proc/loadavg)"
done
# One file of the N changed (new bytes, stamped an hour ago, so it is not held back): the cycle
# uploads it and saves the baseline once, and should cost little beyond the cycle before.
if [ -n "${ours:-}" ]; then
  printf 'changed' >"$work/nochange/d000/f000000"
  touch -d '-1 hour' "$work/nochange/d000/f000000"
  cycle "$work/nochange" nc/ nochange TwoWay
  measure "qv cycle, one file changed" "${cmd[@]}"
  [ -n "$wall" ] && printf '    this / nothing to do: %.2f; load %s\n' "$(echo "$wall / $ours" | bc -l)" \
    "$(cut -d' ' -f1-3 /proc/loadavg)"
fi
# What the process keeps of its memory over many cycles in a row, as a running program does.
cycles=${QV_BENCH_SYNC_CYCLES:-40}
if [ "$cycles" -gt 0 ]; then
  cycle "$work/nochange" nc/ nochange TwoWay
  cmd+=(--cycles "$cycles")
  measure "qv $cycles cycles, nothing to do" "${cmd[@]}"
  after=$(sed -n 's/^after [0-9]* cycles RSS \([0-9]*\) KiB$/\1/p' "$work/cmd.out")
  [ -n "$after" ] && printf '    RSS after the %d cycles %d MiB (goal at most 256)\n' "$cycles" "$((after / 1024))"
fi
[ "$uploads" -gt 0 ] || exit 0

echo "-- the first sync of $uploads files of 4 KiB (upload)"
cycle "$work/upload" up/ upload Upload
measure "qv first sync (2 actions)" "${cmd[@]}"
files_per_s "$wall"
rclone_cmd copy --transfers 2 "$work/upload" bench:sync/rclone-2
measure "rclone copy --transfers 2" "${cmd[@]}"
files_per_s "$wall"
rclone_cmd copy "$work/upload" bench:sync/rclone-default
measure "rclone copy (defaults)" "${cmd[@]}"
files_per_s "$wall"
