#pragma once
// Starting other programs: the game and the file browser. Processes are
// always started from an argument vector, never through a shell, and never
// waited for: a small reaper thread per child collects its exit status, so no
// zombie remains while the program runs. Safe to call from any thread.
#include <filesystem>
#include <memory>
#include <mutex>
#include <utility>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/child_process.h"
#include "platform/file_info.h"
#include "game/process_spawner.h"
#include "base/result.h"

namespace qelvarn::platform {

// Starts the process with standard input inherited and standard output and
// standard error sent to the null device. The child gets the three standard
// streams and no other open file of this program (on POSIX systems also
// default signal handling for SIGPIPE and an empty signal mask). Success
// means it started; otherwise the error that kept it from starting (missing
// program, no permission, missing working folder, ...).
Status<IoError> spawn_detached(const SpawnRequest& request);

// Opens `folder` in the desktop's file browser: "xdg-open" with the absolute
// path as its one argument, on Windows "explorer" (found by the usual
// program search) with the folder as its one argument. Success means the
// browser was started; it is not waited for.
Status<IoError> open_folder(const std::filesystem::path& folder);

// Hands a web, mail or telephone address (already checked by the caller) to
// the desktop's opener for it: "xdg-open" with the address as its one
// argument, on Windows the shell's "open" action. A failure is the text
// "failed to start xdg-open: {io error}" (on Windows "failed to open
// address: {io error}").
Result<Unit, std::string> open_address(const std::string& address);

// The program's ProcessSpawner: starts the game with no arguments in the
// given working folder. With a launcher prefix (the setting
// QELVARN_LAUNCHER_PREFIX, for example a compatibility layer that runs
// Windows programs) the game is started as that program with the game's
// path as its one argument (on POSIX systems only: Windows starts the game
// itself). A failure to start it is the launcher error
// "spawn Wow.exe failed: {io error}".
//
// It keeps every game it started while that game runs, so game_running()
// knows whether one started in a folder is still open. Folders are compared
// by identity: the same folder whatever the spelling (letter case,
// separators, a trailing separator, a link).
class DefaultProcessSpawner final : public ProcessSpawner {
 public:
  // With `game_input_null` the game's standard input is the null device
  // (the headless program, whose own input is its command channel);
  // otherwise it is this program's, inherited.
  explicit DefaultProcessSpawner(std::optional<std::string> launcher_prefix = std::nullopt,
                                 bool game_input_null = false)
      : launcher_prefix_(std::move(launcher_prefix)), game_input_null_(game_input_null) {}
  rt::Task<AppStatus> spawn_game(std::filesystem::path exe, std::filesystem::path working_dir) override;
  bool game_running(const std::filesystem::path& working_dir) override;

 private:
  std::optional<std::string> launcher_prefix_;
  bool game_input_null_ = false;
  std::mutex mutex_;
  // The games started, by their working folder: its identity (what the
  // system says is the same folder, however its name is spelt) and, for a
  // folder whose identity cannot be read, its absolute, normalised name.
  struct Game {
    std::optional<FileId> folder_id;
    std::filesystem::path folder;
    ChildProcess process;
  };
  std::vector<Game> games_;
};

std::unique_ptr<ProcessSpawner> default_process_spawner(std::optional<std::string> launcher_prefix = std::nullopt,
                                                        bool game_input_null = false);

namespace detail {
// The command line that starts the game `exe` (absolute), per system: with
// the launcher prefix first where the system uses one.
std::vector<std::string> game_argv(const std::filesystem::path& exe, const std::optional<std::string>& launcher_prefix);
}  // namespace detail

}  // namespace qelvarn::platform
