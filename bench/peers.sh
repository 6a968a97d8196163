#!/usr/bin/env bash
# The whole comparison in one run, after scripts/bench: Quorvane beside rclone and the AWS CLI
# (their defaults, and settings matched to ours) on one native benchmark server over loopback,
# printed as one Markdown table with the ratios.
#
#   bench/peers.sh BUILD_DIR [ROUNDS]
#
# Rows: 1 GiB up and down (our engines alone, and through the whole program: build/quorvane-ipc,
# its queue and events), 10,000 x 4 KiB up and down through the queue, the same with 2,000 files
# on a second server that answers every request 20 ms late (a real network's round trip) beside
# rclone at its defaults, with the requests each client sent a file, listing 100,000 objects
# (bench/listing/run.sh, beside the server's own time: the same pages fetched one after another
# by curl), and the transfer table at 200,000 rows. The server keeps no bytes, so the many-file download reads the
# objects it generates (`--keys`), which every client checks (real MD5 ETags, `--md5`).
#
# QV_BENCH_DIR holds the files (default /dev/shm, so the disk does not decide); set
# QV_BENCH_DISK_DIR to a folder on disk to add the 1 GiB downloads there. QV_BENCH_SIZE,
# QV_BENCH_FILES and QV_BENCH_OBJECTS shrink the rows for a quick look. Each cell is the best
# wall time of ROUNDS (1) runs, with that run's CPU and peak RSS.
#
# Where the server runs decides the small-file rows, whose requests are cheap for the client: on a
# quiet machine leave everything unpinned; on a shared one give the servers cores of their own
# with QV_BENCH_SERVER_CPUS and every client the same others with QV_BENCH_CPUS (taskset lists,
# e.g. 0-3 and 4,5), as a remote service would not take the client's cores.
set -euo pipefail

build=$(cd "${1:?usage: peers.sh BUILD_DIR [ROUNDS]}" && pwd)
rounds=${2:-1}
size=${QV_BENCH_SIZE:-1073741824}
files=${QV_BENCH_FILES:-10000}
file_size=4096
objects=${QV_BENCH_OBJECTS:-100000}
latency_ms=${QV_BENCH_LATENCY_MS:-20}
latency_files=${QV_BENCH_LATENCY_FILES:-2000}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
python=${QV_PYTHON:-$HOME/.pyenv/shims/python3}
# The interpreter itself, not pyenv's shim: the keyring wrapper moves HOME.
python=$("$python" -c 'import sys; print(sys.executable)')
export QV_PYTHON=$python
aws=${QV_BENCH_AWS:-$(ls /usr/bin/aws 2>/dev/null || command -v aws || echo "$HOME/.pyenv/shims/aws")}
rclone=$(command -v rclone || echo /usr/bin/rclone)
base=${QV_BENCH_DIR:-/dev/shm}
work=$(mktemp -d "$base/qv-peers.XXXXXX")
disk_work=
peer_pid=
late_pid=
pin=()
[ -n "${QV_BENCH_CPUS:-}" ] && pin=(taskset -c "$QV_BENCH_CPUS")
server_pin=()
[ -n "${QV_BENCH_SERVER_CPUS:-}" ] && server_pin=(taskset -c "$QV_BENCH_SERVER_CPUS")
cleanup() {
  [ -n "$peer_pid" ] && kill "$peer_pid" 2>/dev/null || true
  [ -n "$late_pid" ] && kill "$late_pid" 2>/dev/null || true
  rm -rf "$work"
  [ -n "$disk_work" ] && rm -rf "$disk_work"
  return 0
}
trap cleanup EXIT

for tool in "$aws" "$rclone" "$build/quorvane-ipc" "$build/bench/s3_server/qv_bench_s3_server"; do
  [ -x "$tool" ] || { echo "missing: $tool (run scripts/setup and scripts/bench)" >&2; exit 2; }
done

key=AKIDBENCHPEERS
secret=bench-peers-secret
mkfifo "$work/url"
"${server_pin[@]}" "$build/bench/s3_server/qv_bench_s3_server" --port 0 --threads "${QV_BENCH_SERVER_THREADS:-4}" --md5 \
  --bucket bench --object "bench/generated=$size" --keys "bench/k/=$files:$file_size" \
  >"$work/url" 2>"$work/peer.log" &
