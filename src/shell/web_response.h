#pragma once
// What a window shell answers to the web view's requests on the app scheme
// (the embedded UI) and on the "asset" scheme (local files in the asset
// scope), written once for every shell: the shells only carry the answer to
// their web view. Any thread.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/embedded_assets.h"
#include "shell/asset_scope.h"
#include "shell/page_source.h"

namespace qelvarn {

struct WebResponse {
  int status = 200;
  std::string body;  // empty for an error status
  std::string content_type = "text/plain";
  // The header lines after the status ("Content-Type", "X-Content-Type-Options",
  // and "Content-Security-Policy" for the page), in this order.
  std::vector<std::pair<std::string, std::string>> headers;
};

// The answer to `uri` on the app scheme ("qelvarn://localhost/<path>"): the
// embedded file at <path> (query and fragment ignored) decoded in full, with
// its content type and, for an HTML page, the set's content security policy
// (adapted to the page source); 404 for an address outside the app origin or
// a path the set does not hold; 500 when the stored stream does not decode.
WebResponse app_scheme_response(const EmbeddedAssetSet* assets, const PageSource& page, std::string_view uri);

// The answer to `uri` on the "asset" scheme ("asset://localhost/<path>"): the
// file the scope resolves, with the content type of its name; 400 for an
// address that is not on asset://localhost/, the scope's own status (400,
// 403, 404) otherwise, 404 when the file cannot be read.
WebResponse asset_scheme_response(const AssetScope& scope, std::string_view uri);

// The path of a request `uri` below `prefix` ("qelvarn://localhost/"),
// with its leading "/" and without query or fragment. `uri` must start with
// `prefix`.
std::string request_path(std::string_view uri, std::string_view prefix);

}  // namespace qelvarn
