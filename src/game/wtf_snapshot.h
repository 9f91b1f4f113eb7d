#pragma once
// Per-preset game settings (WTF snapshots).
//
// The game keeps one settings folder per character, the character folder
// {client_root}/WTF/Account/{ACCOUNT}/{realm}/{account}. Each preset has its
// own saved copy under {config_dir}/preset-wtf/{preset_id}; the marker file
// {config_dir}/active_preset.json records which preset's settings are in the
// character folder and since when. A rotation saves the folder back into the
// marked preset's snapshot when the game changed it, then swaps in the
// launched preset's snapshot.
//
// A character folder that no snapshot holds (one that was there before the
// program first rotated) is never deleted: it is moved to a dated backup
// folder under preset-wtf/ instead.
//
// No state in memory: the marker and the folders are the only state. Callers
// serialise rotations (the launcher runs one launch at a time). All file work
// is synchronous. Log target: qelvarn_lib::wtf_snapshot.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/error.h"
#include "json/codec.h"
#include "model/uuid.h"

namespace qelvarn {

struct WtfSnapshotContext {
  std::filesystem::path config_dir;
  std::filesystem::path client_root;
  std::string account_upper;  // the account name with ASCII a-z upper-cased
  std::string realm_folder;   // "MaNGOS" (vanilla, tbc) or "AzerothCore" (wotlk)
  std::string account_name;
};

// The marker: which preset's settings are in place, since when (seconds
// since 1970-01-01 UTC).
struct ActivePreset {
  model::Uuid preset_id;
  std::int64_t started_at = 0;
  bool operator==(const ActivePreset&) const = default;
};

std::filesystem::path character_wtf_dir(const WtfSnapshotContext& ctx);
std::filesystem::path preset_snapshot_dir(const WtfSnapshotContext& ctx, const model::Uuid& preset_id);
std::filesystem::path active_preset_path(const std::filesystem::path& config_dir);

// None when the file does not exist; a file that does not decode fails with
// the launcher error "parse active_preset.json: {reader text}".
AppResult<std::optional<ActivePreset>> read_active_preset(const std::filesystem::path& marker);
// Writes the marker pretty-printed (four lines, no final line break).
AppStatus write_active_preset(const std::filesystem::path& marker, const ActivePreset& active);

// Copies `from` into `to` (created as needed), replacing files of the same
// name and keeping what `to` holds besides. Folders reached again through
// links are copied once.
AppStatus copy_dir_recursive(const std::filesystem::path& from, const std::filesystem::path& to);

// The newest last-write time (whole seconds since 1970) of everything below
// `dir`, the folder itself not counted; 0 when it holds nothing.
AppResult<std::int64_t> newest_change_time(const std::filesystem::path& dir);

// Captures the character folder into the marked preset's snapshot when it
// changed after the marker's time, removes it, restores `preset_id`'s
// snapshot and rewrites the marker. The account name must be one plain
// folder name; anything else is refused before any folder is touched.
AppStatus rotate_wtf_snapshot(const WtfSnapshotContext& ctx, const model::Uuid& preset_id);

// Removes the preset's snapshot folder; succeeds silently when there is none.
AppStatus delete_wtf_snapshot(const WtfSnapshotContext& ctx, const model::Uuid& preset_id);

}  // namespace qelvarn

namespace qelvarn::json {
template <>
struct Record<ActivePreset> {
  using T = ActivePreset;
  static constexpr std::string_view expecting = "struct ActivePreset";
  static constexpr auto fields = std::make_tuple(required("preset_id", &T::preset_id), required("started_at", &T::started_at));
};
}  // namespace qelvarn::json
