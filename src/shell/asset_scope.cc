/*
 * Maps asset URL paths to real files and checks them against the allowed folders. resolve rebuilds
 * a path segment by segment from the percent-decoded URL, refusing anything that could change the
 * path's shape (400). It then canonicalises the path and requires a regular file (404). Finally it
 * compares the result component by component with each allowed folder's canonical path (403).
 * allow_directory and resolve share allowed_ under mu_; resolve copies the list, so the filesystem
 * calls run unlocked.
 */
#include "shell/asset_scope.h"
#include "platform/path_bytes.h"

#include <cctype>
#include <cstdlib>

namespace qelvarn {
namespace {

// The value of one hex digit in either case, or -1 for any other character.
int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes one percent-encoded segment; fails on a bad escape, an encoded
// separator ("/" or "\") or NUL.
bool decode_segment(std::string_view in, std::string& out) {
  out.clear();
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '%') {
      // An escape needs two characters after '%', so a trailing "%4" fails.
      if (i + 2 >= in.size()) return false;
      int h = hex(in[i + 1]), l = hex(in[i + 2]);
      if (h < 0 || l < 0) return false;
      // "%2F" gives 2*16+15 = 47, which is '/', and is refused so that a segment cannot carry a
      // separator.
      char d = static_cast<char>(h * 16 + l);
      if (d == '/' || d == '\\' || d == '\0') return false;
      out += d;
      i += 2;
    } else if (c == '\\' || c == '\0') {
      return false;
    } else {
      out += c;
    }
  }
  return true;
}

// True when each non-empty component of `root` equals the matching one of `file`. Comparing
// components rather than strings keeps /data/ab out of /data/a.
bool inside(const std::filesystem::path& file, const std::filesystem::path& root) {
  auto f = file.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++f) {
    if (r->empty()) continue;  // trailing separator
    if (f == file.end() || *f != *r) return false;
  }
  return true;
}

}  // namespace

Status<std::string> AssetScope::allow_directory(const std::filesystem::path& dir) {
  if (!dir.is_absolute()) return Err("path " + platform::path_to_utf8(dir) + " is not absolute");
  std::lock_guard lock(mu_);
  // lexically_normal removes "." and ".." here; links are left for resolve.
  allowed_.push_back(dir.lexically_normal());
  return Unit{};
}

Result<std::filesystem::path, int> AssetScope::resolve(std::string_view url_path) const {
  // Only absolute URL paths are accepted; pos starts just past the leading '/'.
  if (url_path.empty() || url_path.front() != '/') return Err(400);
  std::filesystem::path p = "/";
  std::string seg;
  size_t pos = 1;
  // The <= lets a trailing '/' yield one more, empty segment, which is refused: "/a/" splits into
  // "a" and then "".
  while (pos <= url_path.size()) {
    size_t next = url_path.find('/', pos);
    if (next == std::string_view::npos) next = url_path.size();
    if (!decode_segment(url_path.substr(pos, next - pos), seg)) return Err(400);
    if (seg.empty() || seg == "." || seg == "..") return Err(400);
    const std::filesystem::path part = platform::path_from_utf8(seg);
    // A drive ("C:", Windows) may only open the address: anywhere else it
    // would replace what came before it.
    if (part.has_root_path() && pos != 1) return Err(400);
    p /= part;
    // On Windows a bare "C:" replaces p and would mean that drive's current folder; rebuilding it
    // as "C:/" keeps the path at the drive's root.
    if (p.has_root_name() && !p.has_root_directory()) p = p.root_name() / "/";
    pos = next + 1;
  }

  std::error_code ec;
  const std::filesystem::path file = std::filesystem::canonical(p, ec);
  // canonical resolves every link and fails for a missing file; a folder or other non-regular file
  // also gives 404.
  if (ec || !std::filesystem::is_regular_file(file, ec) || ec) return Err(404);

  std::vector<std::filesystem::path> roots;
  {
    std::lock_guard lock(mu_);
    roots = allowed_;
  }
  for (const auto& root : roots) {
    std::error_code root_ec;
    // Each root is canonicalised at each request; a root that does not exist yet is skipped.
    const std::filesystem::path real_root = std::filesystem::canonical(root, root_ec);
    if (root_ec) continue;
    if (inside(file, real_root)) return file;
  }
  // Reached when the file exists but no allowed folder contains it.
  return Err(403);
}

std::string_view content_type_for(const std::filesystem::path& file) {
  std::string ext = platform::path_to_utf8(file.extension());
  // Lower-casing lets ".PNG" match; any unlisted extension is sent as application/octet-stream.
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == ".png") return "image/png";
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".gif") return "image/gif";
  if (ext == ".webp") return "image/webp";
  if (ext == ".bmp") return "image/bmp";
  if (ext == ".ico") return "image/vnd.microsoft.icon";
  if (ext == ".json") return "application/json";
  if (ext == ".txt") return "text/plain";
  return "application/octet-stream";
}

}  // namespace qelvarn