peer_pid=$!
read -r url <"$work/url"
late_url=
if [ "$latency_ms" -gt 0 ]; then
  mkfifo "$work/late-url"
  "${server_pin[@]}" "$build/bench/s3_server/qv_bench_s3_server" --port 0 --threads "${QV_BENCH_SERVER_THREADS:-4}" --md5 \
    --latency-ms "$latency_ms" --bucket bench --keys "bench/k/=$latency_files:$file_size" >"$work/late-url" 2>"$work/late.log" &
  late_pid=$!
  read -r late_url <"$work/late-url"
fi
echo "peer: native at $url (and $latency_ms ms late at ${late_url:-none}); files in $base; $("$aws" --version 2>&1 | cut -d" " -f1), $("$rclone" version 2>/dev/null | head -1)"

unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY
export AWS_EC2_METADATA_DISABLED=true NO_PROXY='*'
truncate -s "$size" "$work/source.bin"  # zeros from the page cache
mkdir -p "$work/small" "$work/small-late"
"$python" -c '
import os, sys
body = b"q" * int(sys.argv[5])
for folder, count in ((sys.argv[1], sys.argv[2]), (sys.argv[3], sys.argv[4])):
    for i in range(int(count)):
        with open(os.path.join(folder, str(i)), "wb") as f:
            f.write(body)' "$work/small" "$files" "$work/small-late" "$latency_files" "$file_size"

. "$here/peer_configs.sh"
write_peer_configs "$work" "$url" "$key" "$secret"
# Ours for many files: 8 transfers.
cat >"$work/aws-matched-files.cfg" <<CFG
[default]
region = us-east-1
s3 =
  max_concurrent_requests = 8
CFG

