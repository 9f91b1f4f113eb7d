#!/usr/bin/env python3
"""scripts/setup on machines that lack what no Debian 12 package brings.

Runs a copy of scripts/setup with a PATH of its own: the machine's tools it
needs plus stand-ins for node, npm, dotnet and Debian's package tools, which
record what they were asked. Set-up must stop before installing anything,
naming what is missing and how to go on, and must never install a Node.js
the page's build cannot use.

Usage: setup_prerequisites.py REPOSITORY
"""
import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest

REPO = sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")

# The machine's own tools that the script runs.
TOOLS = ["bash", "sh", "env", "dirname", "grep", "sed", "awk", "tee", "rm", "cmp", "cp", "mkdir", "cat", "id",
         "mktemp", "mv", "printf", "tr", "head"]


class Machine:
    """A throw-away checkout of the set-up scripts and a PATH of stand-ins."""

    def __init__(self, node=None, npm=True, dotnet_sdks=None, candidate="18.19.0+dfsg-6~deb12u2",
                 missing=("cmake",), debian_node=False, sdk_restored=False):
        self.dir = tempfile.mkdtemp(prefix="qelvarn-setup-")
        self.repo = os.path.join(self.dir, "repo")
        self.bin = os.path.join(self.dir, "bin")
        self.log = os.path.join(self.dir, "calls.log")
        os.makedirs(os.path.join(self.repo, "scripts"))
        os.makedirs(os.path.join(self.repo, "packaging", "windows", "webview2-sdk"))
        os.makedirs(self.bin)
        for script in ("setup", "webview2-sdk"):
            shutil.copy(os.path.join(REPO, "scripts", script), os.path.join(self.repo, "scripts", script))
        shutil.copy(os.path.join(REPO, "packaging", "windows", "webview2-sdk", "webview2-sdk.csproj"),
                    os.path.join(self.repo, "packaging", "windows", "webview2-sdk"))
        # A Windows-libraries step that must not run from these checks.
        self.stub("windows-deps", 'echo "windows-deps $*" >> "$CALLS"', folder=os.path.join(self.repo, "scripts"))
        for tool in TOOLS:
            found = shutil.which(tool)
            if found:
                os.symlink(found, os.path.join(self.bin, tool))
        installed = [] if debian_node is False else ["nodejs"]
        self.stub("dpkg-query", textwrap.dedent(f"""\
            pkg="${{@: -1}}"
            for m in {' '.join(missing)}; do [ "$pkg" = "$m" ] && exit 1; done
            case "$pkg" in nodejs|npm) for i in {' '.join(installed)}; do [ "$pkg" = "$i" ] && {{ printf 'install ok installed'; exit 0; }}; done; exit 1;; esac
            printf 'install ok installed'"""))
        self.stub("apt-get", 'echo "apt-get $*" >> "$CALLS"')
        self.stub("apt-cache", f"""printf 'nodejs:\\n  Installed: (none)\\n  Candidate: {candidate}\\n'""")
        self.stub("sudo", '"$@"')
        if node:
            self.stub("node", f'echo "{node}"')
            if npm:
                self.stub("npm", 'echo "npm $*" >> "$CALLS"')
        if dotnet_sdks is not None:
            self.stub("dotnet", f'[ "$1" = --list-sdks ] && printf "%s" "{dotnet_sdks}"; echo "dotnet $*" >> "$CALLS"')
        self.cache = os.path.join(self.dir, "cache")
        if sdk_restored:
            out = subprocess.run([os.path.join(self.repo, "scripts", "webview2-sdk"), "--dir"], capture_output=True,
                                 text=True, env=self.env({}), check=True).stdout.strip()
            os.makedirs(out)
            open(os.path.join(out, ".complete"), "w").close()

    def stub(self, name, body, folder=None):
        path = os.path.join(folder or self.bin, name)
        with open(path, "w") as f:
            f.write("#!/bin/bash\n" + body + "\n")
        os.chmod(path, 0o755)

    def env(self, extra):
        env = {"PATH": self.bin, "HOME": self.dir, "XDG_CACHE_HOME": os.path.join(self.dir, "cache"),
               "CALLS": self.log, "LANG": "C.UTF-8"}
        env.update(extra)
        return env

    def apt(self, files, indexed=False):
        """Debian's package sources as `files` (name below etc/apt: text)."""
        self.apt_etc = os.path.join(self.dir, "etc-apt")
        self.apt_lists = os.path.join(self.dir, "apt-lists")
        os.makedirs(os.path.join(self.apt_etc, "sources.list.d"))
        os.makedirs(self.apt_lists)
        for name, text in files.items():
            with open(os.path.join(self.apt_etc, name), "w") as f:
                f.write(text)
        if indexed:
            open(os.path.join(self.apt_lists, "deb.debian.org_debian_dists_bookworm_main_source_Sources.lz4"), "w").close()

    def added(self, kind):
        path = os.path.join(self.apt_etc, "sources.list.d", "qelvarn-deb-src." + kind)
        if not os.path.exists(path):
            return None
        with open(path) as f:
            return f.read()

    def setup(self, windows=False):
        extra = {"QELVARN_WINDOWS": "1" if windows else "0", "QELVARN_WINDOWS_DEPS": "later"}
        if hasattr(self, "apt_etc"):
            extra.update({"QELVARN_TEST_APT_ETC": self.apt_etc, "QELVARN_TEST_APT_LISTS": self.apt_lists})
        run = subprocess.run([os.path.join(self.bin, "bash"), os.path.join(self.repo, "scripts", "setup")],
                             capture_output=True, text=True, env=self.env(extra), timeout=60)
        calls = ""
        if os.path.exists(self.log):
            with open(self.log) as f:
                calls = f.read()
        return run.returncode, run.stderr, calls

    def __enter__(self):
        return self

    def __exit__(self, *_):
        shutil.rmtree(self.dir, ignore_errors=True)


