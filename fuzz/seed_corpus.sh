#!/usr/bin/env bash
# Adds seeds drawn from the conformance suites to a corpus directory tree.
#   fuzz/seed_corpus.sh OUT_DIR [SUITES_DIR] [MAX_PER_HARNESS]
# OUT_DIR gets one subdirectory per harness (parse_memory, push_parse,
# roundtrip, xpath_eval, regexp_match). SUITES_DIR defaults to
# ../shared/conformance next to the repository; nothing is added when it is
# absent. Documents are prefixed with the selector byte(s) the harnesses
# read first, cycling through the option sets. Only files under 8 KiB are
# taken: small seeds mutate faster.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
out="${1:?usage: seed_corpus.sh OUT_DIR [SUITES_DIR] [MAX_PER_HARNESS]}"
suites="${2:-$here/../../shared/conformance}"
max="${3:-2000}"
mkdir -p "$out"/{parse_memory,push_parse,roundtrip,xpath_eval,regexp_match}
[ -d "$suites" ] || { echo "no suites at $suites; nothing added"; exit 0; }

count=0
if [ -d "$suites/xmlconf" ]; then
  while IFS= read -r -d '' f; do
    [ "$count" -lt "$max" ] || break
    name="xmlconf_$(printf '%05d' "$count")"
    sel=$(printf '\\x%02x' $((count % 16)))
    chunk=$(printf '\\x%02x' $(((count * 37) % 256)))
    { printf "$sel"; cat "$f"; } >"$out/parse_memory/$name"
    { printf "$sel$chunk"; cat "$f"; } >"$out/push_parse/$name"
    { printf "$sel"; cat "$f"; } >"$out/roundtrip/$name"
    count=$((count + 1))
  done < <(find "$suites/xmlconf" -type f \( -name '*.xml' -o -name '*.ent' -o -name '*.dtd' \) -size -8k -print0 | sort -z)
fi

# Patterns from the schema test suite's pattern facets, each followed by a
# line of sample text taken from the same value (it often matches itself
# when the pattern has no metacharacters).
n=0
if [ -d "$suites/xsdtests" ]; then
  while IFS= read -r value; do
    [ "$n" -lt "$max" ] || break
    printf '%s\n%s\nabc\n\n' "$value" "$value" >"$out/regexp_match/xsd_$(printf '%05d' "$n")"
    n=$((n + 1))
  done < <(grep -rhoE '<(xsd?:)?pattern value="[^"]{1,200}"' "$suites/xsdtests" 2>/dev/null |
           sed -E 's/.*value="([^"]*)"/\1/' | sed -e 's/&lt;/</g; s/&gt;/>/g; s/&quot;/"/g; s/&amp;/\&/g' |
           sort -u | head -n "$max")
fi
echo "added $count documents and $n patterns to $out"