results=$work/results.tsv  # row, tool, wall s, CPU s, peak RSS KiB, units moved, ok[, requests[:most at once]]
record() { printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$1" "$2" "$3" "$4" "$5" "$6" "$7" "${8:--}" >>"$results"; }
# The late server's count of the requests since the last look (it counts each client's own),
# and the most it held at once: "requests:peak".
late_requests() { curl -s --noproxy '*' "$late_url/__requests" | sed -En 's/^requests=([0-9]+).* peak=([0-9]+).*/\1:\2/p'; }

# Runs a command under /usr/bin/time and records it: row, tool, units, then the command.
measure() {
  local row=$1 tool=$2 units=$3 requests=
  shift 3
  local ok=ok
  /usr/bin/time -o "$work/time.txt" -f '%e %U %S %M' "${pin[@]}" "$@" >"$work/cmd.out" 2>"$work/cmd.err" || ok=failed
  [ "$ok" = ok ] || echo "$tool ($row) failed: $(tail -3 "$work/cmd.err")" >&2
  read -r wall user sys rss <"$work/time.txt" || { wall=0 user=0 sys=0 rss=0; }
  [ "${counting:-}" = late ] && requests=$(late_requests)
  record "$row" "$tool" "$wall" "$(echo "$user + $sys" | bc)" "$rss" "$units" "$ok" "$requests"
}

aws_cp() {  # config, then `aws s3 cp` arguments
  local cfg=$1
  shift
  measure_cmd=(env AWS_CONFIG_FILE="$cfg" AWS_SHARED_CREDENTIALS_FILE=/dev/null AWS_ACCESS_KEY_ID=$key
               AWS_SECRET_ACCESS_KEY=$secret "$aws" --endpoint-url "$url" s3 cp --only-show-errors "$@")
}
rclone_copy() {  # source, destination, then flags
  local from=$1 to=$2
  shift 2
  # A CA bundle from the environment makes rclone refuse its plain-HTTP transport.
  measure_cmd=(env -u AWS_CA_BUNDLE "$rclone" --config "$work/rclone.conf" copy --s3-no-check-bucket "$@" "$from" "$to")
}
fresh() { rm -rf "$1" && mkdir -p "$1"; }

# Our queue benchmark prints its own figures for the transfers alone (not the files' set-up).
queue_bench() {  # row, then qv_bench_transfer_queue arguments; q_url and q_files pick the server
  local row=$1
  shift
  local line ok=ok count=${q_files:-$files} requests=
  line=$("${pin[@]}" "$build/bench/transfer_queue/qv_bench_transfer_queue" --endpoint "${q_url:-$url}" --bucket bench \
    --access-key "$key" --secret-key "$secret" --count "$count" --size "$file_size" "$@") || ok=failed
  local wall cpu rss
  wall=$(sed -E 's/.* wall=([0-9.]+) s.*/\1/' <<<"$line")
  cpu=$(sed -E 's/.* cpu=([0-9.]+) s.*/\1/' <<<"$line")
  rss=$(sed -E 's/.* peak_rss=([0-9]+) KiB.*/\1/' <<<"$line")
  [ "${counting:-}" = late ] && requests=$(late_requests)
  record "$row" quorvane "$wall" "$cpu" "$rss" "$count" "$ok" "$requests"
}

# The 1 GiB rows through build/quorvane-ipc need the Secret Service for the account's keys.
queue_ipc() {  # folder for files
  local dir=$1
  "${pin[@]}" "$root/tests/unit/core/accounts/secrets/with_keyring.sh" "$python" "$here/transfer/queue_ipc.py" \
    --driver "$build/quorvane-ipc" --endpoint "$url" --bucket bench --source "$work/source.bin" \
    --download-key generated --dir "$dir" >"$work/ipc.out" 2>"$work/ipc.err" || true
  local direction wall cpu rss ok
  for direction in upload download; do
    if read -r _ _ wall cpu rss ok < <(grep "^queue $direction " "$work/ipc.out"); then
      record "1 GiB $direction through the queue${2:-}" quorvane "$wall" "$cpu" "$rss" "$size" "$ok"
    else
      echo "quorvane-ipc $direction gave no figures: $(tail -3 "$work/ipc.err")" >&2
      record "1 GiB $direction through the queue${2:-}" quorvane 0 0 0 "$size" failed
    fi
  done
}

up="1 GiB upload (engines alone)"
down="1 GiB download (engines alone)"
small_up="10,000 x 4 KiB upload through the queue"
small_down="10,000 x 4 KiB download through the queue"
for round in $(seq "$rounds"); do
  echo "-- round $round" >&2
  fresh "$work/qv"
  measure "$up" quorvane "$size" "$build/bench/transfer/qv_bench_upload" --endpoint "$url" --bucket bench --key qv-up \
    --source "$work/source.bin" --size "$size" --dir "$work/qv" --access-key "$key" --secret-key "$secret"
  measure "$down" quorvane "$size" "$build/bench/transfer/qv_bench_download" --endpoint "$url" --bucket bench \
    --key generated --size "$size" --dir "$work/qv" --access-key "$key" --secret-key "$secret"
  fresh "$work/qv"
  queue_ipc "$work/qv"
  if [ -n "${QV_BENCH_DISK_DIR:-}" ]; then
    disk_work=$(mktemp -d "$QV_BENCH_DISK_DIR/qv-peers.XXXXXX")
    measure "$down, disk" quorvane "$size" "$build/bench/transfer/qv_bench_download" --endpoint "$url" --bucket bench \
      --key generated --size "$size" --dir "$disk_work" --access-key "$key" --secret-key "$secret"
    rm -rf "${disk_work:?}/"*
    queue_ipc "$disk_work" ", disk"
    rm -rf "$disk_work"
    disk_work=
  fi

  aws_cp "$work/aws-default.cfg" "$work/source.bin" s3://bench/aws-up
  measure "$up" "aws (defaults)" "$size" "${measure_cmd[@]}"
  aws_cp "$work/aws-matched.cfg" "$work/source.bin" s3://bench/aws-up
  measure "$up" "aws (matched)" "$size" "${measure_cmd[@]}"
  rclone_copy "$work/source.bin" bench:bench/rclone-up
  measure "$up" "rclone (defaults)" "$size" "${measure_cmd[@]}"
  rclone_copy "$work/source.bin" bench:bench/rclone-up-m --s3-upload-concurrency 4 --s3-chunk-size 16M \
    --s3-upload-cutoff 16M
  measure "$up" "rclone (matched)" "$size" "${measure_cmd[@]}"
  fresh "$work/down"
  aws_cp "$work/aws-default.cfg" s3://bench/generated "$work/down/aws.bin"
  measure "$down" "aws (defaults)" "$size" "${measure_cmd[@]}"
  fresh "$work/down"
  aws_cp "$work/aws-matched.cfg" s3://bench/generated "$work/down/aws.bin"
  measure "$down" "aws (matched)" "$size" "${measure_cmd[@]}"
  fresh "$work/down"
  # rclone's defaults are already ours for one large file: 4 streams.
  rclone_copy bench:bench/generated "$work/down"
  measure "$down" "rclone (defaults)" "$size" "${measure_cmd[@]}"
  fresh "$work/down"

