#include "game/wtf_snapshot.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "base/utf8.h"
#include "json/json.h"
#include "log/log.h"
#include "platform/child_process.h"
#include "platform/durable_files.h"
#include "platform/file_handle.h"
#include "platform/file_info.h"
#include "platform/file_lock.h"
#include "platform/path_bytes.h"
#include "platform/files.h"

namespace qelvarn {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kWtfSnapshotLog = "qelvarn_lib::wtf_snapshot";
// Backups kept of each character folder (the newest ones).
constexpr std::size_t kBackupsKept = 3;

AppError io_errno(int code) { return AppError::io(IoError::from_errno(code)); }

using platform::EntryKind;
using platform::FileId;

std::optional<FileId> id_of(const fs::path& dir) { return platform::file_id(dir); }

// Every look at the client's and the settings folders goes through the
// platform layer, whose calls work on deep paths too.

// Whether anything has the name `p` (a link counts itself). An entry that
// cannot be examined counts as there: what is done with it next then fails
// with its error instead of being overlooked.
bool exists_no_follow(const fs::path& p) {
  auto kind = platform::entry_kind(p, false);
  return !kind || *kind != EntryKind::Missing;
}

// Whether `p` is a folder, a link followed.
AppResult<bool> folder_followed(const fs::path& p) {
  auto kind = platform::entry_kind(p, true);
  if (!kind) return Err(AppError::io(kind.error()));
  return *kind == EntryKind::Folder;
}

// The names in `dir`, or none when it cannot be listed (for the tidying
// steps, which only ever remove what they find).
std::vector<platform::FolderEntry> entries_or_none(const fs::path& dir) {
  auto listed = platform::list_folder(dir);
  if (!listed) return {};
  return std::move(listed).value();
}

std::int64_t now_seconds() {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return secs.count() < 0 ? 0 : secs.count();
}

fs::path normal_dir(const fs::path& dir) {
  std::error_code ec;
  fs::path abs = fs::absolute(dir, ec);
  if (ec) abs = dir;
  return abs.lexically_normal();
}

// Bytes as text that any JSON reader takes, every byte recoverable: '%',
// control characters and every byte from 0x7F up become %XX.
std::string escape_bytes(std::string_view raw) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : raw) {
    auto b = static_cast<unsigned char>(ch);
    if (b == '%' || b < 0x20 || b >= 0x7F) {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    } else {
      out += ch;
    }
  }
  return out;
}

