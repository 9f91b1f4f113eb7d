#!/bin/sh
# Builds src/assets/fonts/qelvarn-emoji.woff2: the colour emoji that the
# page's own texts use (folder button, room states, raid labels, warnings),
# cut from Debian's Noto Color Emoji (bitmap colour glyphs, which every web
# engine we run draws). The result is committed; rerun this after adding an
# emoji to a text, and add its code point to the list here and to the
# unicode-range in src/emoji.css.
# Needs: apt-get install fonts-noto-color-emoji python3-fonttools python3-brotli
set -eu
cd "$(dirname "$0")/.."
# 🏁 ⚠ ✅ ❌ 🔄 🛑 ⏳ ⚔ ⚙ 📁 🗼 🌋
CODEPOINTS=U+1F3C1,U+26A0,U+2705,U+274C,U+1F504,U+1F6D1,U+23F3,U+2694,U+2699,U+1F4C1,U+1F5FC,U+1F30B,U+FE0F
/usr/bin/python3 -m fontTools.subset /usr/share/fonts/truetype/noto/NotoColorEmoji.ttf \
  --unicodes="$CODEPOINTS" --flavor=woff2 --no-hinting --drop-tables+=GSUB \
  --output-file=src/assets/fonts/qelvarn-emoji.woff2
