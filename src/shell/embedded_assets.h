#pragma once
// The web UI built into the program: every file as one brotli stream under
// its absolute web path ("/index.html", "/assets/..."), looked up by exact,
// case-sensitive path. Nothing is read from disk at run time; each request
// decodes afresh (the set keeps no decoded copy).
#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qelvarn {

struct EmbeddedAsset {
  std::string_view path;          // "/index.html"
  std::string_view data;          // the brotli stream
  std::string_view content_type;  // "text/html", ...
  size_t decoded_size = 0;        // a hint for the decode buffer
};

struct EmbeddedAssetSet {
  std::span<const EmbeddedAsset> assets;  // sorted by path, byte order
  // "'sha256-<base64>'" of each script file: the app script first.
  std::span<const std::string_view> global_script_hashes;
  // Per-page hash sources; empty.
  std::map<std::string, std::vector<std::string>> page_script_hashes;
  // The content security policy sent with the page, built from the hashes.
  std::string_view csp;

  // The entry with exactly `path`, or null.
  const EmbeddedAsset* find(std::string_view path) const;
};

// The decoded bytes, or nullopt when the stream does not decode.
std::optional<std::string> decode_asset(const EmbeddedAsset& asset);

// The set of this build (generated from the built UI).
const EmbeddedAssetSet& embedded_asset_set();

}  // namespace qelvarn