std::optional<std::string> unescape_bytes(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    int hi = hex(text[i + 1]), lo = hex(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

// Whether `dir` is a character folder of one of `roots`:
// {root}/WTF/Account/{ACCOUNT}/{realm}/{account}, written absolute and
// without "." or ".." parts.
bool is_character_dir_of(const fs::path& dir, const std::vector<fs::path>& roots) {
  if (!dir.is_absolute() || dir != dir.lexically_normal()) return false;
  for (const auto& root : roots) {
    const fs::path account = normal_dir(root) / "WTF" / "Account";
    const fs::path rel = dir.lexically_relative(account);
    std::vector<std::string> parts;
    for (const auto& part : rel) parts.push_back(platform::path_to_utf8(part));
    if (parts.size() == 3 && std::all_of(parts.begin(), parts.end(), platform::is_plain_file_name)) return true;
  }
  return false;
}

AppStatus copy_dir_inner(const fs::path& from, const fs::path& to, std::set<FileId>& seen) {
  if (auto id = id_of(from)) {
    if (!seen.insert(*id).second) return Unit{};
  }
  if (auto r = platform::create_dirs(to, platform::kDefaultFolder); !r) return Err(AppError::io(r.error()));
  auto listed = platform::list_folder(from);
  if (!listed) return Err(AppError::io(listed.error()));
  for (const auto& entry : *listed) {
    const fs::path source = from / entry.name;
    const fs::path target = to / entry.name;
    bool is_dir = entry.kind == EntryKind::Folder;
    if (entry.kind == EntryKind::Link) {  // links followed
      auto followed = folder_followed(source);
      if (!followed) return Err(std::move(followed).error());
      is_dir = *followed;
    }
    if (is_dir) {
      if (auto r = copy_dir_inner(source, target, seen); !r) return r;
    } else {
      if (auto r = platform::copy_file_synced(source, target); !r) return Err(AppError::io(r.error()));
    }
  }
  if (auto r = platform::sync_folder(to); !r) return Err(AppError::io(r.error()));
  return Unit{};
}

// Reads up to `len` bytes at `offset`, fewer only at the end of the file.
Result<std::size_t, IoError> read_up_to(const platform::File& file, char* buf, std::size_t len, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < len) {
    auto n = file.read_at(buf + done, len - done, offset + done);
    if (!n) return Err(std::move(n).error());
    if (*n == 0) break;
    done += *n;
  }
  return done;
}

// Whether the regular file `copy` holds the same bytes as `original`, read
// piece by piece (a large file is never held whole). A failure to read
// `original` is an error; a `copy` that cannot be read differs.
AppResult<bool> same_content(const fs::path& original, const fs::path& copy) {
  auto a = platform::File::open_read(original);
  if (!a) return Err(AppError::io(a.error()));
  auto b = platform::File::open_read(copy);
  if (!b) return false;
  std::vector<char> ba(65536), bb(65536);
  for (std::uint64_t at = 0;;) {
    auto na = read_up_to(*a, ba.data(), ba.size(), at);
    if (!na) return Err(AppError::io(na.error()));
    auto nb = read_up_to(*b, bb.data(), bb.size(), at);
    if (!nb || *na != *nb || !std::equal(ba.begin(), ba.begin() + static_cast<std::ptrdiff_t>(*na), bb.begin()))
      return false;
    if (*na < ba.size()) return true;
    at += *na;
  }
}

// Whether every file and folder below `folder` (links followed, each folder
// once) is in `copy` with the same content. A failure to read `folder` is an
// error; anything missing or unreadable in `copy` makes the answer no.
AppResult<bool> copy_holds(const fs::path& folder, const fs::path& copy) {
  std::vector<std::pair<fs::path, fs::path>> work{{folder, copy}};
  std::set<FileId> seen;
  while (!work.empty()) {
    auto [from, to] = std::move(work.back());
    work.pop_back();
    if (auto id = id_of(from)) {
      if (!seen.insert(*id).second) continue;
    }
    auto to_kind = platform::entry_kind(to, true);
    if (!to_kind || *to_kind != EntryKind::Folder) return false;
    auto listed = platform::list_folder(from);
    if (!listed) return Err(AppError::io(listed.error()));
    for (const auto& entry : *listed) {
      const fs::path source = from / entry.name;
      const fs::path other = to / entry.name;
      EntryKind kind = entry.kind;
      if (kind == EntryKind::Link) {  // links followed
        auto followed = platform::entry_kind(source, true);
        if (!followed) return Err(AppError::io(followed.error()));
        kind = *followed;
      }
      if (kind == EntryKind::Folder) {
        work.emplace_back(source, other);
        continue;
      }
      // Only regular files are compared (a FIFO is never opened here); anything
      // else counts as different, and the copy then says what it is.
      if (kind != EntryKind::File) return false;
      auto other_kind = platform::entry_kind(other, true);
      if (!other_kind || *other_kind != EntryKind::File) return false;
      auto same = same_content(source, other);
      if (!same) return Err(std::move(same).error());
      if (!*same) return false;
    }
  }
  return true;
}

std::string backup_stamp(std::int64_t t) {
  using namespace std::chrono;
  const sys_seconds at{seconds(t)};
  const auto day = floor<days>(at);
  const year_month_day date(day);
  const hh_mm_ss time(at - day);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d%02u%02uT%02d%02d%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return buf;
}

// A short name for a character folder, shared by all its backups.
std::string folder_key(const fs::path& dir) {
  std::uint64_t h = 1469598103934665603ull;  // FNV-1a
  for (unsigned char c : platform::path_bytes(normal_dir(dir))) {
    h ^= c;
    h *= 1099511628211ull;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i, h >>= 4) out[static_cast<std::size_t>(i)] = kHex[h & 0xF];
  return out;
}

// Backup names: backup-{YYYYMMDDTHHMMSSZ}-{key}[-{n}]. Older names without a
// key belong to no known folder and are never pruned.
struct BackupName {
  std::string stamp;
  long n = 1;
};
std::optional<BackupName> parse_backup_name(const std::string& name, const std::string& key) {
  const std::string prefix = "backup-";
  constexpr std::size_t kStamp = 16;
  if (name.size() < prefix.size() + kStamp + 1 + key.size() || name.rfind(prefix, 0) != 0) return std::nullopt;
  BackupName b;
  b.stamp = name.substr(prefix.size(), kStamp);
  std::size_t at = prefix.size() + kStamp;
  if (name.compare(at, 1 + key.size(), "-" + key) != 0) return std::nullopt;
  at += 1 + key.size();
  if (at == name.size()) return b;
  if (name[at] != '-' || at + 1 == name.size() || name.size() - at > 10) return std::nullopt;
  b.n = 0;
  for (std::size_t i = at + 1; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return std::nullopt;
    b.n = b.n * 10 + (name[i] - '0');
  }
  return b;
}

// Removes all but the newest kBackupsKept backups of one folder. A failure
// is only logged: the backups stay.
void prune_backups(const fs::path& base, const std::string& key) {
  std::vector<std::pair<BackupName, fs::path>> found;
  for (const auto& entry : entries_or_none(base)) {
    if (auto b = parse_backup_name(platform::path_to_utf8(entry.name), key)) found.emplace_back(*b, base / entry.name);
  }
  std::sort(found.begin(), found.end(), [](const auto& x, const auto& y) {
    return std::tie(x.first.stamp, x.first.n) > std::tie(y.first.stamp, y.first.n);
  });
  for (std::size_t i = kBackupsKept; i < found.size(); ++i) {
    if (auto rm = platform::remove_tree(found[i].second); !rm)
      log::warn(kWtfSnapshotLog, "old backup not removed",
                {{"backup", log::quoted(display_path(found[i].second))}, {"error", rm.error().display()}});
  }
}

// Moves a character folder that no snapshot holds to
// preset-wtf/backup-{time}-{key}[-n] rather than deleting it. On success the
// folder is gone from its place; on failure it is where it was (or, when it
// could only be partly removed after a whole copy, the copy stays too).
AppStatus back_up_folder(const WtfSnapshotContext& ctx, const fs::path& char_dir) {
  const fs::path base = ctx.config_dir / "preset-wtf";
  if (auto r = platform::create_dirs(base, platform::kOwnerOnlyFolder); !r) return Err(AppError::io(r.error()));
  const std::string key = folder_key(char_dir);
  const std::string time = backup_stamp(now_seconds());
  const std::string stamp = "backup-" + time + "-" + key;
  // Within one second the number goes on from the highest one still there,
  // so that the newest backup always sorts last.
  long last = 0;
  for (const auto& entry : entries_or_none(base)) {
    auto b = parse_backup_name(platform::path_to_utf8(entry.name), key);
    if (b && b->stamp == time) last = std::max(last, b->n);
  }
  fs::path dest = base / platform::path_from_utf8(last == 0 ? stamp : stamp + "-" + std::to_string(last + 1));
  for (long n = last + 2; exists_no_follow(dest); ++n) dest = base / platform::path_from_utf8(stamp + "-" + std::to_string(n));
  auto moved = platform::move_on_device(char_dir, dest);
  if (!moved) return Err(AppError::io(moved.error()));
  if (*moved == platform::MoveResult::OtherDevice) {
    auto drop_copy = [&dest] { (void)platform::remove_tree(dest); };
    if (auto r = copy_dir_recursive(char_dir, dest); !r) {
      drop_copy();
      return r;
    }
    if (auto removed = platform::remove_tree(char_dir); !removed) {
      // The copy is needless while the folder is still whole.
      auto whole = copy_holds(char_dir, dest);
      if (whole && *whole) drop_copy();
      return Err(AppError::io(removed.error()));
    }
  }
  log::info(kWtfSnapshotLog, "character folder kept as backup",
            {{"path", log::quoted(display_path(char_dir))}, {"backup", log::quoted(display_path(dest))}});
  prune_backups(base, key);
  return Unit{};
}

// Removes temporary folders that a restore cut short left beside `char_dir`.
void remove_stale_restores(const fs::path& char_dir) {
  const std::string prefix = "." + platform::path_to_utf8(char_dir.filename()) + ".restore-";
  std::vector<fs::path> stale;
  for (const auto& entry : entries_or_none(char_dir.parent_path())) {
    if (platform::path_to_utf8(entry.name).rfind(prefix, 0) == 0) stale.push_back(char_dir.parent_path() / entry.name);
  }
  for (const auto& p : stale) (void)platform::remove_tree(p);
}

// Copies the snapshot into a temporary folder beside `char_dir`, then renames
// it into place, so `char_dir` never holds part of a snapshot. `char_dir`
// must not exist. On failure the temporary folder is removed.
AppStatus restore_snapshot(const fs::path& snapshot, const fs::path& char_dir) {
  const fs::path parent = char_dir.parent_path();
  if (auto r = platform::create_dirs(parent, platform::kDefaultFolder); !r) return Err(AppError::io(r.error()));
  fs::path temp;
  for (int n = 0;; ++n) {
    temp = parent / platform::path_from_utf8("." + platform::path_to_utf8(char_dir.filename()) + ".restore-" +
                                             std::to_string(platform::own_process_id()) + "-" + std::to_string(n));
    auto made = platform::create_dir(temp, platform::kSharedFolder);
    if (made) break;
    if (made.error().kind() != IoError::Kind::AlreadyExists || n > 1000) return Err(AppError::io(made.error()));
  }
  auto drop_temp = [&temp] { (void)platform::remove_tree(temp); };
  if (auto r = copy_dir_recursive(snapshot, temp); !r) {
    drop_temp();
    return r;
  }
  auto moved = platform::move_on_device(temp, char_dir);
  if (!moved || *moved != platform::MoveResult::Moved) {
    drop_temp();
    return Err(moved ? io_errno(EXDEV) : AppError::io(moved.error()));
  }
  return Unit{};
}

Result<platform::FileLock, AppError> lock_snapshots(const fs::path& config_dir) {
  if (auto r = platform::create_dirs(config_dir, platform::kOwnerOnlyFolder); !r) return Err(AppError::io(r.error()));
  auto lock = platform::FileLock::acquire(config_dir / "preset-wtf.lock");
  if (!lock) return Err(AppError::io(lock.error()));
  return std::move(lock).value();
}

}  // namespace

