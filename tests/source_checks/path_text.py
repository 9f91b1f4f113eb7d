#!/usr/bin/env python3
"""Fails when the core turns text into a path, or a path into text, other than
through platform::path_from_utf8 / path_to_utf8 (or path_bytes /
path_from_bytes for exact names): the standard library's own conversions
read and write narrow strings in the ANSI code page on Windows.

Joining a std::string to a path does not compile in the core (see
src/base/path_text_guard.h); this check covers what a compiler cannot
refuse: constructions and the narrow accessors.

Usage: path_text.py SOURCE_DIR (the repository's src/ folder)."""
import pathlib
import re
import sys

FORBIDDEN = [
    (re.compile(r"\.(u8string|string|generic_string|generic_u8string)\(\)"), "a path's narrow text"),
    (re.compile(r"\bu8path\("), "u8path"),
    (re.compile(r"\bpath\s*[({]\s*(std::)?(string|u8string|u8string_view|string_view)\b"), "a path made from a string"),
    (re.compile(r"\bpath\s*[({]\s*reinterpret_cast<const char8_t"), "a path made from bytes as UTF-8"),
]
# The conversions themselves, where they are defined.
ALLOWED = {"platform/path_bytes_posix.cc", "platform/path_bytes_windows.cc"}


def main() -> int:
    src = pathlib.Path(sys.argv[1])
    found = []
    for file in sorted(src.rglob("*")):
        if file.suffix not in (".cc", ".h") or file.relative_to(src).as_posix() in ALLOWED:
            continue
        for number, line in enumerate(file.read_text(encoding="utf-8", errors="replace").splitlines(), 1):
            code = line.split("//", 1)[0]
            for pattern, what in FORBIDDEN:
                if pattern.search(code):
                    found.append(f"{file.relative_to(src)}:{number}: {what}: {line.strip()}")
    for f in found:
        print(f)
    if found:
        print(f"{len(found)} conversion(s) between text and paths outside platform/path_bytes.h")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
