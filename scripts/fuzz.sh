#!/usr/bin/env bash
# Builds the fuzz targets in the sanitizer build (build-asan/: clang, libFuzzer, AddressSanitizer
# and UndefinedBehaviorSanitizer) and runs each for [seconds] (default 30), one per core.
# New inputs land in build-asan/corpus/<target>/, crashes in build-asan/findings/; the seeds
# in tests/fuzz/corpus/ are only read, unless --keep: then, after a clean run, the new inputs
# that cover what the seeds do not (libFuzzer's merge, which minimises them) join the seeds in
# tests/fuzz/corpus/<target>/, so that every later run and the suite's replay start from them.
# Exit code 1 when any target found a fault.
#   scripts/fuzz.sh [--keep] [seconds] [target ...]
set -euo pipefail
cd "$(dirname "$0")/.."

keep=0
if [ "${1:-}" = "--keep" ]; then
  keep=1
  shift
fi
seconds="${1:-30}"
shift || true
build_dir=build-asan

bash scripts/build.sh --sanitize fuzz_targets

targets=("$@")
if [ "${#targets[@]}" -eq 0 ]; then
  for f in "$build_dir"/fuzz/*; do [ -x "$f" ] && targets+=("$(basename "$f")"); done
fi
mkdir -p "$build_dir/findings" "$build_dir/logs"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan.supp}"

run_one() {
  local name="$1" seconds="$2" build_dir="$3"
  mkdir -p "$build_dir/corpus/$name"
  local seeds="tests/fuzz/corpus/$name"
  [ -d "$seeds" ] || seeds=
  # Keyword-heavy formats come with a dictionary of their words.
  local dict="tests/fuzz/$name.dict"
  [ -f "$dict" ] || dict=
  "$build_dir/fuzz/$name" -max_total_time="$seconds" -print_final_stats=1 -timeout=10 \
    -rss_limit_mb=2048 -artifact_prefix="$build_dir/findings/$name-" ${dict:+-dict="$dict"} \
    "$build_dir/corpus/$name" ${seeds:+"$seeds"} >"$build_dir/logs/$name.log" 2>&1
}
export -f run_one

status=0
printf '%s\n' "${targets[@]}" | xargs -P "$(nproc)" -I{} bash -c 'run_one "$@"' _ {} "$seconds" "$build_dir" || status=1

printf '%-34s %14s %8s  %s\n' target executions corpus outcome
for name in "${targets[@]}"; do
  log="$build_dir/logs/$name.log"
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  corpus=$(find "$build_dir/corpus/$name" -type f | wc -l)
  # A slow unit is a note, not a fault; a time-out is one.
  if grep -q -E '^==[0-9]+==ERROR|^SUMMARY: |runtime error|deadly signal|Test unit written to .*-(crash|leak|timeout|oom)-' "$log"; then
    outcome="FAULT (see $log)"
    status=1
  else
    outcome=clean
  fi
  printf '%-34s %14s %8s  %s\n' "$name" "${execs:-?}" "$corpus" "$outcome"
done

if [ "$keep" = 1 ] && [ "$status" = 0 ]; then
  for name in "${targets[@]}"; do
    seeds="tests/fuzz/corpus/$name"
    merged="$build_dir/merged/$name"
    rm -rf "$merged"
    mkdir -p "$merged" "$seeds"
    cp -pR "$seeds"/. "$merged"/
    # libFuzzer's merge adds to the seeds only the campaign's inputs that cover something new; the
    # named seeds stay as they are, the new inputs join them under their content's hash.
    "$build_dir/fuzz/$name" -merge=1 -timeout=10 -rss_limit_mb=2048 "$merged" "$build_dir/corpus/$name" \
      >"$build_dir/logs/$name.merge.log" 2>&1
    added=0
    for f in "$merged"/*; do
      [ -e "$seeds/$(basename "$f")" ] && continue
      cp -p "$f" "$seeds/"
      added=$((added + 1))
    done
    printf '%-34s %8s inputs added to %s\n' "$name" "$added" "$seeds"
  done
fi
exit "$status"
