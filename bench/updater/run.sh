#!/usr/bin/env bash
# The bundle download over loopback HTTPS (openssl s_server -HTTP) with and without a
# Content-Length, against curl fetching the same answers, and the signature check of the bytes
# against minisign -V on the same file.
#
#   bench/updater/run.sh BUILD_DIR [SIZE_BYTES]     (512 MiB unless given)
set -euo pipefail

build=${1:?usage: run.sh BUILD_DIR [SIZE_BYTES]}
size=${2:-536870912}
bench=$(cd "$build" && pwd)/bench/updater/qv_bench_updater
work=$(mktemp -d)
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj /CN=bench \
  -addext subjectAltName=IP:127.0.0.1 -keyout key.pem -out cert.pem 2>/dev/null
head -c "$size" /dev/urandom >bundle
minisign -G -W -f -p key.pub -s key.sec >/dev/null
minisign -S -s key.sec -m bundle -x bundle.minisig -t "file:quorvane_0.5.0_amd64" >/dev/null
# -HTTP sends each file as the whole answer: status line and headers included.
{ printf 'HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: %s\r\n\r\n' "$size"; cat bundle; } >with-length
{ printf 'HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n'; cat bundle; } >without-length

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
openssl s_server -HTTP -quiet -accept "127.0.0.1:$port" -cert cert.pem -key key.pem >server.log 2>&1 &
server_pid=$!
for _ in $(seq 50); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.1
done

for answer in with-length without-length; do
  echo "== $answer"
  "$bench" "https://127.0.0.1:$port/$answer" cert.pem key.pub bundle.minisig
  curl -s --cacert cert.pem -o /dev/null -w 'curl: %{size_download} bytes in %{time_total} s, %{speed_download} B/s\n' \
    "https://127.0.0.1:$port/$answer"
done
echo "== fresh memory (dd into a new 512 MiB buffer: the ceiling for any download held in memory)"
dd if=/dev/zero of=/dev/null bs=512M count=1 2>&1 | tail -1
echo "== minisign -V"
/usr/bin/time -f 'minisign -V: %e s, max RSS %M KiB' minisign -V -q -p key.pub -m bundle -x bundle.minisig
