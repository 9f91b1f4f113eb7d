/*
 * Builds the answers for the app and asset schemes. request_path cuts the path from the URI, and
 * the embedded set looks it up or the asset scope resolves it. body_response wraps the content
 * with its type, nosniff and, for HTML, a content security policy. Every failure becomes a
 * body-less status_only answer.
 */
#include "shell/web_response.h"

#include <fstream>
#include <iterator>

#include "log/log.h"
#include "shell/bridge.h"

namespace qelvarn {
namespace {

constexpr std::string_view kWebResponseLog = "qelvarn_lib::shell";

WebResponse status_only(int status) {
  WebResponse r;
  r.status = status;
  // Error answers carry only the default text/plain content type header and an empty body.
  r.headers = {{"Content-Type", r.content_type}};
  return r;
}

WebResponse body_response(std::string body, std::string_view content_type, std::string_view csp) {
  WebResponse r;
  r.body = std::move(body);
  r.content_type = std::string(content_type);
  r.headers = {{"Content-Type", r.content_type}, {"X-Content-Type-Options", "nosniff"}};
  if (!csp.empty()) r.headers.emplace_back("Content-Security-Policy", std::string(csp));
  return r;
}

}  // namespace

std::string request_path(std::string_view uri, std::string_view prefix) {
  std::string_view rest = uri.substr(prefix.size() - 1);
  size_t cut = rest.find_first_of("?#");
  if (cut != std::string_view::npos) rest = rest.substr(0, cut);
  return std::string(rest);
}

WebResponse app_scheme_response(const EmbeddedAssetSet* assets, const PageSource& page, std::string_view uri) {
  const std::string prefix = std::string(bridge::kAppOrigin) + "/";
  if (!uri.starts_with(prefix)) return status_only(404);
  std::string path = request_path(uri, prefix);
  const EmbeddedAsset* asset = assets ? assets->find(path) : nullptr;
  if (!asset) return status_only(404);
  auto body = decode_asset(*asset);
  if (!body) {
    log::error(kWebResponseLog, "embedded asset failed to decode", {{"path", path}});
    return status_only(500);
  }
  // This is reached only with a found asset, so assets is non-null here; files that are not HTML
  // get no policy header.
  std::string csp = asset->content_type == "text/html" ? page.content_security_policy(assets->csp) : std::string();
  return body_response(std::move(*body), asset->content_type, csp);
}

WebResponse asset_scheme_response(const AssetScope& scope, std::string_view uri) {
  const std::string prefix = std::string(bridge::kAssetScheme) + "://localhost/";
  if (!uri.starts_with(prefix)) return status_only(400);
  auto file = scope.resolve(request_path(uri, prefix));
  // The scope's error is itself the status code sent.
  if (!file) return status_only(file.error());
  std::ifstream in(*file, std::ios::binary);
  if (!in) return status_only(404);
  std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return body_response(std::move(body), content_type_for(*file), {});
}

}  // namespace qelvarn
