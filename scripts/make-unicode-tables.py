#!/usr/bin/env python3
"""Writes src/base/unicode_tables.h from the Unicode Character Database.

Usage: scripts/make-unicode-tables.py [UCD_DIR] [OUTPUT]
  UCD_DIR defaults to /usr/share/unicode (Debian's unicode-data package);
  OUTPUT to src/base/unicode_tables.h beside this script's folder.

Reads UnicodeData.txt (decompositions, canonical combining classes),
CompositionExclusions.txt and DerivedNormalizationProps.txt when present
(Full_Composition_Exclusion), CaseFolding.txt (statuses C and F),
auxiliary/GraphemeBreakProperty.txt and emoji/emoji-data.txt
(Extended_Pictographic). The tables:
  - kDecompKeys / kDecompPool: each code point's full compatibility
    decomposition (NFKD of one code point; Hangul syllables are left to the
    algorithm), and kFoldKeys / kFoldPool: the same after case folding,
    NFKD(fold(NFKD(c))) taken until it no longer changes;
  - kCombiningRanges: runs of code points with one nonzero canonical
    combining class;
  - kCompositionKeys / kCompositionValues: (first << 21 | second) for the
    primary composites that are not excluded, sorted, and kComposingStarters:
    the seconds among them whose class is 0;
  - kGraphemeRanges: runs of one grapheme break property (Extended_
    Pictographic as a value of its own).
Every key array is sorted for a binary search. Run it again after the
database changes; the output is data only.
"""
import os
import re
import sys

here = os.path.dirname(os.path.abspath(__file__))
ucd = sys.argv[1] if len(sys.argv) > 1 else "/usr/share/unicode"
output = sys.argv[2] if len(sys.argv) > 2 else os.path.join(here, "..", "src", "base", "unicode_tables.h")


