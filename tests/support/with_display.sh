#!/bin/sh
# Runs a command inside a private D-Bus session with an X server of its own. The server picks
# a free display itself (-displayfd), so tests started side by side never share one.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
if [ "${QV_IN_DISPLAY_SESSION:-}" != 1 ]; then
  export QV_IN_DISPLAY_SESSION=1
  exec dbus-run-session -- "$0" "$@"
fi
unset QV_IN_DISPLAY_SESSION

tmp=$(mktemp -d)
xvfb=
trap 'if [ -n "$xvfb" ]; then kill "$xvfb" 2>/dev/null || :; wait "$xvfb" 2>/dev/null || :; fi; rm -rf "$tmp"' EXIT

# Starts Xvfb and waits until a client can connect; the server writes its display number once
# it accepts connections, and the probe makes sure that connection really works. Keys never
# repeat: on a loaded machine a test's key can be held long enough to repeat, and a repeated
# Return that closed a dialog would press the button under it.
start_server() {
  : >"$tmp/display"
  Xvfb -displayfd 3 -nolisten tcp -ardelay 600000 -arinterval 600000 -screen 0 1280x1024x24 \
    3>"$tmp/display" 2>"$tmp/xvfb.log" &
  xvfb=$!
  tries=0
  until grep -q '^[0-9][0-9]*$' "$tmp/display" 2>/dev/null; do
    if ! kill -0 "$xvfb" 2>/dev/null || [ "$tries" -ge 200 ]; then
      return 1
    fi
    tries=$((tries + 1))
    sleep 0.05
  done
  DISPLAY=":$(cat "$tmp/display")" xdotool getdisplaygeometry >/dev/null 2>>"$tmp/xvfb.log"
}

attempt=1
until start_server; do
  echo "with_display: Xvfb did not start (attempt $attempt)" >&2
  cat "$tmp/xvfb.log" >&2
  kill "$xvfb" 2>/dev/null || :
  wait "$xvfb" 2>/dev/null || :
  xvfb=
  if [ "$attempt" -ge 3 ]; then exit 1; fi
  attempt=$((attempt + 1))
done
export DISPLAY=":$(cat "$tmp/display")"
export WEBKIT_DISABLE_COMPOSITING_MODE=1 NO_AT_BRIDGE=1
export LSAN_OPTIONS="suppressions=$here/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
status=0
"$@" || status=$?
if [ "$status" -ne 0 ] && [ -s "$tmp/xvfb.log" ]; then
  echo "with_display: the X server's log:" >&2
  cat "$tmp/xvfb.log" >&2
fi
exit "$status"
