#!/usr/bin/python3
"""Turns an OpenType font with PostScript (CFF) outlines into one with
TrueType outlines, for the page's two .ttf faces.

    /usr/bin/python3 docs/fonts/otf_to_ttf.py IN.otf OUT.ttf

Needs Debian's python3-fonttools. Cubic curves become quadratic ones within
one font unit; hinting is dropped (the faces are for a web view, which does
its own rasterising).
"""
import sys

from fontTools.pens.cu2quPen import Cu2QuPen
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTFont, newTable

# Allowed distance, in font units, between a cubic curve and its quadratic
# stand-in; one unit of a 1000-unit em cannot be seen at any text size.
MAX_ERROR = 1.0


def convert(source, target):
    font = TTFont(source)
    glyph_order = font.getGlyphOrder()
    glyph_set = font.getGlyphSet()

    glyf = newTable("glyf")
    glyf.glyphOrder = glyph_order
    glyf.glyphs = {}
    for name in glyph_order:
        pen = TTGlyphPen(glyph_set)
        glyph_set[name].draw(Cu2QuPen(pen, MAX_ERROR, reverse_direction=True))
        glyf.glyphs[name] = pen.glyph()
    font["glyf"] = glyf
    font["loca"] = newTable("loca")

    # Vertical origins belong to CFF fonts; the vertical metrics stay.
    for tag in ("CFF ", "VORG"):
        if tag in font:
            del font[tag]

    maxp = font["maxp"]
    maxp.tableVersion = 0x00010000
    for field in ("maxZones", "maxTwilightPoints", "maxStorage", "maxFunctionDefs",
                  "maxInstructionDefs", "maxStackElements", "maxSizeOfInstructions",
                  "maxComponentElements"):
        setattr(maxp, field, 0)
    maxp.maxZones = 1
    maxp.maxComponentDepth = 0

    post = font["post"]
    post.formatType = 2.0
    post.extraNames = []
    post.mapping = {}
    post.glyphOrder = glyph_order

    font["head"].glyphDataFormat = 0
    font.sfntVersion = "\x00\x01\x00\x00"
    font.save(target)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: otf_to_ttf.py IN.otf OUT.ttf")
    convert(sys.argv[1], sys.argv[2])
