#!/usr/bin/env python3
"""Generate the Unicode 4.0 category and block tables.

Usage:
    npm install @unicode/unicode-4.0.0          (anywhere outside the tree)
    python3 tools/gen_unicode_tables.py PACKAGE_DIR [REPO_DIR]

PACKAGE_DIR is the installed package (node_modules/@unicode/unicode-4.0.0).
Writes REPO_DIR/src/regexp/unicode_tables.cpp and
REPO_DIR/include/orvex/xmlunicode.h (REPO_DIR defaults to the parent of
this script's folder). Both outputs are committed; rerun this script rather
than editing them.

The package stores each property value as ranges.mjs holding one string
literal: base64 variable-length deltas, read in pairs (gap before the
range, length - 1).
"""

import os
import re
import sys

B64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"
B64DEC = {c: i for i, c in enumerate(B64)}

# Two-letter categories and the package's long value names. Cn (unassigned)
# has no table: the regular-expression engine never matches it.
CATEGORIES = [
    ("Lu", "Uppercase_Letter"), ("Ll", "Lowercase_Letter"),
    ("Lt", "Titlecase_Letter"), ("Lm", "Modifier_Letter"),
    ("Lo", "Other_Letter"),
    ("Mn", "Nonspacing_Mark"), ("Mc", "Spacing_Mark"),
    ("Me", "Enclosing_Mark"),
    ("Nd", "Decimal_Number"), ("Nl", "Letter_Number"),
    ("No", "Other_Number"),
    ("Pc", "Connector_Punctuation"), ("Pd", "Dash_Punctuation"),
    ("Ps", "Open_Punctuation"), ("Pe", "Close_Punctuation"),
    ("Pi", "Initial_Punctuation"), ("Pf", "Final_Punctuation"),
    ("Po", "Other_Punctuation"),
    ("Zs", "Space_Separator"), ("Zl", "Line_Separator"),
    ("Zp", "Paragraph_Separator"),
    ("Sm", "Math_Symbol"), ("Sc", "Currency_Symbol"),
    ("Sk", "Modifier_Symbol"), ("So", "Other_Symbol"),
    ("Cc", "Control"), ("Cf", "Format"), ("Cs", "Surrogate"),
    ("Co", "Private_Use"),
]
GROUPS = ["L", "M", "N", "P", "Z", "S", "C"]

# Block names are written as in the Unicode 4.0 block list with the spaces
# removed. The package spells them with its own aliases; these are the ones
# whose 4.0 spelling is not obtained by the general rule below.
BLOCK_SPELLING = {
    "Latin_1_Supplement": "Latin-1Supplement",
    "Cyrillic_Supplement": "CyrillicSupplementary",
    "CJK_Unified_Ideographs_Extension_A": "CJKUnifiedIdeographsExtensionA",
    "CJK_Unified_Ideographs_Extension_B": "CJKUnifiedIdeographsExtensionB",
}
# Names from the earlier block list used by XML Schema regular expressions,
# kept as aliases of the 4.0 blocks that replaced them.
BLOCK_ALIASES = {
    "Greek": ["Greek_And_Coptic"],
    "CombiningMarksforSymbols": ["Combining_Diacritical_Marks_For_Symbols"],
    "PrivateUse": ["Private_Use_Area", "Supplementary_Private_Use_Area_A",
                   "Supplementary_Private_Use_Area_B"],
}
EXPECTED_BLOCKS = 128


def decode_deltas(text):
    out = []
    i = 0
    while i < len(text):
        x = B64DEC[text[i]]
        i += 1
        kind = x & 56
        if kind in (32, 40):
            x = ((x & 15) << 6) | B64DEC[text[i]]
            i += 1
        elif kind == 48:
            x = ((x & 7) << 12) | (B64DEC[text[i]] << 6) | B64DEC[text[i + 1]]
            i += 2
        elif kind == 56:
            x = ((x & 7) << 18) | (B64DEC[text[i]] << 12) | \
                (B64DEC[text[i + 1]] << 6) | B64DEC[text[i + 2]]
            i += 3
        out.append(x)
    return out


def read_ranges(pkg, prop, value):
    path = os.path.join(pkg, prop, value, "ranges.mjs")
    with open(path, encoding="utf-8") as f:
        m = re.search(r"decodeRanges\('([^']*)'\)", f.read())
    if not m:
        sys.exit("cannot read " + path)
    deltas = decode_deltas(m.group(1))
    ranges = []
    end = -1  # exclusive end of the previous range
    for k in range(1, len(deltas), 2):
        begin = end + 1 + deltas[k - 1]
        end = begin + 1 + deltas[k]
        ranges.append((begin, end - 1))
    return ranges


def merge(ranges):
    out = []
    for lo, hi in sorted(ranges):
        if out and lo <= out[-1][1] + 1:
            out[-1] = (out[-1][0], max(out[-1][1], hi))
        else:
            out.append((lo, hi))
    return out


def block_spelling(pkg_name):
    if pkg_name in BLOCK_SPELLING:
        return BLOCK_SPELLING[pkg_name]
    words = pkg_name.split("_")
    text = ""
    for k, w in enumerate(words):
        if w in ("And", "For"):
            w = w.lower()
        if k == len(words) - 1 and k > 0 and w in ("A", "B"):
            text += "-" + w
        else:
            text += w
    return text


def list_dirs(path):
    return sorted(d for d in os.listdir(path)
                  if os.path.isdir(os.path.join(path, d)))


def count(ranges):
    return sum(hi - lo + 1 for lo, hi in ranges)


