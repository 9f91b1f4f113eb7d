#pragma once
// Helpers for tests that build archives with real tools: run a program with
// an argument vector, and write zip files entry by entry (for methods that
// the tools do not offer, such as zstd) with Python.
//
// On Windows (the tests run under Wine) no tool can be started: the archives
// are made at build time on the Linux machine instead
// (tests/unit/game/zip_fixtures.py), and only the writer's text is here.
#ifndef _WIN32
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

#ifndef _WIN32
extern char** environ;
#endif

namespace qelvarn::testing {

#ifndef _WIN32

// Runs `argv` in `cwd` (output to /dev/null unless `quiet` is false) and
// returns its exit status, -1 when it could not be started.
inline int run_tool(const std::vector<std::string>& argv, const std::filesystem::path& cwd = {}, bool quiet = true) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  if (quiet) {
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline bool have_tool(const std::string& name) {
  return run_tool({"sh", "-c", "command -v " + name}) == 0;
}
#endif

#ifdef _WIN32
// The archive named `file` that the build made with the real tools, copied
// into `dir`.
inline std::filesystem::path fixture_archive(const std::filesystem::path& dir, const std::string& file) {
  const std::filesystem::path made = std::filesystem::path(QELVARN_ZIP_FIXTURES) / file;
  std::filesystem::copy_file(made, dir / file, std::filesystem::copy_options::overwrite_existing);
  return dir / file;
}
#endif

// A Python script that writes a zip file from a JSON list of entries
// {"name", "data" (latin-1 text), "method"}: method 0 stored, 93 zstd
// (through the zstd tool), 95 XZ, 8 deflate; "raw_name" as hex replaces the
// name bytes; "flags" adds general-purpose flag bits.
inline constexpr const char* kZipWriterPy = R"PY(
import json, struct, subprocess, sys, zlib, lzma
spec = json.load(open(sys.argv[1]))
out = b''; cd = b''
for e in spec['entries']:
    data = e.get('data', '').encode('latin-1')
    m = e.get('method', 0)
    if m == 0: comp = data
    elif m == 8:
        c = zlib.compressobj(6, zlib.DEFLATED, -15); comp = c.compress(data) + c.flush()
    elif m == 93: comp = subprocess.run(['zstd', '-c', '-q'], input=data, capture_output=True, check=True).stdout
    elif m == 95: comp = lzma.compress(data, format=lzma.FORMAT_XZ)
    name = bytes.fromhex(e['raw_name']) if 'raw_name' in e else e['name'].encode('utf-8')
    flags = e.get('flags', 0)
    crc = e.get('crc', zlib.crc32(data) & 0xffffffff)
    off = len(out)
    out += struct.pack('<IHHHHHIIIHH', 0x04034b50, 63, flags, m, 0, 0x21, crc, len(comp), len(data), len(name), 0) + name + comp
    cd += struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 0x033f, 63, flags, m, 0, 0x21, crc, len(comp), len(data), len(name), 0, 0, 0, 0, 0, off) + name
n = len(spec['entries'])
open(spec['out'], 'wb').write(out + cd + struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, n, n, len(cd), len(out), 0))
)PY";

}  // namespace qelvarn::testing
