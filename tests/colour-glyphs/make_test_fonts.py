#!/usr/bin/env python3
"""Writes the two small faces the colour glyph test draws from, both of the
family "Segoe UI Emoji" so that the Windows glyph source takes them as the
emoji face:

  colour-test.ttf  U+1F600 as a COLR/CPAL glyph of two layers: a red
                   square on the left, a blue square on the right that
                   covers part of it (the later layer on top)
                   and U+1F601 as a glyph without colour layers (a
                   white square x 200..800, y 0..500, as any other face's)
  plain-test.ttf   the same glyphs without COLR/CPAL (grey outlines)

Their ascent and descent (900 and 300 a 1000 em) make the line taller than
the em, so that a glyph drawn at the line height instead of the em shows.

Usage: make_test_fonts.py OUTPUT_DIR
"""
import os
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen

EMOJI = 0x1F600
UNLAYERED = 0x1F601
UPM = 1000
ADVANCE = 1000
# x0, y0, x1, y1 in font units (y up from the baseline)
RED_SQUARE = (100, 0, 600, 700)
BLUE_SQUARE = (400, 0, 900, 700)
WHOLE = (100, 0, 900, 700)
UNLAYERED_SQUARE = (200, 0, 800, 500)
RED = (1.0, 0.0, 0.0, 1.0)
BLUE = (0.0, 0.0, 1.0, 1.0)


def rect(box):
    pen = TTGlyphPen(None)
    x0, y0, x1, y1 = box
    pen.moveTo((x0, y0))
    pen.lineTo((x0, y1))
    pen.lineTo((x1, y1))
    pen.lineTo((x1, y0))
    pen.closePath()
    return pen.glyph()


def build(path, colour):
    order = [".notdef", "space", "emoji", "red_layer", "blue_layer", "unlayered"]
    fb = FontBuilder(UPM, isTTF=True)
    fb.setupGlyphOrder(order)
    fb.setupCharacterMap({0x20: "space", EMOJI: "emoji", UNLAYERED: "unlayered"})
    empty = TTGlyphPen(None).glyph()
    fb.setupGlyf({
        ".notdef": rect((50, 0, 450, 700)),
        "space": empty,
        "emoji": rect(WHOLE),
        "red_layer": rect(RED_SQUARE),
        "blue_layer": rect(BLUE_SQUARE),
        "unlayered": rect(UNLAYERED_SQUARE),
    })
    metrics = {}
    glyf = fb.font["glyf"]
    for name in order:
        g = glyf[name]
        lsb = getattr(g, "xMin", 0) if g.numberOfContours else 0
        metrics[name] = (ADVANCE if name != ".notdef" else 500, lsb)
    fb.setupHorizontalMetrics(metrics)
    fb.setupHorizontalHeader(ascent=900, descent=-300)
    family = "Segoe UI Emoji"
    fb.setupNameTable({"familyName": family, "styleName": "Regular",
                       "uniqueFontIdentifier": family + (" colour test" if colour else " plain test"),
                       "fullName": family, "psName": "SegoeUIEmoji-Test"})
    fb.setupOS2(sTypoAscender=900, sTypoDescender=-300, sTypoLineGap=0,
                usWinAscent=900, usWinDescent=300, ulUnicodeRange1=1, ulUnicodeRange2=1 << 25,
                achVendID="QMTS")
    fb.setupPost()
    if colour:
        fb.setupCOLR({"emoji": [("red_layer", 0), ("blue_layer", 1)]}, version=0)
        fb.setupCPAL([[RED, BLUE]])
    fb.save(path)


def main():
    if len(sys.argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    build(os.path.join(out, "colour-test.ttf"), True)
    build(os.path.join(out, "plain-test.ttf"), False)
    return 0


if __name__ == "__main__":
    sys.exit(main())