def fmt_ranges(name, ranges):
    lines = ["static const UcsRange %s[] = {" % name]
    row = []
    for lo, hi in ranges:
        row.append("{0x%04X, 0x%04X}" % (lo, hi))
        if len(row) == 4:
            lines.append("    " + ", ".join(row) + ",")
            row = []
    if row:
        lines.append("    " + ", ".join(row) + ",")
    lines.append("};")
    return lines


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    pkg = sys.argv[1]
    repo = sys.argv[2] if len(sys.argv) > 2 else \
        os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

    cats = {}
    for short, long_name in CATEGORIES:
        cats[short] = merge(read_ranges(pkg, "General_Category", long_name))
    for g in GROUPS:
        parts = [r for short, _ in CATEGORIES if short[0] == g
                 for r in cats[short]]
        cats[g] = merge(parts)

    pkg_blocks = {b: merge(read_ranges(pkg, "Block", b))
                  for b in list_dirs(os.path.join(pkg, "Block"))}
    blocks = {}
    for b, ranges in pkg_blocks.items():
        blocks[block_spelling(b)] = ranges
    for alias, sources in BLOCK_ALIASES.items():
        blocks[alias] = merge([r for s in sources for r in pkg_blocks[s]])
    if len(blocks) != EXPECTED_BLOCKS:
        sys.exit("expected %d block names, got %d" %
                 (EXPECTED_BLOCKS, len(blocks)))
    names = sorted(blocks, key=lambda s: s.encode())
    funcs = {}
    for n in names:
        f = "xmlUCSIs" + n.replace("-", "")
        if f in funcs.values():
            sys.exit("function name collision: " + f)
        funcs[n] = f

    cat_order = sorted(cats, key=lambda s: s.encode())
    write_source(repo, pkg, cats, cat_order, blocks, names, funcs)
    write_header(repo, cat_order, names, funcs)


HEADER_NOTE = """/*
 * Generated by tools/gen_unicode_tables.py from the Unicode 4.0 data
 * package @unicode/unicode-4.0.0; do not edit. To regenerate:
 *   npm install @unicode/unicode-4.0.0   (outside the source tree)
 *   python3 tools/gen_unicode_tables.py node_modules/@unicode/unicode-4.0.0
 */
"""


def write_source(repo, pkg, cats, cat_order, blocks, names, funcs):
    out = [HEADER_NOTE.rstrip("\n"), "",
           '#include "regexp/unicode_tables.h"', "",
           "#include <orvex/xmlunicode.h>", "",
           "namespace orvex::unicode {", ""]
    for c in cat_order:
        out += fmt_ranges("kCat%s" % c, cats[c])
        out.append("")
    all_block_ranges = []
    entries = []
    for n in names:
        entries.append((n, len(all_block_ranges), len(blocks[n])))
        all_block_ranges += blocks[n]
    out += fmt_ranges("kBlockRanges", all_block_ranges)
    out.append("")
    out.append("const UcsTable kCategories[] = {")
    for c in cat_order:
        out.append('    {"%s", kCat%s, %d, %d},' %
                   (c, c, len(cats[c]), count(cats[c])))
    out.append("};")
    out.append("const int kCategoryCount = %d;" % len(cat_order))
    out.append("")
    out.append("const UcsTable kBlocks[] = {")
    for n, first, nb in entries:
        out.append('    {"%s", kBlockRanges + %d, %d, %d},' %
                   (n, first, nb, count(blocks[n])))
    out.append("};")
    out.append("const int kBlockCount = %d;" % len(names))
    out.append("")
    out.append("}  // namespace orvex::unicode")
    out.append("")
    out.append("using orvex::unicode::kBlocks;")
    out.append("using orvex::unicode::kCategories;")
    out.append("using orvex::unicode::UcsContains;")
    out.append("")
    for k, c in enumerate(cat_order):
        out.append("int xmlUCSIsCat%s(int code) { return UcsContains(kCategories[%d], code); }"
                   % (c, k))
    out.append("")
    for k, n in enumerate(names):
        out.append("int %s(int code) { return UcsContains(kBlocks[%d], code); }"
                   % (funcs[n], k))
    path = os.path.join(repo, "src", "regexp", "unicode_tables.cpp")
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")


def write_header(repo, cat_order, names, funcs):
    out = ["/*",
           " * xmlunicode.h: Unicode 4.0 general categories and blocks.",
           " *",
           " * Generated by tools/gen_unicode_tables.py; do not edit.",
           " *",
           " * Every predicate returns 1 when the code point belongs to the",
           " * category or block and 0 otherwise. xmlUCSIsCat and xmlUCSIsBlock",
           " * take the name as written (case matters, no \"Is\" prefix) and",
           " * return -1 for a name they do not know. The one-letter categories",
           " * are the unions of their two-letter members; unassigned code points",
           " * (Cn) belong to no category.",
           " */",
           "#ifndef ORVEX_XMLUNICODE_H",
           "#define ORVEX_XMLUNICODE_H",
           "",
           "#include <orvex/xmlexports.h>",
           "",
           "ORVEX_BEGIN_DECLS",
           "",
           "ORVEX_API int xmlUCSIsCat(int code, const char *cat);",
           "ORVEX_API int xmlUCSIsBlock(int code, const char *block);",
           ""]
    for c in cat_order:
        out.append("ORVEX_API int xmlUCSIsCat%s(int code);" % c)
    out.append("")
    for n in names:
        out.append("ORVEX_API int %s(int code);" % funcs[n])
    out += ["", "ORVEX_END_DECLS", "", "#endif"]
    path = os.path.join(repo, "include", "orvex", "xmlunicode.h")
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
