#include "game/wtf_snapshot.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <set>
#include <utility>
#include <vector>

#include "base/utf8.h"
#include "json/json.h"
#include "log/log.h"
#include "platform/files.h"

namespace qelvarn {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "qelvarn_lib::wtf_snapshot";

AppError io_from(const std::error_code& ec) { return AppError::io(IoError::from_error_code(ec)); }
AppError io_errno(int code) { return AppError::io(IoError::from_errno(code)); }

using FileId = std::pair<dev_t, ino_t>;

std::optional<FileId> id_of(const fs::path& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

bool exists_no_follow(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

// A plain folder name: not empty, not "." or "..", no separator, no NUL.
bool is_plain_segment(std::string_view s) {
  if (s.empty() || s == "." || s == "..") return false;
  for (char c : s)
    if (c == '/' || c == '\\' || c == '\0') return false;
  return true;
}

std::int64_t now_seconds() {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return secs.count() < 0 ? 0 : secs.count();
}

AppStatus copy_dir_inner(const fs::path& from, const fs::path& to, std::set<FileId>& seen) {
  if (auto id = id_of(from)) {
    if (!seen.insert(*id).second) return Unit{};
  }
  std::error_code ec;
  fs::create_directories(to, ec);
  if (ec) return Err(io_from(ec));
  fs::directory_iterator it(from, ec);
  if (ec) return Err(io_from(ec));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return Err(io_from(ec));
    const fs::path target = to / it->path().filename();
    bool is_dir = it->is_directory(ec);  // links followed
    if (ec) return Err(io_from(ec));
    if (is_dir) {
      if (auto r = copy_dir_inner(it->path(), target, seen); !r) return r;
    } else {
      fs::copy_file(it->path(), target, fs::copy_options::overwrite_existing, ec);
      if (ec) return Err(io_from(ec));
    }
  }
  if (ec) return Err(io_from(ec));
  return Unit{};
}

std::string backup_stamp(std::int64_t t) {
  std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

// Moves a character folder that no snapshot holds to
// preset-wtf/backup-{time}[-n] rather than deleting it. On success the
// folder is gone from its place.
AppStatus back_up_folder(const WtfSnapshotContext& ctx, const fs::path& char_dir) {
  const fs::path base = ctx.config_dir / "preset-wtf";
  if (auto r = platform::create_dirs(base, 0700); !r) return Err(AppError::io(r.error()));
  const std::string stamp = "backup-" + backup_stamp(now_seconds());
  fs::path dest = base / stamp;
  for (int n = 2; exists_no_follow(dest); ++n) dest = base / (stamp + "-" + std::to_string(n));
  std::error_code ec;
  fs::rename(char_dir, dest, ec);
  if (ec) {
    // Another file system: copy, then remove the original.
    ec.clear();
    if (auto r = copy_dir_recursive(char_dir, dest); !r) return r;
    fs::remove_all(char_dir, ec);
    if (ec) return Err(io_from(ec));
  }
  log::info(kTarget, "character folder kept as backup",
            {{"path", log::quoted(char_dir.string())}, {"backup", log::quoted(dest.string())}});
  return Unit{};
}

// Copies the snapshot into a temporary folder beside `char_dir`, then renames
// it into place, so `char_dir` never holds part of a snapshot. `char_dir`
// must not exist. On failure the temporary folder is removed.
AppStatus restore_snapshot(const fs::path& snapshot, const fs::path& char_dir) {
  const fs::path parent = char_dir.parent_path();
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return Err(io_from(ec));
  fs::path temp;
  for (int n = 0;; ++n) {
    temp = parent / ("." + char_dir.filename().string() + ".restore-" + std::to_string(::getpid()) + "-" +
                     std::to_string(n));
    if (::mkdir(temp.c_str(), 0755) == 0) break;
    if (errno != EEXIST || n > 1000) return Err(io_errno(errno));
  }
  auto drop_temp = [&temp] {
    std::error_code ignored;
    fs::remove_all(temp, ignored);
  };
  if (auto r = copy_dir_recursive(snapshot, temp); !r) {
    drop_temp();
    return r;
  }
  fs::rename(temp, char_dir, ec);
  if (ec) {
    drop_temp();
    return Err(io_from(ec));
  }
  return Unit{};
}

}  // namespace

fs::path character_wtf_dir(const WtfSnapshotContext& ctx) {
  return ctx.client_root / "WTF" / "Account" / ctx.account_upper / ctx.realm_folder / ctx.account_name;
}

fs::path preset_snapshot_dir(const WtfSnapshotContext& ctx, const model::Uuid& preset_id) {
  return ctx.config_dir / "preset-wtf" / preset_id.to_string();
}

fs::path active_preset_path(const fs::path& config_dir) { return config_dir / "active_preset.json"; }

std::string character_dir_text(const fs::path& dir) {
  std::error_code ec;
  fs::path abs = fs::absolute(dir, ec);
  if (ec) abs = dir;
  return display_path(abs.lexically_normal());
}

AppResult<std::optional<ActivePreset>> read_active_preset(const fs::path& marker) {
  struct stat st {};
  if (::stat(marker.c_str(), &st) != 0) return std::optional<ActivePreset>{};
  auto text = platform::read_text_file(marker);
  if (!text) return Err(AppError::io(text.error()));
  auto decoded = json::from_text<ActivePreset>(*text);
  if (!decoded) return Err(AppError::wow_launcher("parse active_preset.json: " + decoded.error().display()));
  return std::optional<ActivePreset>(*decoded);
}

AppStatus write_active_preset(const fs::path& marker, const ActivePreset& active) {
  if (marker.has_parent_path()) {
    if (auto r = platform::create_dirs(marker.parent_path(), 0700); !r) return Err(AppError::io(r.error()));
  }
  if (auto r = platform::write_file_replacing(marker, json::to_pretty(active), 0600); !r)
    return Err(AppError::io(r.error()));
  return Unit{};
}

AppStatus copy_dir_recursive(const fs::path& from, const fs::path& to) {
  std::set<FileId> seen;
  return copy_dir_inner(from, to, seen);
}

AppResult<std::int64_t> newest_change_time(const fs::path& dir) {
  std::vector<fs::path> work{dir};
  std::set<FileId> seen;
  std::int64_t newest = 0;
  while (!work.empty()) {
    fs::path current = std::move(work.back());
    work.pop_back();
    if (auto id = id_of(current)) {
      if (!seen.insert(*id).second) continue;  // reached again through a link
    }
    std::error_code ec;
    fs::directory_iterator it(current, ec);
    if (ec) return Err(io_from(ec));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) return Err(io_from(ec));
      struct stat st {};
      if (::lstat(it->path().c_str(), &st) != 0) return Err(io_errno(errno));
      if (st.st_mtim.tv_sec >= 0 && st.st_mtim.tv_sec > newest) newest = st.st_mtim.tv_sec;
      bool is_dir = it->is_directory(ec);
      if (ec) return Err(io_from(ec));
      if (is_dir) work.push_back(it->path());
    }
    if (ec) return Err(io_from(ec));
  }
  return newest;
}

