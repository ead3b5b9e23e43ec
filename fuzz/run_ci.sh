#!/usr/bin/env bash
# Builds the fuzz preset and runs every harness for a short fixed time on a
# copy of its committed seed corpus (plus seeds from the conformance suites
# when FUZZ_SUITES names them). Fails when any harness finds a crash, a
# leak, undefined behaviour or a round-trip mismatch.
#   FUZZ_SECONDS  time per harness (default 60)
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
  echo "== fuzz_$h for ${seconds}s"
  if ! ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" \
       UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
       build/fuzz/fuzz/fuzz_"$h" -dict=fuzz/"$dict" -max_len=8192 -timeout=25 -rss_limit_mb=2048 \
         -max_total_time="$seconds" -print_final_stats=1 \
         -artifact_prefix="$work/artifacts/$h/" "$corpus" >"$work/$h.log" 2>&1; then
    status=1
    echo "fuzz_$h FAILED; last lines of its log:"
    tail -n 60 "$work/$h.log"
    mkdir -p fuzz/crashes/"$h"
    cp "$work/artifacts/$h"/* fuzz/crashes/"$h"/ 2>/dev/null || true
    echo "reproducers copied to fuzz/crashes/$h/"
  else
    grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb)|DONE' "$work/$h.log" | tail -n 3
  fi
done
exit "$status"
