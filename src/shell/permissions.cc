/*
 * Checks commands against the built allow-list: a command with no entry is refused; otherwise it
 * is allowed when any one of its grants admits the caller's origin and names its window label
 * exactly.
 */
#include "shell/permissions.h"

namespace qelvarn {

bool PermissionSet::allows(std::string_view command, std::string_view window_label, bool local_origin) const {
  auto it = allow_.find(command);
  if (it == allow_.end()) return false;
  for (const auto& grant : it->second) {
    // A local-only grant is skipped for other callers, while any other grant also serves local
    // callers.
    if (grant.local_origin_only && !local_origin) continue;
    for (const auto& w : grant.windows)
      if (w == window_label) return true;
  }
  return false;
}

std::string not_allowed_text(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

std::string not_found_text(std::string_view command) {
  return "Command " + std::string(command) + " not found";
}

}  // namespace qelvarn
