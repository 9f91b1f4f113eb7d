#include "store/session_store.h"

#include <mutex>

#include "json/json.h"
#include "log/log.h"
#include "platform/files.h"

namespace qelvarn {
namespace {

constexpr std::string_view kTarget = "qelvarn_lib::session_store";

std::mutex& save_lock() {
  static std::mutex mu;
  return mu;
}

}  // namespace

SessionFile load_session(const std::filesystem::path& session_path) {
  auto text = platform::read_text_file(session_path);
  if (!text) {
    if (text.error().kind() != IoError::Kind::NotFound)
      log::warn(kTarget, "session.json read failed",
                {{"error", text.error().display()}, {"path", session_path.string()}});
    return SessionFile{};
  }
  auto parsed = json::from_text<SessionFile>(*text);
  if (!parsed) {
    // The reader quotes a key name or a non-string value at most, so a
    // stored token (a string) never reaches the log.
    log::warn(kTarget, "session.json parse failed, using default",
              {{"error", parsed.error().display()}, {"path", session_path.string()}});
    return SessionFile{};
  }
  return std::move(parsed).value();
}

Status<IoError> save_session(const std::filesystem::path& session_path, const SessionFile& session) {
  std::lock_guard lock(save_lock());
  if (session_path.has_parent_path()) {
    if (auto made = platform::create_dirs(session_path.parent_path(), 0700); !made) return made;
  }
  return platform::write_file_replacing(session_path, json::to_pretty(session), 0600);
}

}  // namespace qelvarn
