#!/usr/bin/env python3
"""Makes, with the real tools, the zip archives the extraction tests of the
Windows build read (that build runs under Wine and cannot start the Linux
tools itself). Each archive is made as the Linux tests make it for
themselves: Python's zipfile, Info-ZIP's zip, 7-Zip, and the entry-by-entry
writer of tests/unit/archive_tools.h (for zstd and XZ entries).

Usage: zip_fixtures.py OUT_DIR ARCHIVE_TOOLS_H
"""
import json
import os
import re
import subprocess
import sys
import tempfile
import zipfile

out_dir, tools_header = sys.argv[1], sys.argv[2]
os.makedirs(out_dir, exist_ok=True)


def big_text(n):
    s, i = [], 0
    size = 0
    while size < n:
        line = "line %d of the client\n" % (i * 7919 % 1000)
        s.append(line)
        size += len(line)
        i += 1
    return "".join(s)


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8", newline="") as f:
        f.write(data)


def out(name):
    path = os.path.join(out_dir, name)
    if os.path.exists(path):
        os.remove(path)
    return path


def python_zip(name, compression, entries):
    with zipfile.ZipFile(out(name), "w", getattr(zipfile, compression)) as z:
        for entry, data in entries:
            z.writestr(entry, data)


def run(argv, cwd):
    subprocess.run(argv, cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


text = big_text(200000)
small = "hello\n"
client = [("Client/Wow.exe", text), ("Client/Data/a.txt", small)]
for compression in ("ZIP_STORED", "ZIP_DEFLATED", "ZIP_BZIP2", "ZIP_LZMA"):
    python_zip(compression + ".zip", compression, client)
python_zip("whole.zip", "ZIP_DEFLATED", [("a.txt", big_text(50000))])
python_zip("empty.zip", "ZIP_STORED", [])
python_zip("new.zip", "ZIP_DEFLATED", [("Wow.exe", "new")])
python_zip("client.zip", "ZIP_DEFLATED",
           [("Client/Wow.exe", "MZ new"), ("Client/Data/common.MPQ", "data"),
            ("Client/WTF/Config.wtf", "SET realmlist archive\r\n"),
            ("Client/WTF/Account/HERO/macros-cache.txt", "archive macros"),
            ("Client/WTF/Launcher.wtf", "from the archive")])

with tempfile.TemporaryDirectory() as work:
    # zstd and XZ entries through the tests' own writer.
    writer = re.search(r'R"PY\((.*?)\)PY"', open(tools_header, encoding="utf-8").read(), re.S).group(1)
    write(os.path.join(work, "zipwriter.py"), writer)
    write(os.path.join(work, "zx.json"), json.dumps({"out": out("zx.zip"), "entries": [
        {"name": "Client/Wow.exe", "data": text, "method": 93},
        {"name": "Client/Data/a.txt", "data": small, "method": 95}]}))
    run([sys.executable, "zipwriter.py", "zx.json"], work)

    src = os.path.join(work, "src")
    write(os.path.join(src, "Client", "Wow.exe"), text)
    write(os.path.join(src, "Client", "Data", "a.txt"), small)
    run(["zip", "-qr", out("infozip.zip"), "Client"], src)
    for method in ("Deflate", "BZip2", "LZMA"):
        run(["7z", "a", "-tzip", "-mm=" + method, out("7z-%s.zip" % method), "Client"], src)

    links = os.path.join(work, "links")
    write(os.path.join(links, "real.txt"), "data")
    os.symlink("/etc/passwd", os.path.join(links, "link"))
    run(["zip", "-qy", out("links.zip"), "real.txt", "link"], links)

    mixed = os.path.join(work, "mixed")
    for name, data in (("a.txt", "one"), ("b.txt", "two"), ("c.txt", "secret"), ("d.txt", "four")):
        write(os.path.join(mixed, name), data)
    target = out("mixed.zip")
    run(["zip", "-q", target, "a.txt", "b.txt"], mixed)
    run(["zip", "-q", "-P", "pw", target, "c.txt"], mixed)
    run(["zip", "-q", target, "d.txt"], mixed)

    # The client archive the download tests serve: stored, by Info-ZIP.
    download = os.path.join(work, "download")
    exe = "".join(chr(ord("a") + (i * 31 % 26)) for i in range(300000))
    write(os.path.join(download, "Client", "Wow.exe"), exe)
    write(os.path.join(download, "Client", "Data", "enUS", "locale.mpq"), "mpq")
    run(["zip", "-qr0", out("download-client.zip"), "Client"], download)