def installs(calls):
    return [line for line in calls.splitlines() if line.startswith("apt-get") and " install " in line]


class NodeVersions(unittest.TestCase):
    def test_only_versions_the_page_tools_run_on_are_taken(self):
        for version, usable in [("v18.19.0", False), ("v20.18.3", False), ("v20.19.0", True), ("v20.20.2", True),
                                ("v21.7.3", False), ("v22.11.0", False), ("v22.12.0", True), ("v23.9.0", False),
                                ("v24.0.0", True), ("v25.1.0", True), ("garbage", False)]:
            with self.subTest(version=version):
                with Machine(node=version) as m:
                    code, err, calls = m.setup()
                    if usable:
                        self.assertEqual(code, 0, err)
                        self.assertEqual(len(installs(calls)), 1, calls)  # the missing cmake
                    else:
                        self.assertEqual(code, 1, err)
                        self.assertIn("Node.js 20.19 or later", err)
                        self.assertIn(version, err)
                        self.assertIn("stopped before installing anything", err)
                        self.assertEqual(installs(calls), [], "installed although set-up must stop")

    def test_without_node_debian_s_is_installed_only_when_usable(self):
        for candidate, usable in [("18.19.0+dfsg-6~deb12u2", False), ("(none)", False),
                                  ("20.19.2+dfsg-1~bpo12+1", True), ("1:22.14.0-1", True)]:
            with self.subTest(candidate=candidate):
                with Machine(node=None, candidate=candidate, missing=("cmake", "nodejs", "npm")) as m:
                    code, err, calls = m.setup()
                    if usable:
                        self.assertEqual(code, 0, err)
                        [line] = installs(calls)
                        self.assertIn(" nodejs", line)
                        self.assertIn(" npm", line)
                    else:
                        self.assertEqual(code, 1, err)
                        self.assertIn("this machine has none", err)
                        self.assertIn("is too old, so it is not installed", err)
                        self.assertEqual(installs(calls), [])

    def test_npm_missing_beside_a_usable_node(self):
        # Node.js from elsewhere than Debian: Debian's npm would bring Debian's
        # Node.js with it, so set-up stops.
        with Machine(node="v20.20.2", npm=False) as m:
            code, err, calls = m.setup()
            self.assertEqual(code, 1, err)
            self.assertIn("npm is missing", err)
            self.assertEqual(installs(calls), [])
        # Debian's own usable Node.js: its npm is installed.
        with Machine(node="v20.19.2", npm=False, debian_node=True, missing=("npm",)) as m:
            code, err, calls = m.setup()
            self.assertEqual(code, 0, err)
            [line] = installs(calls)
            self.assertIn(" npm", line)
            self.assertNotIn("nodejs", line)


