#!/usr/bin/env bash
# Installs the built tree into a scratch prefix and builds the example program
# against it twice: through find_package(orvex) and through orvex.pc; then
# runs the installed tool on the example book and looks for its man page.
# usage: install_check.sh BUILD_DIR SOURCE_DIR SCRATCH_DIR
set -euo pipefail
build=$1 source=$2 scratch=$3
rm -rf "$scratch" && mkdir -p "$scratch"
prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
libs=$(dirname "$(find "$prefix" -name 'liborvex.so.2' | head -1)")

cmake -S "$source/examples/consumer" -B "$scratch/consumer" -G Ninja \
      -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$scratch/consumer" >/dev/null
LD_LIBRARY_PATH=$libs "$scratch/consumer/hello" | grep -q '^orvex 2.7.3'

libdir=$(dirname "$(find "$prefix" -name orvex.pc | head -1)")
flags=$(PKG_CONFIG_PATH=$libdir pkg-config --cflags --libs orvex)
# shellcheck disable=SC2086
cc -o "$scratch/hello-pc" "$source/examples/hello.c" $flags
LD_LIBRARY_PATH=$libs "$scratch/hello-pc" | grep -q '^orvex 2.7.3'

test -f "$prefix/share/man/man1/orvex.1"
LD_LIBRARY_PATH=$libs "$prefix/bin/orvex" --valid --noout "$source/examples/book.xml"
test "$(LD_LIBRARY_PATH=$libs "$prefix/bin/orvex" --dtdload --xpath 'count(//chapter)' \
        "$source/examples/book.xml")" = 3
echo "installed package builds with find_package and pkg-config; the tool and its man page are installed"
