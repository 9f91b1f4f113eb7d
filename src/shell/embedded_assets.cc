/*
 * Finds an embedded asset by binary search over the path-sorted span, and decodes its brotli
 * stream into a string, doubling the output buffer until the decoder stops asking for room.
 */
#include "shell/embedded_assets.h"

#include <algorithm>

#include <brotli/decode.h>

namespace qelvarn {

const EmbeddedAsset* EmbeddedAssetSet::find(std::string_view path) const {
  auto it = std::lower_bound(assets.begin(), assets.end(), path,
                             [](const EmbeddedAsset& a, std::string_view p) { return a.path < p; });
  if (it == assets.end() || it->path != path) return nullptr;
  return &*it;
}

std::optional<std::string> decode_asset(const EmbeddedAsset& asset) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return std::nullopt;
  std::string out;
  // Never zero, so doubling cannot stay at zero: a 10-byte stream with a zero hint starts at 11
  // bytes.
  out.resize(std::max(asset.decoded_size, asset.data.size()) + 1);
  size_t avail_in = asset.data.size();
  const auto* next_in = reinterpret_cast<const uint8_t*>(asset.data.data());
  size_t written = 0;
  BrotliDecoderResult r;
  for (;;) {
    size_t avail_out = out.size() - written;
    auto* next_out = reinterpret_cast<uint8_t*>(out.data() + written);
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // The decoder lowers avail_out by what it wrote, so the total is the buffer size minus the
    // room left.
    written = out.size() - avail_out;
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
      out.resize(out.size() * 2);
      continue;
    }
    break;
  }
  BrotliDecoderDestroyInstance(st);
  // A stream that ends early or carries bytes after its end is refused.
  if (r != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) return std::nullopt;
  out.resize(written);
  return out;
}

}  // namespace qelvarn