fs::path character_wtf_dir(const WtfSnapshotContext& ctx) {
  return ctx.client_root / "WTF" / "Account" / platform::path_from_utf8(ctx.account_upper) /
         platform::path_from_utf8(ctx.realm_folder) / platform::path_from_utf8(ctx.account_name);
}

fs::path preset_snapshot_dir(const WtfSnapshotContext& ctx, const model::Uuid& preset_id) {
  return ctx.config_dir / "preset-wtf" / platform::path_from_utf8(preset_id.to_string());
}

fs::path active_preset_path(const fs::path& config_dir) { return config_dir / "active_preset.json"; }

void record_character_dir(ActivePreset& active, const fs::path& dir) {
  const std::string raw = platform::path_bytes(normal_dir(dir));
  if (valid_utf8(raw)) {
    active.character_dir = raw;
    active.character_dir_bytes.clear();
  } else {
    active.character_dir.clear();
    active.character_dir_bytes = escape_bytes(raw);
  }
}

std::optional<fs::path> recorded_character_dir(const ActivePreset& active) {
  if (!active.character_dir_bytes.empty()) {
    auto raw = unescape_bytes(active.character_dir_bytes);
    if (!raw) return std::nullopt;
    return platform::path_from_bytes(*raw);
  }
  if (active.character_dir.empty()) return std::nullopt;
  return platform::path_from_utf8(active.character_dir);
}

