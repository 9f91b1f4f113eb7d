#pragma once
// Per-preset game settings (WTF snapshots).
//
// The game keeps one settings folder per character, the character folder
// {client_root}/WTF/Account/{ACCOUNT}/{realm}/{account}. Each preset has its
// own saved copy under {config_dir}/preset-wtf/{preset_id}; the marker file
// {config_dir}/active_preset.json records which preset's settings were put
// into which character folder, and when. A rotation saves that folder back
// into the marked preset's snapshot when the game changed it, then swaps the
// launched preset's snapshot into the character folder of this launch.
//
// Several accounts, realms and client folders share the one marker, so a
// rotation only ever captures from, and drops, the folder the marker names.
// Any other character folder in the way (another account's, one from before
// the program first rotated, one a marker without a folder cannot vouch for)
// is never deleted: it is moved to a dated backup folder under preset-wtf/.
//
// A rotation that fails part-way never leaves a marker naming a preset
// whose settings are not wholly in place: the marker is removed before the
// character folder is touched and written again only once the new folder is
// complete (the snapshot is copied into a temporary folder beside it, then
// renamed into place). Whatever the game writes after such a failure is
// therefore kept as a backup by the next rotation, never captured into a
// preset's snapshot.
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
// since 1970-01-01 UTC), and in which character folder (its absolute path as
// text; empty in markers written before the folder was recorded, which then
// vouch for no folder).
struct ActivePreset {
  model::Uuid preset_id;
  std::int64_t started_at = 0;
  std::string character_dir;
  bool operator==(const ActivePreset&) const = default;
};

std::filesystem::path character_wtf_dir(const WtfSnapshotContext& ctx);
std::filesystem::path preset_snapshot_dir(const WtfSnapshotContext& ctx, const model::Uuid& preset_id);
std::filesystem::path active_preset_path(const std::filesystem::path& config_dir);

// None when the file does not exist; a file that does not decode fails with
// the launcher error "parse active_preset.json: {reader text}". Keys other
// than the three are ignored.
AppResult<std::optional<ActivePreset>> read_active_preset(const std::filesystem::path& marker);
// Writes the marker pretty-printed, replacing the file in one step:
// "preset_id", "started_at", then "character_dir" when known (readers that
// know only the first two ignore it).
AppStatus write_active_preset(const std::filesystem::path& marker, const ActivePreset& active);

// The text a marker records for a character folder: its absolute path,
// lexically normalised (bytes that are not UTF-8 replaced by U+FFFD).
std::string character_dir_text(const std::filesystem::path& dir);

// Copies `from` into `to` (created as needed), replacing files of the same
// name and keeping what `to` holds besides. Folders reached again through
// links are copied once.
AppStatus copy_dir_recursive(const std::filesystem::path& from, const std::filesystem::path& to);

// The newest last-write time (whole seconds since 1970) of everything below
// `dir`, the folder itself not counted; 0 when it holds nothing.
AppResult<std::int64_t> newest_change_time(const std::filesystem::path& dir);

// The rotation for a launch of `preset_id`:
//  1. the folder the marker names is captured into the marked preset's
//     snapshot when anything in it changed after the marker's time (it stays
//     where it is unless it is this launch's character folder);
//  2. this launch's character folder, when present, is dropped if it is the
//     marked folder and the marked preset's snapshot holds it, and otherwise
//     moved to a dated backup;
//  3. the marker is removed, `preset_id`'s snapshot (if any) is copied into
//     the character folder through a temporary folder, and the marker is
//     written naming `preset_id`, now and the character folder.
// The account name must be one plain folder name; anything else is refused
// before any folder is touched. Any failure ends the rotation with its error.
AppStatus rotate_wtf_snapshot(const WtfSnapshotContext& ctx, const model::Uuid& preset_id);

// Removes the preset's snapshot folder; succeeds silently when there is none.
AppStatus delete_wtf_snapshot(const WtfSnapshotContext& ctx, const model::Uuid& preset_id);

}  // namespace qelvarn

namespace qelvarn::json {
template <>
struct Record<ActivePreset> {
  using T = ActivePreset;
  static constexpr std::string_view expecting = "struct ActivePreset";
  static constexpr auto fields =
      std::make_tuple(required("preset_id", &T::preset_id), required("started_at", &T::started_at),
                      defaulted("character_dir", &T::character_dir, +[](const std::string& s) { return s.empty(); }));
};
}  // namespace qelvarn::json