def lines(name):
    with open(os.path.join(ucd, name), encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                yield [field.strip() for field in line.split(";")]


def version_of(name):
    with open(os.path.join(ucd, name), encoding="utf-8") as f:
        m = re.search(r"-(\d+\.\d+\.\d+)\.txt", f.readline())
    return m.group(1) if m else "unknown"


def code_range(text):
    if ".." in text:
        a, b = text.split("..")
        return int(a, 16), int(b, 16)
    return int(text, 16), int(text, 16)


# --- UnicodeData.txt: ranges given as First/Last pairs have no mappings.
ccc = {}
decomposition = {}  # cp -> (is_compat, [cps])
for fields in lines("UnicodeData.txt"):
    cp = int(fields[0], 16)
    if fields[3] != "0":
        ccc[cp] = int(fields[3])
    d = fields[5]
    if d:
        compat = d.startswith("<")
        if compat:
            d = d.split(">", 1)[1].strip()
        decomposition[cp] = (compat, [int(x, 16) for x in d.split()])

S_BASE, L_BASE, V_BASE, T_BASE = 0xAC00, 0x1100, 0x1161, 0x11A7
S_COUNT = 11172


def is_hangul(cp):
    return S_BASE <= cp < S_BASE + S_COUNT


def hangul_decompose(cp):
    s = cp - S_BASE
    out = [L_BASE + s // 588, V_BASE + (s % 588) // 28]
    if s % 28:
        out.append(T_BASE + s % 28)
    return out


def full_decompose(cp, compat):
    if is_hangul(cp):
        return hangul_decompose(cp)
    entry = decomposition.get(cp)
    if not entry or (entry[0] and not compat):
        return [cp]
    out = []
    for c in entry[1]:
        out.extend(full_decompose(c, compat))
    return out


def canonical_order(cps):
    out = list(cps)
    for i in range(1, len(out)):
        j = i
        while j > 0 and ccc.get(out[j], 0) != 0 and ccc.get(out[j - 1], 0) > ccc.get(out[j], 0):
            out[j - 1], out[j] = out[j], out[j - 1]
            j -= 1
    return out


def nfkd(cps):
    out = []
    for c in cps:
        out.extend(full_decompose(c, True))
    return canonical_order(out)


# --- Case folding: the full mappings (C and F).
folding = {}
for fields in lines("CaseFolding.txt"):
    if fields[1] in ("C", "F"):
        folding[int(fields[0], 16)] = [int(x, 16) for x in fields[2].split()]


def fold(cps):
    out = []
    for c in cps:
        out.extend(folding.get(c, [c]))
    return out


def folded_decomposition(cp):
    now = nfkd([cp])
    while True:
        after = nfkd(fold(now))
        if after == now:
            return now
        now = after


# --- Composition exclusions.
excluded = set()
if os.path.exists(os.path.join(ucd, "DerivedNormalizationProps.txt")):
    for fields in lines("DerivedNormalizationProps.txt"):
        if len(fields) >= 2 and fields[1] == "Full_Composition_Exclusion":
            a, b = code_range(fields[0])
            excluded.update(range(a, b + 1))
else:
    for fields in lines("CompositionExclusions.txt"):
        a, b = code_range(fields[0])
        excluded.update(range(a, b + 1))
    for cp, (compat, d) in decomposition.items():
        if compat:
            continue
        if len(d) == 1 or ccc.get(cp, 0) != 0 or ccc.get(d[0], 0) != 0:
            excluded.add(cp)  # singletons and non-starter decompositions

compositions = {}
for cp, (compat, d) in decomposition.items():
    if compat or cp in excluded or len(d) != 2:
        continue
    compositions[(d[0] << 21) | d[1]] = cp

# --- The decomposition tables: only code points that change.
decomp = {}
folded = {}
for cp in range(0x110000):
    if 0xD800 <= cp <= 0xDFFF or is_hangul(cp):
        continue
    if cp in decomposition:
        d = full_decompose(cp, True)
        if d != [cp]:
            decomp[cp] = d
    if cp in decomposition or cp in folding:
        f = folded_decomposition(cp)
        if f != decomp.get(cp, [cp]):
            folded[cp] = f

# --- Combining classes as runs.
combining = []
for cp in sorted(ccc):
    if combining and combining[-1][1] == cp - 1 and combining[-1][2] == ccc[cp]:
        combining[-1][1] = cp
    else:
        combining.append([cp, cp, ccc[cp]])

# --- Grapheme break properties.
GB_VALUES = ["Other", "CR", "LF", "Control", "Extend", "ZWJ", "Regional_Indicator", "Prepend",
             "SpacingMark", "L", "V", "T", "LV", "LVT", "Extended_Pictographic"]
gb = {}
for fields in lines("auxiliary/GraphemeBreakProperty.txt"):
    a, b = code_range(fields[0])
    for cp in range(a, b + 1):
        gb[cp] = GB_VALUES.index(fields[1])
for fields in lines("emoji/emoji-data.txt"):
    if fields[1] != "Extended_Pictographic":
        continue
    a, b = code_range(fields[0])
    for cp in range(a, b + 1):
        if gb.get(cp, 0) != 0:
            sys.exit("U+%04X is Extended_Pictographic and %s" % (cp, GB_VALUES[gb[cp]]))
        gb[cp] = GB_VALUES.index("Extended_Pictographic")
grapheme = []
for cp in sorted(gb):
    if grapheme and grapheme[-1][1] == cp - 1 and grapheme[-1][2] == gb[cp]:
        grapheme[-1][1] = cp
    else:
        grapheme.append([cp, cp, gb[cp]])


def mapping_table(name, mapping):
    keys, pool = [], []
    for cp in sorted(mapping):
        keys.append((cp, len(pool)))
        pool.extend(mapping[cp])
    if len(pool) >= 1 << 16:
        sys.exit("the %s pool is too long for 16-bit starts" % name)
    out = ["const uint32_t k%sKeys[%d] = {" % (name, len(keys))]
    out.extend(wrap(["0x%X" % k[0] for k in keys]))
    out.append("};")
    out.append("// Where each code point's mapping starts in k%sPool; it ends where the" % name)
    out.append("// next one's starts.")
    out.append("const uint16_t k%sStarts[%d] = {" % (name, len(keys) + 1))
    out.extend(wrap([str(k[1]) for k in keys] + [str(len(pool))]))
    out.append("};")
    out.append("const uint32_t k%sPool[%d] = {" % (name, len(pool)))
    out.extend(wrap(["0x%X" % c for c in pool]))
    out.append("};")
    return out


def wrap(items, width=100):
    rows, row = [], "   "
    for item in items:
        if len(row) + len(item) + 2 > width:
            rows.append(row)
            row = "   "
        row += " " + item + ","
    if row.strip():
        rows.append(row)
    return rows


version = version_of("CaseFolding.txt")
body = []
body.append("#pragma once")
body.append("// Generated by scripts/make-unicode-tables.py from the Unicode Character")
body.append("// Database %s: data only. Do not edit; run the script again." % version)
body.append("#include <cstdint>")
body.append("")
body.append("namespace unicode_tables {")
body.append("")
body.append('const char kVersion[] = "%s";' % version)
body.append("")
body.append("// Each code point's full compatibility decomposition (NFKD of it alone).")
body.extend(mapping_table("Decomp", decomp))
body.append("")
body.append("// The same after full case folding, NFKD(fold(NFKD(c))) until it stays, where")
body.append("// it differs from the decomposition alone.")
body.extend(mapping_table("Fold", folded))
body.append("")
body.append("// Runs of code points with one nonzero canonical combining class:")
body.append("// first, last, class.")
body.append("const uint32_t kCombiningRanges[%d][3] = {" % len(combining))
body.extend(wrap(["{0x%X, 0x%X, %d}" % tuple(r) for r in combining]))
body.append("};")
body.append("")
body.append("// Primary composites: (first << 21 | second) and the composite.")
ckeys = sorted(compositions)
body.append("const uint64_t kCompositionKeys[%d] = {" % len(ckeys))
body.extend(wrap(["0x%XULL" % k for k in ckeys]))
body.append("};")
body.append("const uint32_t kCompositionValues[%d] = {" % len(ckeys))
body.extend(wrap(["0x%X" % compositions[k] for k in ckeys]))
body.append("};")
seconds = sorted(set(k & 0x1FFFFF for k in ckeys if ccc.get(k & 0x1FFFFF, 0) == 0))
body.append("// The starters that are the second of a composite (Hangul jamo aside).")
body.append("const uint32_t kComposingStarters[%d] = {" % len(seconds))
body.extend(wrap(["0x%X" % c for c in seconds]))
body.append("};")
body.append("")
body.append("// Grapheme break property values, in this order.")
body.append("enum GraphemeBreak {")
body.append("  " + ", ".join("GB_%s" % v.upper() for v in GB_VALUES))
body.append("};")
body.append("// Runs of one grapheme break property: first, last, value (GB_OTHER elsewhere).")
body.append("const uint32_t kGraphemeRanges[%d][3] = {" % len(grapheme))
body.extend(wrap(["{0x%X, 0x%X, %d}" % tuple(r) for r in grapheme]))
body.append("};")
body.append("")
body.append("}  // namespace unicode_tables")
with open(output, "w", encoding="utf-8") as f:
    f.write("\n".join(body) + "\n")
print("%s: Unicode %s, %d decompositions, %d folds, %d combining runs, %d composites, %d grapheme runs" %
      (output, version, len(decomp), len(folded), len(combining), len(ckeys), len(grapheme)))
