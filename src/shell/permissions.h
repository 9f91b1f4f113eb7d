#pragma once
// The permission check of the shell's own commands ("plugin:<group>|<cmd>").
// The allow-list is resolved from config/ when the program is built; the
// program's own commands never meet this check.
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace qelvarn {

struct PermissionGrant {
  std::vector<std::string> windows;  // window label patterns (exact labels)
  bool local_origin_only = true;     // only pages the program serves itself
};

class PermissionSet {
 public:
  PermissionSet() = default;
  explicit PermissionSet(std::map<std::string, std::vector<PermissionGrant>, std::less<>> allow)
      : allow_(std::move(allow)) {}

  // True when a grant of `command` names the calling window and matches the
  // caller's origin.
  bool allows(std::string_view command, std::string_view window_label, bool local_origin) const;
  size_t size() const { return allow_.size(); }
  const std::map<std::string, std::vector<PermissionGrant>, std::less<>>& entries() const { return allow_; }

 private:
  std::map<std::string, std::vector<PermissionGrant>, std::less<>> allow_;
};

// "Command {cmd} not allowed by ACL"
std::string not_allowed_text(std::string_view command);
// "Command {cmd} not found"
std::string not_found_text(std::string_view command);

}  // namespace qelvarn
