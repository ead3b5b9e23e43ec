#!/usr/bin/env bash
# Builds the fuzz preset, then for every harness:
#  1. runs each input of its committed seed corpus once (plus seeds from the
#     conformance suites when FUZZ_SUITES names them); a crash, leak,
#     undefined behaviour or round-trip mismatch on a seed fails the run;
#  2. fuzzes from those seeds for a short fixed time. Mutation is random, so
#     what this step finds differs from run to run: a finding is printed with
#     its reproducer and saved under fuzz/crashes/<harness>/, and fails the
#     run only with FUZZ_STRICT=1. A finding becomes a seed (or a unit test)
#     once fixed, and from then on step 1 guards it.
#   FUZZ_SECONDS  time per harness for step 2 (default 60)
#   FUZZ_STRICT   1: a finding in step 2 fails the run too
#   FUZZ_SUITES   directory holding xmlconf/ and xsdtests/ (optional)
#   FUZZ_HARNESSES space-separated subset to run (default: all)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${FUZZ_SECONDS:-60}"
harnesses="${FUZZ_HARNESSES:-parse_memory push_parse roundtrip xpath_eval regexp_match}"

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
if [ -n "${FUZZ_SUITES:-}" ]; then
  fuzz/seed_corpus.sh "$work/suites" "$FUZZ_SUITES" 500
fi

status=0
findings=0
for h in $harnesses; do
  case "$h" in
    xpath_eval) dict=xpath.dict ;;
    regexp_match) dict=regexp.dict ;;
    *) dict=xml.dict ;;
  esac
  corpus="$work/$h"
  mkdir -p "$corpus" "$work/artifacts/$h"
  cp fuzz/corpus/"$h"/* "$corpus"/
  [ -d "$work/suites/$h" ] && cp "$work/suites/$h"/* "$corpus"/ 2>/dev/null || true
  run() {
    ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" \
    UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
      build/fuzz/fuzz/fuzz_"$h" -dict=fuzz/"$dict" -max_len=8192 -timeout=25 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$work/artifacts/$h/" "$@"
  }
  report() {
    echo "fuzz_$h $1; last lines of its log:"
    tail -n 60 "$2"
    mkdir -p fuzz/crashes/"$h"
    cp "$work/artifacts/$h"/* fuzz/crashes/"$h"/ 2>/dev/null || true
    echo "reproducers copied to fuzz/crashes/$h/"
  }
  echo "== fuzz_$h: seeds"
  if ! run -runs=0 "$corpus" >"$work/$h.seeds.log" 2>&1; then
    status=1
    report "FAILED ON A SEED" "$work/$h.seeds.log"
    continue
  fi
  echo "== fuzz_$h for ${seconds}s"
  if ! run -max_total_time="$seconds" "$corpus" >"$work/$h.log" 2>&1; then
    findings=1
    [ "${FUZZ_STRICT:-0}" = 1 ] && status=1
    report "NEW FINDING (not on a seed)" "$work/$h.log"
  else
    grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb)|DONE' "$work/$h.log" | tail -n 3
  fi
done
[ "$findings" = 1 ] && echo "fuzzing found new inputs to fix; see above (FUZZ_STRICT=1 makes this fatal)"
exit "$status"
