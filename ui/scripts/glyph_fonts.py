#!/usr/bin/env python3
"""Cuts the glyph fonts of the page: for every character that the page's
texts use and the text fonts lack, one small font file from a Debian font.

Reads a JSON request on standard input:
  {"out": folder, "text_fonts": [files], "mono": [files], "colour": file,
   "chars": [{"cp": code point, "colour": bool}]}
A character the text fonts cover is left to them. A character meant as a
colour emoji comes from the colour font; any other from the first
monochrome font that has it (so CSS colours it), else from the colour font.
Writes one WOFF2 file per source font used into `out` and prints
  {"faces": [{"file": name, "family": "mono"|"colour", "cps": [...]}],
   "uncovered": [code points no font has]}
With --cmap FILE..., prints {"FILE": [code points]} instead."""
import json
import os
import sys

from fontTools import subset
from fontTools.ttLib import TTFont


def cmap_of(path):
    font = TTFont(path, lazy=True)
    try:
        return set(font.getBestCmap() or {})
    finally:
        font.close()


def cut(source, cps, target, colour):
    options = subset.Options()
    options.flavor = "woff2"
    options.hinting = False
    options.desubroutinize = True
    options.name_IDs = [1, 2, 4, 6]
    options.layout_features = [] if colour else ["*"]
    if colour:
        # The colour font's ligature tables (flags, sequences) are not needed
        # for single code points and would pull in most of the font.
        options.drop_tables += ["GSUB"]
    font = subset.load_font(source, options)
    sub = subset.Subsetter(options)
    sub.populate(unicodes=sorted(cps))
    sub.subset(font)
    subset.save_font(font, target, options)


def main():
    if sys.argv[1:2] == ["--cmap"]:
        print(json.dumps({f: sorted(cmap_of(f)) for f in sys.argv[2:]}))
        return
    req = json.load(sys.stdin)
    text = set()
    for f in req["text_fonts"]:
        text |= cmap_of(f)
    mono = [(f, cmap_of(f)) for f in req["mono"]]
    colour_file = req["colour"]
    colour_cmap = cmap_of(colour_file)

    picked = {}  # source file -> set of code points
    uncovered = []
    for ch in req["chars"]:
        cp = ch["cp"]
        if cp in text:
            continue
        source = None
        if ch["colour"] and cp in colour_cmap:
            source = colour_file
        else:
            source = next((f for f, cmap in mono if cp in cmap), None)
            if source is None and cp in colour_cmap:
                source = colour_file
        if source is None:
            uncovered.append(cp)
        else:
            picked.setdefault(source, set()).add(cp)

    faces = []
    os.makedirs(req["out"], exist_ok=True)
    order = [f for f, _ in mono] + [colour_file]
    for source in order:
        cps = picked.get(source)
        if not cps:
            continue
        is_colour = source == colour_file
        name = "qelvarn-%s-%s.woff2" % ("emoji" if is_colour else "symbols", len(faces) + 1)
        cut(source, cps, os.path.join(req["out"], name), is_colour)
        faces.append({"file": name, "family": "colour" if is_colour else "mono", "cps": sorted(cps)})
    print(json.dumps({"faces": faces, "uncovered": uncovered}))


if __name__ == "__main__":
    main()
