// Compares our zip extraction with `bsdtar -xf` on a ~200 MB deflate archive
// of mixed file sizes, and our download path (progress events on) with the
// `curl` command line on ~500 MB from a local server. Each side runs several
// times, alternating; the best time of each is compared.
//
// Usage: client_bench [extract_mb] [download_mb]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <cstring>

#include "archive_tools.h"
#include "game/client_download.h"
#include "test_support.h"
#include "tiny_http_server.h"
#include "game/zip_extract.h"

using namespace qelvarn;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Counts each emitted event and sums the payload sizes; the event name is ignored. The counters
// are atomics, so increments stay whole if emit is called from more than one thread.
class CountingSink : public EventSink {
 public:
  void emit(std::string_view, std::string payload) override {
    ++count;
    bytes += payload.size();
  }
  std::atomic<long> count{0}, bytes{0};
};

// Files of mixed sizes: many small ones, some medium, a few large; content
// half text-like (compressible), half random.
void make_tree(const fs::path& root, size_t total) {
  // Fixed seed, so every run builds the same tree for the same target size.
  std::mt19937_64 rng(42);
  size_t made = 0;
  int n = 0;
  std::string buf;
  while (made < total) {
    size_t size;
    // Of every 20 files, 14 are small (1 KiB up to 65 KiB), 5 are medium (256 KiB up to about 2.25
    // MiB) and 1 is large (8 MiB up to about 24 MiB).
    int kind = n % 20;
    if (kind < 14) size = 1024 + rng() % (64 * 1024);
    else if (kind < 19) size = 256 * 1024 + rng() % (2 * 1024 * 1024);
    else size = 8 * 1024 * 1024 + rng() % (16 * 1024 * 1024);
    size = std::min(size, total - made + 1);
    buf.resize(size);
    // Fills eight bytes per step, and the last step copies only what is left; a 1,030-byte file,
    // for example, gets 6 bytes at offset 1,024.
    for (size_t i = 0; i < size; i += 8) {
      std::uint64_t r = rng();
      // Even-numbered 4 KiB stretches hold a fixed pattern with only low bits varied, which
      // deflate compresses well; odd stretches keep the raw random bytes.
      if ((i / 4096) % 2 == 0) r = 0x2065756c61762041ull + (r & 0x0303030303030303ull);
      std::memcpy(&buf[i], &r, std::min<size_t>(8, size - i));
    }
    // Spreads the files over 7 Data folders with 13 sub folders each, chosen by the file number
    // modulo 7 and modulo 13.
    fs::path p = root / ("Data" + std::to_string(n % 7)) / ("sub" + std::to_string(n % 13)) / ("file" + std::to_string(n) + ".bin");
    testing::write_file(p, buf);
    made += size;
    ++n;
  }
  std::printf("  tree: %d files, %.0f MB\n", n, made / 1048576.0);
}

}  // namespace

int main(int argc, char** argv) {
  const size_t extract_mb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200;
  const size_t download_mb = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 500;
  const int rounds = 3;
  testing::TempDir dir;

  // --- extraction -----------------------------------------------------------
  std::printf("zip extraction (%zu MB of files, deflate)\n", extract_mb);
  // The tree sits under src/Client and zip runs from src, so every archive entry starts with
  // Client/.
  make_tree(dir / "src" / "Client", extract_mb * 1048576);
  fs::path zip = dir / "client.zip";
  if (testing::run_tool({"zip", "-qr6", zip.string(), "Client"}, dir / "src") != 0) {
    std::fprintf(stderr, "zip failed\n");
    return 1;
  }
  // The source tree is deleted before any timing, so only the archive is left to extract from.
  fs::remove_all(dir / "src");
  std::printf("  archive: %.0f MB\n", fs::file_size(zip) / 1048576.0);
  // Both start far above any real time, so the first round's time replaces them; each side then
  // keeps its minimum over the rounds.
  double ours = 1e9, theirs = 1e9;
  for (int i = 0; i < rounds; ++i) {
    fs::remove_all(dir / "ours");
    auto t = Clock::now();
    auto r = extract_zip(zip, dir / "ours");
    // The time is taken before the result is checked; a failed extraction ends the program with
    // status 1.
    ours = std::min(ours, seconds_since(t));
    if (!r) {
      std::fprintf(stderr, "extract_zip: %s\n", r.error().c_str());
      return 1;
    }
    fs::remove_all(dir / "theirs");
    fs::create_directories(dir / "theirs");
    t = Clock::now();
    if (testing::run_tool({"bsdtar", "-xf", zip.string(), "-C", (dir / "theirs").string()}) != 0) return 1;
    theirs = std::min(theirs, seconds_since(t));
  }
  // A ratio above 1 means ours is slower; 1.2 s against 1.0 s gives 1.200, which misses the 1.1
  // target.
  std::printf("  extract_zip %.3f s, bsdtar -xf %.3f s, ratio %.3f (target <= 1.1)\n", ours, theirs, ours / theirs);
  fs::remove_all(dir / "ours");
  fs::remove_all(dir / "theirs");
  fs::remove(zip);

  // --- download -------------------------------------------------------------
  std::printf("download (%zu MB from 127.0.0.1, progress events on)\n", download_mb);
  {
    // Random bytes from a fixed seed, so the payload does not compress and is the same in every
    // run; one 1 MiB block is written per requested megabyte.
    std::mt19937_64 rng(7);
    std::string block(1 << 20, '\0');
    FILE* f = std::fopen((dir / "payload.rar").c_str(), "wb");
    for (size_t i = 0; i < download_mb; ++i) {
      for (size_t k = 0; k < block.size(); k += 8) {
        std::uint64_t r = rng();
        std::memcpy(&block[k], &r, 8);
      }
      std::fwrite(block.data(), 1, block.size(), f);
    }
    std::fclose(f);
  }
  testing::TinyHttpServer server;
  server.route("/client.rar", testing::Route{200, "", dir / "payload.rar"});
  const auto sources = download_sources(DEFAULT_CLIENT_URL_WOTLK, server.url("/client.rar"));
  ours = theirs = 1e9;
  long events = 0;
  for (int i = 0; i < rounds; ++i) {
    // A fresh sink each round, so the event count printed belongs to the last round only.
    auto sink = std::make_shared<CountingSink>();
    fs::path users = dir / "users";
    auto t = Clock::now();
    // block_on drives the coroutine to completion on this thread; its result is an optional
    // Result, dereferenced below.
    auto r = rt::block_on([&]() -> rt::Task<std::optional<Result<Unit, std::string>>> {
      auto task = download_wow_client(sources, ClientRoots{users / "wotlk", users, dir / "config"}, users, sink, "tbc");
      co_return co_await std::move(task);
    }());
    ours = std::min(ours, seconds_since(t));
    if (!r->ok()) {
      std::fprintf(stderr, "download: %s\n", r->error().c_str());
      return 1;
    }
    events = sink->count;
    // Deletes the archive the download wrote under users before curl runs.
    fs::remove(users / "wow-tbc-client.rar");
    t = Clock::now();
    // curl fetches the same route; -s silences its progress output and -o writes to a scratch file
    // that is removed after timing.
    if (testing::run_tool({"curl", "-s", "-o", (dir / "curl.rar").string(), server.url("/client.rar")}) != 0) return 1;
    theirs = std::min(theirs, seconds_since(t));
    fs::remove(dir / "curl.rar");
  }
  std::printf("  download_wow_client %.3f s (%ld events), curl %.3f s, ratio %.3f (target <= 1.1)\n", ours, events,
              theirs, ours / theirs);
  return 0;
}