AppResult<std::optional<ActivePreset>> read_active_preset(const fs::path& marker) {
  auto text = platform::read_small_text_file(marker);
  if (!text) {
    if (text.error().kind() == IoError::Kind::NotFound) return std::optional<ActivePreset>{};
    return Err(AppError::io(text.error()));
  }
  auto decoded = json::from_text<ActivePreset>(*text);
  if (!decoded) return Err(AppError::wow_launcher("parse active_preset.json: " + decoded.error().display()));
  return std::optional<ActivePreset>(*decoded);
}

AppStatus write_active_preset(const fs::path& marker, const ActivePreset& active) {
  if (marker.has_parent_path()) {
    if (auto r = platform::create_dirs(marker.parent_path(), platform::kOwnerOnlyFolder); !r) return Err(AppError::io(r.error()));
  }
  if (auto r = platform::write_file_replacing(marker, json::to_pretty(active), platform::kOwnerOnlyFile); !r)
    return Err(AppError::io(r.error()));
  return Unit{};
}

AppStatus copy_dir_recursive(const fs::path& from, const fs::path& to) {
  std::set<FileId> seen;
  if (auto r = copy_dir_inner(from, to, seen); !r) return r;
  if (auto r = platform::sync_folder(to.parent_path()); !r) return Err(AppError::io(r.error()));
  return Unit{};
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
    auto listed = platform::list_folder(current);
    if (!listed) return Err(AppError::io(listed.error()));
    for (const auto& entry : *listed) {
      const fs::path path = current / entry.name;
      auto written = platform::last_write_seconds(path);
      if (!written) return Err(AppError::io(written.error()));
      if (*written && **written > newest) newest = **written;
      bool is_dir = entry.kind == EntryKind::Folder;
      if (entry.kind == EntryKind::Link) {
        auto followed = folder_followed(path);
        if (!followed) return Err(std::move(followed).error());
        is_dir = *followed;
      }
      if (is_dir) work.push_back(path);
    }
  }
  return newest;
}

