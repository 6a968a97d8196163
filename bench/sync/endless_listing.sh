#!/usr/bin/env bash
# One sync cycle (qv_bench_sync_cycle) over a service that answers every listing page with a new
# token and 1,000 keys of about 900 bytes, as a misbehaving one may: the cycle must end at the
# job's path cap. Prints the process's wall seconds, peak RSS and the pages it asked for, beside
# the goals (at most 60 s, under 512 MiB).
#
#   bench/sync/endless_listing.sh BUILD_DIR
#
# QV_BENCH_ENDLESS_KEY_BYTES sets the key length (900).
set -euo pipefail
build=$(cd "${1:?usage: endless_listing.sh BUILD_DIR}" && pwd)
cycle_tool="$build/bench/sync/qv_bench_sync_cycle"
[ -x "$cycle_tool" ] || { echo "missing: $cycle_tool (run scripts/bench)" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
python=${QV_PYTHON:-$(command -v python3)}
work=$(mktemp -d "${QV_BENCH_DIR:-/tmp}/qv-endless-bench.XXXXXX")
fake_pid=
cleanup() {
  [ -n "$fake_pid" ] && kill "$fake_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY
key=AKIDBENCHENDLESSLIST
secret=bench-endless-secret
key_bytes=${QV_BENCH_ENDLESS_KEY_BYTES:-900}

config=$(printf '{"keys": [{"access_key": "%s", "secret_key": "%s", "account": "111122223333"}],
  "buckets": [{"name": "endless"}],
  "faults": [{"operation": "ListObjectsV2", "action": "endless_pages", "times": 1000000, "keys": 1000,
              "key_bytes": %d}]}' "$key" "$secret" "$key_bytes")
mkfifo "$work/url"
"$python" "$here/../../tests/fakes/s3_fake.py" --port 0 --config "$config" >"$work/url" 2>"$work/fake.log" &
fake_pid=$!
read -r url <"$work/url"
mkdir -p "$work/folder" "$work/jobs/endless"

status=0
/usr/bin/time -o "$work/time.txt" -f '%e %M' "$cycle_tool" --endpoint "$url" --bucket endless --prefix e/ \
  --folder "$work/folder" --job-dir "$work/jobs/endless" --direction TwoWay --access-key "$key" \
  --secret-key "$secret" >"$work/out" 2>"$work/err" || status=$?
read -r wall rss < <(tail -1 "$work/time.txt")
pages=$(curl -s --noproxy '*' "$url/__fake/log" | "$python" -c \
  'import json, sys; print(sum(r.get("operation") == "ListObjectsV2" for r in json.load(sys.stdin)["requests"]))')
printf 'endless listing, %d-byte keys: %.1f s (goal at most 60), peak RSS %d MiB (goal under 512), %s pages\n' \
  "$key_bytes" "$wall" "$((rss / 1024))" "$pages"
echo "    exit $status: $(tail -1 "$work/err")"
