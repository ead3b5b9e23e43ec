#!/usr/bin/env python3
"""Checks that the symbols a shared library exports are exactly the functions
and variables declared with ORVEX_API / ORVEX_VAR in the public headers.

usage: check_exports.py LIBRARY INCLUDE_DIR
"""
import re
import subprocess
import sys
from pathlib import Path

# Symbols the toolchain adds to every shared object.
TOOLCHAIN = {"_init", "_fini", "__bss_start", "_edata", "_end"}
# Prefixes of symbols that sanitizer instrumentation adds.
INSTRUMENTATION = ("__odr_asan", "__asan", "__ubsan", "__tsan", "__sanitizer")

IDENT_BEFORE = re.compile(r"([A-Za-z_][A-Za-z0-9_]*)\s*$")


def strip_comments_and_directives(text):
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    text = re.sub(r"//[^\n]*", " ", text)
    return "\n".join(l for l in text.splitlines() if not l.lstrip().startswith("#"))


def declared_names(include_dir):
    names = {}
    for header in sorted(Path(include_dir).glob("*.h")):
        text = strip_comments_and_directives(header.read_text())
        for m in re.finditer(r"\bORVEX_(API|VAR)\b", text):
            decl = re.split(r"[;{]", text[m.end():], maxsplit=1)[0]
            if m.group(1) == "API" and "(" in decl and not re.search(r"\bextern\b", decl):
                head = decl.split("(", 1)[0]
            else:
                head = re.split(r"[\[=]", decl, maxsplit=1)[0]
            found = IDENT_BEFORE.search(head)
            if not found:
                sys.exit(f"{header.name}: cannot read the declaration {decl.strip()!r}")
            names.setdefault(found.group(1), header.name)
    return names


def exported_names(library):
    out = subprocess.run(["nm", "-D", "--defined-only", "--format=posix", library],
                         check=True, capture_output=True, text=True).stdout
    names = {line.split()[0] for line in out.splitlines() if line.strip()}
    return {n for n in names - TOOLCHAIN if not n.startswith(INSTRUMENTATION)}


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    declared = declared_names(sys.argv[2])
    exported = exported_names(sys.argv[1])
    missing = sorted(set(declared) - exported)
    undeclared = sorted(exported - set(declared))
    for name in missing:
        print(f"declared in {declared[name]} but not exported: {name}")
    for name in undeclared:
        print(f"exported but declared in no public header: {name}")
    print(f"{len(declared)} declarations, {len(exported)} exported symbols")
    return 1 if missing or undeclared else 0


if __name__ == "__main__":
    sys.exit(main())
