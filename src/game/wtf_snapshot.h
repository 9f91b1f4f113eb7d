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
// rotation only ever captures from, and drops, the folder the marker names,
// and only when that is a character folder of a known client folder (the
// marker records it byte for byte). The marked folder is captured whenever
// its content may differ from the snapshot (file dates can only add a
// capture), so it is never removed before its content is safe.
// Any other character folder in the way (another account's, one from before
// the program first rotated, one a marker without a folder cannot vouch for)
// is never deleted: it is moved to a backup folder under preset-wtf/, named
// backup-{time}-{folder key}[-n]; the newest three backups of each folder
// are kept, older ones removed.
//
// A rotation that fails part-way never leaves a marker naming a preset
// whose settings are not wholly in place: the marker is removed before the
// character folder is touched and written again only once the new folder is
// complete (the snapshot is copied into a temporary folder beside it, then
// renamed into place; such a folder left by a crash is removed by the next
// rotation). Whatever the game writes after such a failure is therefore kept
// as a backup by the next rotation, never captured into a preset's snapshot.
// Every copy is flushed to disk before anything it saves is removed.
//
// No state in memory: the marker and the folders are the only state.
// Rotations and snapshot removals hold a lock file in the config folder
// (preset-wtf.lock), so those of two program instances never interleave. All
// file work is synchronous. Log target: qelvarn_lib::wtf_snapshot.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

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
  // The client folders of the other expansions: a marker written by a launch
  // of one of them may name a character folder there.
  std::vector<std::filesystem::path> other_client_roots = {};
};

// The marker: which preset's settings are in place, since when (seconds
// since 1970-01-01 UTC), and in which character folder: its absolute path,
// in `character_dir` as text when it is UTF-8, otherwise in
// `character_dir_bytes` with '%', control bytes and bytes from 0x7F up
// written as %XX (character_dir then stays empty). A marker with neither
// (written before the folder was recorded) vouches for no folder; so does
// one written by this program for a folder whose name is not UTF-8, to a
// reader that knows only `character_dir`.
struct ActivePreset {
  model::Uuid preset_id;
  std::int64_t started_at = 0;
  std::string character_dir;
  std::string character_dir_bytes;
  bool operator==(const ActivePreset&) const = default;
};

std::filesystem::path character_wtf_dir(const WtfSnapshotContext& ctx);
std::filesystem::path preset_snapshot_dir(const WtfSnapshotContext& ctx, const model::Uuid& preset_id);
std::filesystem::path active_preset_path(const std::filesystem::path& config_dir);

// None when the file does not exist. It is read like the other small files
// of the config folder: something other than a regular file (a FIFO, a
// device) or a file above 1 MiB fails at once with its I/O error. A file that
// does not decode fails with the launcher error "parse active_preset.json:
// {reader text}". Other keys are ignored.
AppResult<std::optional<ActivePreset>> read_active_preset(const std::filesystem::path& marker);
// Writes the marker pretty-printed, replacing the file in one step:
// "preset_id", "started_at", then "character_dir" or "character_dir_bytes"
// when known (readers that know only the first two ignore them).
AppStatus write_active_preset(const std::filesystem::path& marker, const ActivePreset& active);

// Records `dir` (made absolute, lexically normalised) as the marker's
// character folder; recorded_character_dir gives it back byte for byte, or
// none when the marker records no folder (or an escape that does not decode).
void record_character_dir(ActivePreset& active, const std::filesystem::path& dir);
std::optional<std::filesystem::path> recorded_character_dir(const ActivePreset& active);

// Copies `from` into `to` (created as needed), replacing files of the same
// name and keeping what `to` holds besides. Folders reached again through
// links are copied once. What it copied is flushed to disk when it returns.
AppStatus copy_dir_recursive(const std::filesystem::path& from, const std::filesystem::path& to);

// The newest last-write time (whole seconds since 1970) of everything below
// `dir`, the folder itself not counted; 0 when it holds nothing.
AppResult<std::int64_t> newest_change_time(const std::filesystem::path& dir);

// The rotation for a launch of `preset_id`:
//  1. the folder the marker names is captured into the marked preset's
//     snapshot unless that snapshot already holds its content (it stays
//     where it is unless it is this launch's character folder);
//  2. this launch's character folder, when present, is dropped if it is the
//     marked folder (whose content the snapshot now holds), and otherwise
//     moved to a backup;
//  3. the marker is removed, `preset_id`'s snapshot (if any) is copied into
//     the character folder through a temporary folder, and the marker is
//     written naming `preset_id`, now and the character folder.
// The folder names must pass check_character_folder_names; anything else is
// refused before any folder is touched. Any failure ends the rotation with
// its error.
AppStatus rotate_wtf_snapshot(const WtfSnapshotContext& ctx, const model::Uuid& preset_id);

// Whether the account name as written, upper-cased, and the realm folder are
// each one plain folder name here (platform::is_plain_file_name: on Windows
// also no drive such as "C:", stream, device or name Windows cuts short), so
// that the character folder lies below the client's WTF/Account. Failure:
// the launcher error "account name is not a plain folder name: {name}".
// Touches nothing.
AppStatus check_character_folder_names(const WtfSnapshotContext& ctx);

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
                      defaulted("character_dir", &T::character_dir, +[](const std::string& s) { return s.empty(); }),
                      defaulted("character_dir_bytes", &T::character_dir_bytes,
                                +[](const std::string& s) { return s.empty(); }));
};
}  // namespace qelvarn::json
