#pragma once
// The folders the page may read local files from through the "asset" scheme.
// A request is served only when the file's real path (every link resolved)
// lies inside one of the allowed folders' real paths. Thread-safe.
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace qelvarn {

class AssetScope {
 public:
  // Allows `dir` and everything beneath it. The folder need not exist yet;
  // it is resolved at each request. Fails for a relative path.
  Status<std::string> allow_directory(const std::filesystem::path& dir);

  // The real path of the file named by the URL path of an asset request
  // (each segment percent-encoded, "/" between them). Fails with an HTTP
  // status: 400 for a malformed path (encoded separator or NUL, "." or ".."
  // segments, empty segments), 403 outside the scope, 404 when missing.
  Result<std::filesystem::path, int> resolve(std::string_view url_path) const;

 private:
  mutable std::mutex mu_;
  std::vector<std::filesystem::path> allowed_;
};

// The content type the asset scheme sends for a file name.
std::string_view content_type_for(const std::filesystem::path& file);

}  // namespace qelvarn
