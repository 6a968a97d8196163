#!/usr/bin/env bash
# The sync store benchmarks, in a temporary folder on the same file system as /tmp:
#   bench/sync/run.sh BUILD_DIR [extra Google Benchmark arguments]
set -euo pipefail
build=${1:?usage: run.sh BUILD_DIR [benchmark arguments]}
shift
exec "$build/bench/sync/qv_bench_sync" --benchmark_counters_tabular=true "$@"