AppStatus rotate_wtf_snapshot(const WtfSnapshotContext& ctx, const model::Uuid& preset_id) {
  // The account name becomes two folder names; refuse anything that would
  // point elsewhere (empty, "..", separators) before touching a folder.
  if (!is_plain_segment(ctx.account_name) || !is_plain_segment(ctx.account_upper) ||
      !is_plain_segment(ctx.realm_folder))
    return Err(AppError::wow_launcher("account name is not a plain folder name: " + ctx.account_name));

  const fs::path marker_path = active_preset_path(ctx.config_dir);
  auto marker = read_active_preset(marker_path);
  if (!marker) return Err(std::move(marker).error());

  const fs::path char_dir = character_wtf_dir(ctx);
  const std::string char_text = character_dir_text(char_dir);
  const bool char_exists = exists_no_follow(char_dir);

  // Capture: only from the folder the marker's preset was put into, wherever
  // that is (another account's or realm's folder is captured in place).
  bool marked_here = false;  // this launch's folder is the marked one
  bool held = false;         // ... and the marked preset's snapshot holds it
  if (*marker && !(*marker)->character_dir.empty()) {
    const ActivePreset& m = **marker;
    const fs::path marked_dir(m.character_dir);
    marked_here = m.character_dir == char_text;
    if (exists_no_follow(marked_dir)) {
      auto newest = newest_change_time(marked_dir);
      if (!newest) return Err(std::move(newest).error());
      const fs::path snapshot = preset_snapshot_dir(ctx, m.preset_id);
      if (*newest > m.started_at) {
        if (auto r = copy_dir_recursive(marked_dir, snapshot); !r) return r;
        log::info(kTarget, "WTF snapshot captured from char folder", {{"preset_id", m.preset_id.to_string()}});
        held = true;
      } else {
        held = fs::is_directory(snapshot);
      }
    }
  }

  // Clear the way: the marked folder goes when its snapshot holds it; any
  // other folder is kept as a backup.
  if (char_exists && !(marked_here && held)) {
    if (auto r = back_up_folder(ctx, char_dir); !r) return r;
  }

  // From here until the new marker is written no preset is recorded as in
  // place, so a failure leaves nothing that a later rotation could capture
  // into the wrong snapshot.
  std::error_code ec;
  fs::remove(marker_path, ec);
  if (ec) return Err(io_from(ec));
  if (exists_no_follow(char_dir)) {
    fs::remove_all(char_dir, ec);
    if (ec) return Err(io_from(ec));
  }

  const fs::path snapshot = preset_snapshot_dir(ctx, preset_id);
  if (fs::is_directory(snapshot)) {
    if (auto r = restore_snapshot(snapshot, char_dir); !r) return r;
    log::info(kTarget, "WTF snapshot restored to char folder", {{"preset_id", preset_id.to_string()}});
  }

  return write_active_preset(marker_path, ActivePreset{preset_id, now_seconds(), char_text});
}

AppStatus delete_wtf_snapshot(const WtfSnapshotContext& ctx, const model::Uuid& preset_id) {
  const fs::path snapshot = preset_snapshot_dir(ctx, preset_id);
  if (!exists_no_follow(snapshot)) return Unit{};
  std::error_code ec;
  fs::remove_all(snapshot, ec);
  if (ec) return Err(io_from(ec));
  log::info(kTarget, "WTF snapshot deleted", {{"preset_id", preset_id.to_string()}});
  return Unit{};
}

}  // namespace qelvarn
