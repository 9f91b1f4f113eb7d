#include "store/session_store.h"

#include <mutex>

#include "base/utf8.h"
#include "json/json.h"
#include "log/log.h"
#include "platform/files.h"

namespace qelvarn {
namespace {

constexpr std::string_view kSessionStoreLog = "qelvarn_lib::session_store";

// The reader's error text with every double-quoted string value left out
// ("invalid type: string \"...\", expected ..." for a file that holds a bare
// string): such a value may be a token. Key names (in backquotes) stay.
std::string without_string_values(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '"') {
      out += text[i];
      continue;
    }
    // Skip to the closing quote, over escapes.
    for (++i; i < text.size() && text[i] != '"'; ++i)
      if (text[i] == '\\') ++i;
    if (!out.empty() && out.back() == ' ') out.pop_back();
  }
  return out;
}

std::mutex& session_save_lock() {
  static std::mutex mu;
  return mu;
}

}  // namespace

SessionFile load_session(const std::filesystem::path& session_path) {
  // Only a small regular file is read: a FIFO, a device or a huge file in its
  // place is refused (and warned about) instead of stalling or filling memory.
  auto text = platform::read_small_text_file(session_path);
  if (!text) {
    if (text.error().kind() != IoError::Kind::NotFound)
      log::warn(kSessionStoreLog, "session.json read failed",
                {{"error", text.error().display()}, {"path", display_path(session_path)}});
    return SessionFile{};
  }
  auto parsed = json::from_text<SessionFile>(*text);
  if (!parsed) {
    log::warn(kSessionStoreLog, "session.json parse failed, using default",
              {{"error", without_string_values(parsed.error().display())}, {"path", display_path(session_path)}});
    return SessionFile{};
  }
  return std::move(parsed).value();
}

Status<IoError> save_session(const std::filesystem::path& session_path, const SessionFile& session) {
  std::lock_guard lock(session_save_lock());
  if (session_path.has_parent_path()) {
    if (auto made = platform::create_dirs(session_path.parent_path(), platform::kOwnerOnlyFolder); !made) return made;
  }
  return platform::write_file_replacing(session_path, json::to_pretty(session), platform::kOwnerOnlyFile);
}

}  // namespace qelvarn