  fresh "$work/qv"
  queue_bench "$small_up" --dir "$work/qv" --direction upload
  fresh "$work/qv"
  queue_bench "$small_down" --dir "$work/qv" --direction download --keys k/
  aws_cp "$work/aws-default.cfg" --recursive "$work/small" s3://bench/aws-small/
  measure "$small_up" "aws (defaults)" "$files" "${measure_cmd[@]}"
  aws_cp "$work/aws-matched-files.cfg" --recursive "$work/small" s3://bench/aws-small/
  measure "$small_up" "aws (matched)" "$files" "${measure_cmd[@]}"
  rclone_copy "$work/small" bench:bench/rclone-small
  measure "$small_up" "rclone (defaults)" "$files" "${measure_cmd[@]}"
  rclone_copy "$work/small" bench:bench/rclone-small-m --transfers 8
  measure "$small_up" "rclone (matched)" "$files" "${measure_cmd[@]}"
  fresh "$work/down"
  aws_cp "$work/aws-default.cfg" --recursive s3://bench/k/ "$work/down"
  measure "$small_down" "aws (defaults)" "$files" "${measure_cmd[@]}"
  fresh "$work/down"
  aws_cp "$work/aws-matched-files.cfg" --recursive s3://bench/k/ "$work/down"
  measure "$small_down" "aws (matched)" "$files" "${measure_cmd[@]}"
  fresh "$work/down"
  rclone_copy bench:bench/k "$work/down"
  measure "$small_down" "rclone (defaults)" "$files" "${measure_cmd[@]}"
  fresh "$work/down"
  rclone_copy bench:bench/k "$work/down" --transfers 8
  measure "$small_down" "rclone (matched)" "$files" "${measure_cmd[@]}"
  fresh "$work/down"

