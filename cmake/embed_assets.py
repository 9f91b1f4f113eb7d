#!/usr/bin/env python3
"""Turns a built web UI folder into a C++ source holding every file as one
brotli stream, its content type, the SHA-256 hash sources of the scripts and
the content security policy built from them."""
import base64
import hashlib
import os
import re
import subprocess
import sys

CONTENT_TYPES = {
    ".html": "text/html",
    ".js": "text/javascript",
    ".mjs": "text/javascript",
    ".css": "text/css",
    ".png": "image/png",
    ".jpg": "image/jpeg",
    ".jpeg": "image/jpeg",
    ".gif": "image/gif",
    ".webp": "image/webp",
    ".svg": "image/svg+xml",
    ".ico": "image/vnd.microsoft.icon",
    ".woff": "application/font-woff",
    ".woff2": "application/font-woff",
    ".ttf": "font/ttf",
    ".json": "application/json",
    ".txt": "text/plain",
}


def c_bytes(data: bytes) -> str:
    # Every byte as \xNN so that no escape can run into the next character.
    lines = []
    for i in range(0, len(data), 64):
        lines.append('"' + "".join("\\x%02x" % b for b in data[i : i + 64]) + '"')
    return "\n    ".join(lines) if lines else '""'


def c_str(s: str) -> str:
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"'


def main():
    dist, out, brotli = sys.argv[1], sys.argv[2], sys.argv[3]
    files = []
    for root, _, names in os.walk(dist):
        for n in names:
            full = os.path.join(root, n)
            rel = "/" + os.path.relpath(full, dist).replace(os.sep, "/")
            files.append((rel, full))
    files.sort(key=lambda f: f[0].encode())
    if not any(rel == "/index.html" for rel, _ in files):
        sys.exit("embed_assets: %s has no index.html" % dist)

    page = open(os.path.join(dist, "index.html"), encoding="utf-8").read()
    referenced = re.findall(r'<script[^>]*src="([^"]+)"', page)
    scripts = [rel for rel, _ in files if rel.endswith(".js")]
    ordered = [s for s in referenced if s in scripts] + [s for s in scripts if s not in referenced]
    hashes = []
    for s in ordered:
        data = open(os.path.join(dist, s.lstrip("/")), "rb").read()
        hashes.append("'sha256-" + base64.b64encode(hashlib.sha256(data).digest()).decode() + "'")

    csp = (
        "default-src 'self'; "
        "script-src 'self' " + " ".join(hashes) + "; "
        "style-src 'self' 'unsafe-inline'; "
        "img-src 'self' asset: http: https: data: blob:; "
        "font-src 'self' data:; "
        "connect-src 'self'; "
        "object-src 'none'; base-uri 'none'; form-action 'none'; frame-src 'none'"
    )

    body = []
    table = []
    for i, (rel, full) in enumerate(files):
        raw = open(full, "rb").read()
        comp = subprocess.run([brotli, "-c", "-q", "11", "-w", "22", full], check=True, capture_output=True).stdout
        ext = os.path.splitext(rel)[1].lower()
        ctype = CONTENT_TYPES.get(ext, "application/octet-stream")
        body.append("constexpr char kData%d[] =\n    %s;" % (i, c_bytes(comp)))
        table.append("    {%s, {kData%d, %d}, %s, %d}," % (c_str(rel), i, len(comp), c_str(ctype), len(raw)))

    with open(out + ".tmp", "w") as f:
        f.write("// Generated from the built web UI; do not edit.\n")
        f.write('#include "shell/embedded_assets.h"\n\nnamespace qelvarn {\nnamespace {\n\n')
        f.write("\n".join(body))
        f.write("\n\nconstexpr EmbeddedAsset kAssets[] = {\n" + "\n".join(table) + "\n};\n\n")
        f.write("constexpr std::string_view kScriptHashes[] = {\n")
        for h in hashes:
            f.write("    %s,\n" % c_str(h))
        if not hashes:
            f.write('    "",\n')
        f.write("};\n\n}  // namespace\n\n")
        f.write("const EmbeddedAssetSet& embedded_asset_set() {\n")
        f.write("  static const EmbeddedAssetSet set{\n")
        f.write("      std::span<const EmbeddedAsset>(kAssets),\n")
        f.write("      std::span<const std::string_view>(kScriptHashes, %d),\n" % len(hashes))
        f.write("      {},\n")
        f.write("      %s};\n" % c_str(csp))
        f.write("  return set;\n}\n\n}  // namespace qelvarn\n")
    os.replace(out + ".tmp", out)


if __name__ == "__main__":
    main()