class DotnetForTheWindowsBuild(unittest.TestCase):
    def test_the_windows_build_without_dotnet_stops_and_names_the_way_out(self):
        with Machine(node="v20.20.2", missing=("cmake", "wine64")) as m:
            code, err, calls = m.setup(windows=True)
            self.assertEqual(code, 1, err)
            self.assertIn(".NET SDK", err)
            self.assertIn("QELVARN_WINDOWS=0 scripts/test", err)
            self.assertEqual(installs(calls), [])
            self.assertNotIn("windows-deps", calls)

    def test_both_missing_are_told_at_once(self):
        with Machine(node="v18.19.0") as m:
            code, err, _ = m.setup(windows=True)
            self.assertEqual(code, 1)
            self.assertIn("Node.js 20.19 or later", err)
            self.assertIn(".NET SDK", err)

    def test_dotnet_is_not_asked_for_when_it_is_not_needed(self):
        # A dotnet client with an SDK, an SDK already restored, or no Windows
        # build: no word of dotnet (the node problem stops set-up here).
        for kwargs, windows in [({"dotnet_sdks": "10.0.401 [/usr/lib/dotnet/sdk]"}, True),
                                ({"sdk_restored": True}, True), ({}, False)]:
            with self.subTest(kwargs=kwargs, windows=windows):
                with Machine(node="v18.19.0", **kwargs) as m:
                    code, err, _ = m.setup(windows=windows)
                    self.assertEqual(code, 1)
                    self.assertNotIn(".NET SDK", err)
        # A dotnet host without any SDK cannot restore.
        with Machine(node="v20.20.2", dotnet_sdks="") as m:
            code, err, _ = m.setup(windows=True)
            self.assertEqual(code, 1)
            self.assertIn(".NET SDK", err)


ONE_LINE = """deb http://deb.debian.org/debian bookworm main
deb http://deb.debian.org/debian-security bookworm-security main
deb https://packages.example.org/apt stable main
"""
DEB822 = """Types: deb
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Enabled: no
"""


class SourcePackagesForTheWindowsLibraries(unittest.TestCase):
    """The Windows libraries are built from Debian's source packages: set-up
    adds deb-src entries beside the machine's own, whichever form they take."""

    def run_windows_setup(self, files, indexed=False, before=None):
        m = Machine(node="v20.20.2", dotnet_sdks="10.0.401 [/usr/lib/dotnet/sdk]", sdk_restored=True, missing=())
        m.apt(files, indexed)
        if before:
            for kind, text in before.items():
                with open(os.path.join(m.apt_etc, "sources.list.d", "qelvarn-deb-src." + kind), "w") as f:
                    f.write(text)
        code, err, calls = m.setup(windows=True)
        return m, code, err, calls

    def test_entries_of_either_form_get_their_source_entries(self):
        for files, want_list, want_sources in [
            # A machine installed by Debian's installer: /etc/apt/sources.list alone.
            ({"sources.list": ONE_LINE}, True, False),
            # A container image: deb822 files alone.
            ({"sources.list.d/debian.sources": DEB822}, False, True),
            ({"sources.list": ONE_LINE, "sources.list.d/debian.sources": DEB822}, True, True),
        ]:
            with self.subTest(files=list(files)):
                m, code, err, calls = self.run_windows_setup(files)
                with m:
                    self.assertEqual(code, 0, err)
                    listed, stanzas = m.added("list"), m.added("sources")
                    if want_list:
                        self.assertEqual(listed, "deb-src http://deb.debian.org/debian bookworm main\n"
                                                 "deb-src http://deb.debian.org/debian-security bookworm-security main\n")
                    else:
                        self.assertIsNone(listed)
                    if want_sources:
                        self.assertIn("Types: deb-src\nURIs: http://deb.debian.org/debian\n", stanzas)
                        self.assertNotIn("debian-security", stanzas, "a disabled entry was copied")
                    else:
                        self.assertIsNone(stanzas)
                    self.assertIn("apt-get update -qq", calls)

    def test_a_machine_with_source_entries_is_left_alone(self):
        m, code, err, calls = self.run_windows_setup(
            {"sources.list": ONE_LINE + "deb-src http://deb.debian.org/debian bookworm main\n"}, indexed=True)
        with m:
            self.assertEqual(code, 0, err)
            self.assertIsNone(m.added("list"))
            self.assertNotIn("apt-get update", calls)

    def test_a_run_again_reads_the_entries_only_when_apt_has_not(self):
        # A run that stopped after writing the entries, before apt read them.
        written = {"list": "deb-src http://deb.debian.org/debian bookworm main\n"
                           "deb-src http://deb.debian.org/debian-security bookworm-security main\n"}
        for indexed, updates in [(False, True), (True, False)]:
            with self.subTest(indexed=indexed):
                m, code, err, calls = self.run_windows_setup({"sources.list": ONE_LINE}, indexed, before=written)
                with m:
                    self.assertEqual(code, 0, err)
                    self.assertEqual(m.added("list"), written["list"])
                    self.assertEqual("apt-get update" in calls, updates, calls)

    def test_no_entry_for_debian_s_archive_is_said(self):
        m, code, err, calls = self.run_windows_setup({"sources.list": "deb https://packages.example.org/apt stable main\n"})
        with m:
            self.assertEqual(code, 1)
            self.assertIn("add a deb-src entry", err)


if __name__ == "__main__":
    unittest.main(verbosity=2)
