#include "game/wow_launcher.h"

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <algorithm>
#include <cerrno>

#include "log/log.h"
#include "base/utf8.h"
#include "platform/file_info.h"
#include "platform/files.h"
#include "game/wtf_snapshot.h"
#include "platform/path_bytes.h"

namespace qelvarn {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kWowLauncherLog = "qelvarn_lib::wow_launcher";

bool has_line_break_or_nul(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos; }

// The account name as the game files take it: not empty, no CR, LF or NUL.
AppStatus check_account_text(std::string_view account) {
  if (account.empty()) return Err(AppError::wow_launcher("account name is empty"));
  if (has_line_break_or_nul(account)) return Err(AppError::wow_launcher("account name contains CR, LF or NUL"));
  return Unit{};
}

// Replaces the whole file with `data` in one step: a failed write leaves the
// previous content as it was. A file already there keeps its permission bits
// (on Windows its read-only attribute).
Status<IoError> write_whole(const fs::path& path, std::string_view data) {
  if (auto perms = platform::regular_file_perms(path))
    return platform::write_file_replacing(path, data, *perms & fs::perms::mask, "", true);
  return platform::write_file_replacing(path, data, platform::kSharedFile);
}

// The kind of `path`, a link followed; a name that cannot be examined counts
// as missing (the caller's error then names the path).
platform::EntryKind kind_of(const fs::path& path) {
  auto kind = platform::entry_kind(path, true);
  return kind ? *kind : platform::EntryKind::Missing;
}
bool is_file_at(const fs::path& path) { return kind_of(path) == platform::EntryKind::File; }
bool is_folder_at(const fs::path& path) { return kind_of(path) == platform::EntryKind::Folder; }

// Far above any Config.wtf the game writes; the bound only keeps something
// planted in its place from filling memory.
constexpr std::size_t kConfigWtfLimit = 64 * 1024 * 1024;

std::string realmlist_line(std::string_view host, std::uint16_t port) {
  return "set realmlist " + std::string(host) + ":" + std::to_string(port) + "\n";
}

// Length of the Unicode White_Space character at the front of `s`, or 0.
size_t leading_space_len(std::string_view s) {
  if (s.empty()) return 0;
  unsigned char c = static_cast<unsigned char>(s[0]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  auto at = [&](size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0; };
  if (c == 0xC2 && (at(1) == 0x85 || at(1) == 0xA0)) return 2;  // U+0085, U+00A0
  if (c == 0xE1 && at(1) == 0x9A && at(2) == 0x80) return 3;    // U+1680
  if (c == 0xE2 && at(1) == 0x80) {
    unsigned char d = at(2);
    if ((d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF) return 3;  // U+2000-200A, 2028, 2029, 202F
  }
  if (c == 0xE2 && at(1) == 0x81 && at(2) == 0x9F) return 3;  // U+205F
  if (c == 0xE3 && at(1) == 0x80 && at(2) == 0x80) return 3;  // U+3000
  return 0;
}

std::string_view trim_leading_space(std::string_view s) {
  while (size_t n = leading_space_len(s)) s.remove_prefix(n);
  return s;
}

std::string format_path_list(const std::vector<fs::path>& paths) {
  std::string out = "[";
  for (size_t i = 0; i < paths.size(); ++i) {
    if (i) out += ", ";
    out += log::quoted(display_path(paths[i]));
  }
  return out + "]";
}

// One launch at a time: a channel of one slot used as an asynchronous lock.
using Gate = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;
Gate& launch_gate() {
  static Gate gate(rt::executor(), 1);
  return gate;
}

struct GateRelease {
  ~GateRelease() { launch_gate().try_receive([](boost::system::error_code) {}); }
};

// Every client folder a launch may use; a marker may name a character folder
// in any of them.
std::vector<fs::path> known_client_roots(const ClientRoots& roots) {
  std::vector<fs::path> out;
  for (auto e : {model::Expansion::Wotlk, model::Expansion::Tbc, model::Expansion::Vanilla})
    if (auto root = client_root_for(roots, e)) out.push_back(*root);
  return out;
}

// Steps up to the start of the game: checks, snapshot, client files.
// Returns the root.
AppResult<fs::path> prepare_launch(const ClientRoots& roots, ProcessSpawner& spawner, const LaunchRequest& req) {
  auto root = client_root_for(roots, req.expansion);
  if (!root) return root;
  const fs::path exe = *root / "Wow.exe";
  if (!is_file_at(exe)) return Err(AppError::wow_launcher("Wow.exe not found at " + display_path(exe)));
  const fs::path data = *root / "Data";
  if (!is_folder_at(data)) return Err(AppError::wow_launcher("Data/ directory not found at " + display_path(data)));

  if (req.preset_id) {
    std::string upper = req.account_name;
    for (char& c : upper)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    WtfSnapshotContext ctx{roots.config_dir, *root, std::move(upper),
                           req.expansion == model::Expansion::Wotlk ? "AzerothCore" : "MaNGOS", req.account_name,
                           known_client_roots(roots)};
    // The account name becomes the character folder's names: one that is no
    // plain folder name here (on Windows "C:" is the working folder of drive
    // C) ends the launch before any folder or file is touched, rather than
    // the rotation's failure letting the launch go on.
    if (auto r = check_account_text(req.account_name); !r) return Err(std::move(r).error());
    if (auto r = check_character_folder_names(ctx); !r) return Err(std::move(r).error());
    // The game started from this folder before would write the settings it
    // loaded into the folder swapped in under it when it exits.
    if (spawner.game_running(*root))
      return Err(AppError::wow_launcher("Wow.exe still running from " + display_path(*root) +
                                        ": close it before launching again"));
    if (auto r = rotate_wtf_snapshot(ctx, *req.preset_id); !r)
      log::warn(kWowLauncherLog, "WTF snapshot rotate failed \xE2\x80\x94 launch continues with existing folder",
                {{"error", r.error().display()}});
  }

  auto patched = patch_realmlist(*root, req.expansion, req.auth_host, req.auth_port);
  if (!patched) return Err(std::move(patched).error());
  log::info(kWowLauncherLog, "realmlist.wtf patched",
            {{"patched", format_path_list(*patched)}, {"expansion", std::string(model::to_string(req.expansion))}});

  auto config = patch_config_wtf(*root, req.account_name);
  if (!config) return Err(std::move(config).error());
  log::info(kWowLauncherLog, "Config.wtf patched", {{"path", display_path(*config)}, {"account", req.account_name}});
  return root;
}

}  // namespace

bool is_locale_folder_name(std::string_view n) {
  auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
  auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
  return n.size() == 4 && lower(n[0]) && lower(n[1]) && upper(n[2]) && upper(n[3]);
}

AppResult<fs::path> client_root_for(const ClientRoots& roots, model::Expansion expansion) {
  switch (expansion) {
    case model::Expansion::Vanilla:
      if (!roots.vanilla_root) return Err(AppError::api("QELVARN_VANILLA_ROOT not set (Phase F)"));
      return *roots.vanilla_root;
    case model::Expansion::Tbc:
      if (roots.tbc_root) return *roots.tbc_root;
      return roots.user_client_root / "tbc";
    case model::Expansion::Wotlk:
      break;
  }
  return roots.wotlk_root;
}

AppResult<std::vector<fs::path>> write_root_realmlist(const fs::path& root, std::string_view host, std::uint16_t port) {
  if (has_line_break_or_nul(host)) return Err(AppError::wow_launcher("auth host contains CR, LF or NUL"));
  if (!is_folder_at(root)) return Err(AppError::wow_launcher("client root not found at " + display_path(root)));
  const fs::path file = root / "realmlist.wtf";
  if (auto r = write_whole(file, realmlist_line(host, port)); !r) return Err(AppError::io(r.error()));
  return std::vector<fs::path>{file};
}

AppResult<std::vector<fs::path>> patch_realmlist(const fs::path& root, model::Expansion expansion,
                                                 std::string_view host, std::uint16_t port) {
  if (expansion != model::Expansion::Wotlk) return write_root_realmlist(root, host, port);
  if (has_line_break_or_nul(host)) return Err(AppError::wow_launcher("auth host contains CR, LF or NUL"));
  const fs::path data = root / "Data";
  if (!is_folder_at(data)) return Err(AppError::wow_launcher("Data/ directory not found at " + display_path(data)));
  const std::string content = realmlist_line(host, port);
  auto listed = platform::list_folder(data);
  if (!listed) return Err(AppError::io(listed.error()));
  // In name order, so that the paths written come in the same order each time.
  std::sort(listed->begin(), listed->end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  std::vector<fs::path> written;
  for (const auto& entry : *listed) {
    // The listing's own type: a link to a folder is not a locale folder.
    const std::string name = platform::path_to_utf8(entry.name);
    if (entry.kind != platform::EntryKind::Folder || !is_locale_folder_name(name)) continue;
    const fs::path file = data / entry.name / "realmlist.wtf";
    if (auto r = write_whole(file, content); !r) return Err(AppError::io(r.error()));
    written.push_back(file);
  }
  if (written.empty())
    return Err(AppError::wow_launcher("no locale directory (enUS, frFR, deDE\xE2\x80\xA6) found under " + display_path(data)));
  return written;
}

AppResult<fs::path> patch_config_wtf(const fs::path& root, std::string_view account) {
  if (auto r = check_account_text(account); !r) return Err(std::move(r).error());
  const fs::path wtf = root / "WTF";
  if (auto made = platform::create_dirs(wtf, platform::kDefaultFolder); !made) return Err(AppError::io(made.error()));
  const fs::path file = wtf / "Config.wtf";

  // Only a missing file counts as empty: any other failure to read it ends
  // the step, so the file's other lines are never lost.
  // A link in its place that leads nowhere is not a missing file: it fails
  // with its error rather than being replaced.
  std::string text;
  if (auto read = platform::read_small_file(file, kConfigWtfLimit)) {
    text = std::move(read).value();
  } else if (auto own = platform::entry_kind(file, false);
             read.error().kind() != IoError::Kind::NotFound || (own && *own == platform::EntryKind::Link)) {
    return Err(AppError::io(read.error()));
  }
  // The file's line ends stay as they are: CRLF when its first line ends so.
  const std::size_t first_lf = text.find('\n');
  const std::string_view eol = first_lf != std::string::npos && first_lf > 0 && text[first_lf - 1] == '\r' ? "\r\n" : "\n";
  const std::string account_line = "SET accountName \"" + std::string(account) + "\"";

  std::string out;
  out.reserve(text.size() + account_line.size() + 2);
  bool matched = false;
  std::string_view rest = text;
  while (!rest.empty()) {
    size_t lf = rest.find('\n');
    std::string_view line = lf == std::string_view::npos ? rest : rest.substr(0, lf);
    rest = lf == std::string_view::npos ? std::string_view{} : rest.substr(lf + 1);
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (trim_leading_space(line).substr(0, 15) == "SET accountName") {
      out += account_line;
      matched = true;
    } else {
      out += line;
    }
    out += eol;
  }
  if (!matched) {
    out += account_line;
    out += eol;
  }
  if (auto r = write_whole(file, out); !r) return Err(AppError::io(r.error()));
  return file;
}

rt::Task<void> run_between_launches(std::function<void()> job) {
  {
    auto acquire = launch_gate().async_send(boost::system::error_code{}, rt::asio::use_awaitable);
    co_await std::move(acquire);
  }
  GateRelease release;
  co_await rt::run_blocking(std::move(job));
}

rt::Task<AppStatus> launch_wow_with(ClientRoots roots, ProcessSpawner& spawner, LaunchRequest request) {
  {
    auto acquire = launch_gate().async_send(boost::system::error_code{}, rt::asio::use_awaitable);
    co_await std::move(acquire);
  }
  GateRelease release;

  auto prepare = [&roots, &spawner, &request]() noexcept -> AppResult<fs::path> {
    try {
      return prepare_launch(roots, spawner, request);
    } catch (const std::exception& e) {
      return Err(AppError::other(OtherError{e.what(), e.what()}));
    }
  };
  AppResult<fs::path> root = co_await rt::run_blocking(std::move(prepare));
  if (!root) co_return Err(std::move(root).error());

  auto spawn = spawner.spawn_game(*root / "Wow.exe", *root);
  AppStatus spawned = co_await std::move(spawn);
  if (!spawned) co_return spawned;
  log::info(kWowLauncherLog, "Wow.exe spawned");
  co_return Unit{};
}

}  // namespace qelvarn
