#!/bin/sh
# Runs the given command inside a private D-Bus session with an unlocked gnome-keyring, with
# HOME and XDG_RUNTIME_DIR in a fresh temporary folder that is removed afterwards.
set -eu
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT INT TERM
mkdir -p "$tmp/home" "$tmp/run"
chmod 700 "$tmp/run"
export HOME="$tmp/home" XDG_RUNTIME_DIR="$tmp/run"
status=0
# The daemon prints its environment; keep that out of the test program's output.
dbus-run-session -- sh -c 'printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1; "$@"' sh "$@" || status=$?
exit "$status"