AppStatus check_character_folder_names(const WtfSnapshotContext& ctx) {
  for (const std::string* name : {&ctx.account_name, &ctx.account_upper, &ctx.realm_folder})
    if (!platform::is_plain_file_name(*name))
      return Err(AppError::wow_launcher("account name is not a plain folder name: " + ctx.account_name));
  return Unit{};
}

AppStatus rotate_wtf_snapshot(const WtfSnapshotContext& ctx, const model::Uuid& preset_id) {
  // The account name becomes two folder names: anything that would point
  // elsewhere is refused before a folder is touched.
  if (auto named = check_character_folder_names(ctx); !named) return named;

  // One rotation at a time across every program instance.
  auto lock = lock_snapshots(ctx.config_dir);
  if (!lock) return Err(std::move(lock).error());

  const fs::path marker_path = active_preset_path(ctx.config_dir);
  auto marker = read_active_preset(marker_path);
  if (!marker) return Err(std::move(marker).error());

  const fs::path char_dir = character_wtf_dir(ctx);
  remove_stale_restores(char_dir);
  const bool char_exists = exists_no_follow(char_dir);

  // The folder the marker vouches for: only a character folder of a known
  // client, recorded exactly.
  std::vector<fs::path> roots = ctx.other_client_roots;
  roots.push_back(ctx.client_root);
  std::optional<fs::path> marked_dir;
  if (*marker) {
    marked_dir = recorded_character_dir(**marker);
    if (marked_dir && !is_character_dir_of(*marked_dir, roots)) marked_dir.reset();
  }

  // Capture: the marked folder, wherever it is, goes into the marked
  // preset's snapshot whenever it may differ from it. Its file dates can
  // only add a capture, never spare one.
  const bool marked_here = marked_dir && *marked_dir == normal_dir(char_dir);
  bool held = false;  // the marked preset's snapshot now holds the marked folder
  if (marked_dir && exists_no_follow(*marked_dir)) {
    const ActivePreset& m = **marker;
    const fs::path snapshot = preset_snapshot_dir(ctx, m.preset_id);
    auto newest = newest_change_time(*marked_dir);
    if (!newest) return Err(std::move(newest).error());
    bool same = false;
    if (*newest <= m.started_at) {
      auto holds = copy_holds(*marked_dir, snapshot);
      if (!holds) return Err(std::move(holds).error());
      same = *holds;
    }
    if (!same) {
      if (auto r = copy_dir_recursive(*marked_dir, snapshot); !r) return r;
      log::info(kWtfSnapshotLog, "WTF snapshot captured from char folder", {{"preset_id", m.preset_id.to_string()}});
    }
    held = true;
  }

  // Clear the way: the marked folder goes when its snapshot holds it; any
  // other folder is kept as a backup.
  if (char_exists && !(marked_here && held)) {
    if (auto r = back_up_folder(ctx, char_dir); !r) return r;
  }

  // From here until the new marker is written no preset is recorded as in
  // place, so a failure leaves nothing that a later rotation could capture
  // into the wrong snapshot.
  if (auto r = platform::remove_file(marker_path); !r) return Err(AppError::io(r.error()));
  if (exists_no_follow(char_dir)) {
    if (auto removed = platform::remove_tree(char_dir); !removed) return Err(AppError::io(removed.error()));
  }

  const fs::path snapshot = preset_snapshot_dir(ctx, preset_id);
  auto snapshot_there = folder_followed(snapshot);
  if (!snapshot_there) return Err(std::move(snapshot_there).error());
  if (*snapshot_there) {
    if (auto r = restore_snapshot(snapshot, char_dir); !r) return r;
    log::info(kWtfSnapshotLog, "WTF snapshot restored to char folder", {{"preset_id", preset_id.to_string()}});
  }

  ActivePreset next{preset_id, now_seconds(), {}, {}};
  record_character_dir(next, char_dir);
  return write_active_preset(marker_path, next);
}

AppStatus delete_wtf_snapshot(const WtfSnapshotContext& ctx, const model::Uuid& preset_id) {
  const fs::path snapshot = preset_snapshot_dir(ctx, preset_id);
  if (!exists_no_follow(snapshot)) return Unit{};
  auto lock = lock_snapshots(ctx.config_dir);
  if (!lock) return Err(std::move(lock).error());
  if (!exists_no_follow(snapshot)) return Unit{};
  if (auto removed = platform::remove_tree(snapshot); !removed) return Err(AppError::io(removed.error()));
  log::info(kWtfSnapshotLog, "WTF snapshot deleted", {{"preset_id", preset_id.to_string()}});
  return Unit{};
}

}  // namespace qelvarn
