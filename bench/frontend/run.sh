#!/usr/bin/env bash
# The sync view's load benchmark in Chromium on the built page (see sync_view_bench.mjs):
#   bench/frontend/run.sh [SECONDS]
# Builds the page first (frontend/dist), unless QV_PAGE_DIR names one already built.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${QV_PAGE_DIR:-}" ]; then
  (cd "$here/../../frontend" && npm run build --silent >/dev/null 2>&1) || { echo "run.sh: the page did not build (npm run build in frontend/)" >&2; exit 1; }
fi
exec node "$here/sync_view_bench.mjs" "$@"