  if [ -n "$late_url" ]; then
    late_count=$(sed -E ':a;s/([0-9])([0-9]{3})($|,)/\1,\2\3/;ta' <<<"$latency_files")
    late_up="$late_count x 4 KiB upload through the queue, $latency_ms ms late"
    late_down="$late_count x 4 KiB download through the queue, $latency_ms ms late"
    counting=late
    late_requests >/dev/null
    fresh "$work/qv"
    q_url=$late_url q_files=$latency_files queue_bench "$late_up" --dir "$work/qv" --direction upload
    fresh "$work/qv"
    q_url=$late_url q_files=$latency_files queue_bench "$late_down" --dir "$work/qv" --direction download --keys k/
    sed "s|endpoint = .*|endpoint = $late_url|" "$work/rclone.conf" >"$work/rclone-late.conf"
    measure_cmd=(env -u AWS_CA_BUNDLE "$rclone" --config "$work/rclone-late.conf" copy --s3-no-check-bucket
                 "$work/small-late" bench:bench/rclone-late)
    measure "$late_up" "rclone (defaults)" "$latency_files" "${measure_cmd[@]}"
    fresh "$work/down"
    measure_cmd=(env -u AWS_CA_BUNDLE "$rclone" --config "$work/rclone-late.conf" copy --s3-no-check-bucket
                 bench:bench/k "$work/down")
    measure "$late_down" "rclone (defaults)" "$latency_files" "${measure_cmd[@]}"
    fresh "$work/down"
    counting=
  fi
done

# Listing: ours, the peers and the server's own time (the same pages fetched one after another
# by curl on one connection, right after each of our runs), all from bench/listing/run.sh, so
# this row and that script measure the same thing: a server of its own holding only the listed
# keys, not the one the rows above loaded with their files.
QV_BENCH_OBJECTS=$objects "$here/listing/run.sh" "$build" "$((rounds < 3 ? 3 : rounds))" >"$work/listing.out" 2>&1 || true
list_row="Listing 100,000 objects"
# A lister whose runs did not all list every object is marked failed, not timed.
while read -r name seconds rss ok; do
  record "$list_row" "$name" "$seconds" 0 "$(echo "$rss * 1024 / 1" | bc)" "$objects" "$ok"
done < <(awk '{ok = /\(failed\)/ ? "failed" : "ok"}
              /^objects_list +[0-9]/{print "quorvane", $2, $3, ok} /^aws s3api /{print "aws", $4, $5, ok}
              /^rclone lsf /{print "rclone", $3, $4, ok} /^server \(curl\) +[0-9]/{print "server", $3, 0, ok}' "$work/listing.out")

# The table at its limit: our own figure, no peer has one.
"$build/bench/transfer_queue/qv_bench_transfer_table" --rows 200000 --inserts 1000 >"$work/table.out" 2>&1 || true

"$python" - "$results" "$work/table.out" <<'PY'
import collections, sys

rows = collections.OrderedDict()
for line in open(sys.argv[1]):
    row, tool, wall, cpu, rss, units, ok, requests = line.rstrip("\n").split("\t")
    best = rows.setdefault(row, {}).get(tool)
    sample = dict(wall=float(wall), cpu=float(cpu), rss=int(rss) / 1024, units=float(units), ok=ok == "ok",
                  requests=None if requests in ("-", "") else int(requests.split(":")[0]),
                  peak=int(requests.split(":")[1]) if ":" in requests else None)
    if sample["ok"] and sample["wall"] > 0 and (best is None or not best["ok"] or sample["wall"] < best["wall"]):
        rows[row][tool] = sample
    elif best is None:
        rows[row][tool] = sample

tools = ["quorvane", "rclone (defaults)", "rclone (matched)", "aws (defaults)", "aws (matched)"]
names = ["Quorvane", "rclone, defaults", "rclone, matched", "AWS CLI, defaults", "AWS CLI, matched"]

def cell(row, s):
    if not s["ok"]:
        return "failed"
    if row.startswith("1 GiB"):
        gib = s["units"] / 2**30
        return f"{s['units'] / s['wall'] / 1e6:,.0f} MB/s, {s['cpu'] / gib:.2f} CPU-s/GiB, {s['rss']:.0f} MiB"
    text = f"{s['units'] / s['wall']:,.0f} files/s, {s['cpu'] / s['units'] * 1e3:.2f} ms CPU a file, {s['rss']:.0f} MiB"
    if s["requests"] is not None:
        text += f", {s['requests'] / s['units']:.2f} requests a file"
    if s["peak"] is not None:
        text += f", at most {s['peak']} at once"
    return text

print()
print("| work | " + " | ".join(names) + " | Quorvane vs rclone |")
print("|---" * (len(names) + 2) + "|")
for row, by_tool in rows.items():
    if row.startswith("Listing"):
        continue
    cells = [cell(row, by_tool[t]) if t in by_tool else "—" for t in tools]
    ours = by_tool.get("quorvane")
    ratios = []
    for t, label in (("rclone (defaults)", "defaults"), ("rclone (matched)", "matched")):
        peer = by_tool.get(t)
        if ours and ours["ok"] and peer and peer["ok"]:
            ratios.append(f"{peer['wall'] / ours['wall']:.2f}x {label}")
    if "through the queue" in row and row.startswith("1 GiB"):
        engine_row = row.replace("through the queue", "(engines alone)")
        peer = rows.get(engine_row, {}).get("rclone (defaults)")
        if ours and ours["ok"] and peer and peer["ok"]:
            ratios.append(f"{peer['wall'] / ours['wall']:.2f}x rclone's defaults")
    print(f"| {row} | " + " | ".join(cells) + " | " + ("; ".join(ratios) or "—") + " |")

listing = rows.get("Listing 100,000 objects", {})
if listing:
    def secs(t):
        s = listing.get(t)
        if s and not s["ok"]:
            return "failed"
        return f"{s['wall']:.2f} s, {s['rss']:.0f} MiB" if s else "—"
    ours, server = (s if s and s["ok"] else None for s in (listing.get("quorvane"), listing.get("server")))
    peers = [listing[t]["wall"] for t in ("rclone", "aws") if t in listing and listing[t]["ok"]]
    ratio = []
    if ours and server:
        ratio.append(f"{ours['wall'] / server['wall']:.2f}x the server's own time ({server['wall']:.2f} s)")
    if ours and peers:
        ratio.append(f"{ours['wall'] / min(peers):.2f}x the faster peer")
    print(f"| Listing 100,000 objects | {secs('quorvane')} | {secs('rclone')} | — | {secs('aws')} | — | "
          + "; ".join(ratio) + " |")

table = open(sys.argv[2]).read().split()
fields = dict(f.split("=", 1) for f in table if "=" in f)
if "bytes_per_row" in fields:
    print(f"| {int(fields['rows']):,} rows in the transfer table | {float(fields['bytes_per_row']) / 1024:.2f} KiB a row; "
          f"{fields['inserts']} more inserts {fields['insert_time']} s | — | — | — | — | — |")
PY
