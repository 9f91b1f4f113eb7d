#!/usr/bin/env python3
"""Fails when a file under src/ includes a header of a folder above its own.

The folders from the bottom of the house up; a file may include its own
folder, the folders before it, and (for a window) the shell folder it sits
in. The platform layer serves everything above the text helpers.
"""
import os
import re
import sys

ORDER = [
    "base", "log", "json", "model", "runtime", "platform", "net", "store", "game",
    "orchestrator", "updater", "state", "ipc", "shell", "shell/gtk", "shell/headless",
    "shell/webview2", "commands", "app", "programs/gtk", "programs/headless", "programs/windows",
]
# Kept on purpose, each with its reason:
ALLOWED = {
    # The spawner's interface is owned by its user: the launcher in game/
    # states what it needs, the platform layer realises it.
    ("platform/process.h", "game/process_spawner.h"),
    # The error type logs a command's failure as it becomes the answer; the
    # log itself uses only base's header-only text helpers.
    ("base/error.cc", "log/log.h"),
}
# The windows share nothing with one another.
SIBLINGS_APART = {"shell/gtk", "shell/headless", "shell/webview2", "programs/gtk", "programs/headless",
                  "programs/windows"}


def rank(folder):
    return ORDER.index(folder) if folder in ORDER else None


def main(src):
    faults = []
    for root, _, files in os.walk(src):
        for name in sorted(files):
            if not name.endswith((".h", ".cc", ".c")):
                continue
            path = os.path.join(root, name)
            rel = os.path.relpath(path, src).replace(os.sep, "/")
            own = rel.rsplit("/", 1)[0] if "/" in rel else "."
            # compat/ holds a system header stand-in of the WebView2 window.
            if own.endswith("/compat"):
                own = own[: -len("/compat")]
            if rank(own) is None:
                faults.append(f"{rel}: its folder {own} has no place in the order")
                continue
            with open(path, encoding="utf-8", errors="replace") as f:
                text = f.read()
            for m in re.finditer(r'^\s*#\s*include\s+"([^"]+)"', text, re.M):
                inc = m.group(1)
                if "/" not in inc:
                    continue
                target = inc.rsplit("/", 1)[0]
                if target == own or (rel, inc) in ALLOWED or rank(target) is None:
                    continue
                if target in SIBLINGS_APART and own in SIBLINGS_APART and not own.startswith("programs/"):
                    faults.append(f"{rel}: includes {inc} of another window")
                elif rank(target) > rank(own) and not (own.startswith("programs/") and target.startswith("shell/")):
                    faults.append(f"{rel}: includes {inc}, above its folder {own}")
    for f in faults:
        print(f)
    print(f"{len(faults)} include(s) pointing up" if faults else "every include points down")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..", "src")))
