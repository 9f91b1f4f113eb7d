#!/usr/bin/env python3
"""Writes the program file's icon: one 256 x 256 image, 32 bits per pixel,
every pixel fully transparent (the blank default window icon of the
application configuration). Usage: write_icon.py OUT.ico"""
import struct
import sys

SIZE = 256
pixels = bytes(SIZE * SIZE * 4)          # BGRA, alpha 0
mask = b"\xff" * (SIZE * SIZE // 8)      # 1 bit per pixel: transparent
header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 32, 0, len(pixels), 0, 0, 0, 0)
image = header + pixels + mask
directory = struct.pack("<HHH", 0, 1, 1)
entry = struct.pack("<BBBBHHII", 0, 0, 0, 0, 1, 32, len(image), 6 + 16)
with open(sys.argv[1], "wb") as out:
    out.write(directory + entry + image)
