// Reads a catalog reply of 5,000 items (about 1.5 MB) into records with the
// project's reader, and parses the same text with nlohmann::json, in one
// run; prints both and the ratio. Target: the reader at least twice as fast.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/json.h"
#include "model/catalog.h"

using namespace qelvarn;

namespace {

// Built once, on the first call, as a function-local static; later calls return the same text.
const std::string& reply() {
  static const std::string text = [] {
    std::vector<model::CachedItem> items;
    static const char* colors[] = {"red", "blue", "yellow", "meta", "prismatic"};
    for (std::uint32_t i = 0; i < 5000; ++i) {
      model::CachedItem it;
      it.item_entry = 30000 + i * 7;
      it.expansion = static_cast<model::Expansion>(i % 3);
      // Each name carries non-ASCII bytes and escaped quotes as well as the item number.
      it.name = "Item of the long name number " + std::to_string(i) + " \xc3\xa9p\xc3\xa9" + " (\"heroic\")";
      it.quality = static_cast<std::uint8_t>(i % 6);
      it.item_level = static_cast<std::uint16_t>(100 + i % 180);
      it.inventory_type = static_cast<std::uint8_t>(i % 28);
      it.subclass = static_cast<std::uint8_t>(i % 16);
      // Every fifth item has all 32 bits set; each of the others has one bit, cycling over bits 0
      // to 10.
      it.allowed_class = i % 5 == 0 ? 4294967295u : (1u << (i % 11));
      it.socket_count = static_cast<std::uint8_t>(i % 4);
      for (unsigned s = 0; s < it.socket_count; ++s) it.socket_colors.push_back(colors[(i + s) % 5]);
      it.icon_slug = "inv_weapon_shortblade_" + std::to_string(i % 120) + "_icon_large_variant";
      items.push_back(std::move(it));
    }
    std::string out = json::to_compact(items);
    // Orchestrator replies carry members the client does not read.
    std::string padded;
    padded.reserve(out.size() * 2);
    // Inserts a source member right after every '{' of the compact text. The inserted text is
    // appended to padded and never scanned, so its own '{' gets no further member.
    for (std::size_t pos = 0; pos < out.size(); ++pos) {
      padded += out[pos];
      if (out[pos] == '{')
        padded += R"("source":{"zone":"Icecrown Citadel","drop_chance":0.0125,"bosses":[12,"x",null]},)";
    }
    return padded;
  }();
  return text;
}

void BM_ReaderCachedItems(benchmark::State& state) {
  const std::string& text = reply();
  for (auto _ : state) {
    auto items = json::from_text<std::vector<model::CachedItem>>(text);
    // Every iteration checks that all 5,000 records came back; a failure marks the benchmark as
    // skipped with an error.
    if (!items || items->size() != 5000) state.SkipWithError("decoding failed");
    benchmark::DoNotOptimize(items);
  }
  // Reports throughput as bytes of reply text per iteration.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ReaderCachedItems)->Unit(benchmark::kMillisecond);

void BM_NlohmannParse(benchmark::State& state) {
  const std::string& text = reply();
  for (auto _ : state) {
    auto value = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);

// Collects the mean time per iteration of each benchmark while printing as
// usual.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Keeps the adjusted real time of plain iteration runs, keyed by function name, and skips
  // aggregates and runs with no iterations. It then prints as ConsoleReporter does.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs)
      if (r.run_type == Run::RT_Iteration && r.iterations > 0)
        times[r.run_name.function_name] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // This call also builds the reply before any benchmark runs, so building it is not timed.
  std::printf("reply: %zu bytes, 5000 items\n", reply().size());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto ours = reporter.times.find("BM_ReaderCachedItems");
  auto theirs = reporter.times.find("BM_NlohmannParse");
  // The ratio is nlohmann's time over the reader's; 20 ms against 8 ms prints 2.50x, which meets
  // the 2x target. It is printed only when both were measured and the reader's time is above zero.
  if (ours != reporter.times.end() && theirs != reporter.times.end() && ours->second > 0)
    std::printf("reader into records: %.3f ms, nlohmann::json::parse: %.3f ms, ratio %.2fx (target >= 2x)\n",
                ours->second, theirs->second, theirs->second / ours->second);
  benchmark::Shutdown();
  return 0;
}
