/*
 * Starts the game as a tracked child and answers whether a game started in a given folder still
 * runs. spawn_game records each started child with its folder's identity and normalised name in a
 * mutex-guarded list. Both methods drop ended children from that list before using it.
 * game_running then matches the asked folder by identity when both sides have one, else by name.
 */
#include "platform/process.h"

#include <system_error>

#include "platform/path_bytes.h"

namespace qelvarn::platform {
namespace {

// A folder as one text, whichever way it was written (relative, with "." or
// "..", through a link).
std::filesystem::path normal_folder(const std::filesystem::path& dir) {
  std::error_code ec;
  // weakly_canonical resolves links and dot parts of the existing leading part; on any error the
  // fallback only normalises the text of the absolute path.
  auto canonical = std::filesystem::weakly_canonical(std::filesystem::absolute(dir, ec), ec);
  if (ec) return std::filesystem::absolute(dir, ec).lexically_normal();
  return canonical;
}

}  // namespace

rt::Task<AppStatus> DefaultProcessSpawner::spawn_game(std::filesystem::path exe, std::filesystem::path working_dir) {
  exe = without_long_path_prefix(exe);
  working_dir = without_long_path_prefix(working_dir);
  std::error_code ec;
  // A path that is absolute already (a long-path prefix too) goes as it is.
  auto abs = exe.is_absolute() ? exe : std::filesystem::absolute(exe, ec);
  if (ec) co_return Err(AppError::wow_launcher("spawn Wow.exe failed: " + IoError::from_error_code(ec).display()));
  SpawnRequest request;
  request.argv = detail::game_argv(abs, launcher_prefix_);
  request.working_dir = working_dir;
  request.null_input = game_input_null_;
  auto started = spawn_child(request);
  if (!started) co_return Err(AppError::wow_launcher("spawn Wow.exe failed: " + started.error().display()));
  // Identity and name are read before the lock is taken, so no file-system call ever holds the
  // mutex.
  Game game{file_id(working_dir), normal_folder(working_dir), std::move(started).value()};
  std::lock_guard lock(mutex_);
  std::erase_if(games_, [](const Game& g) { return !g.process.running(); });
  games_.push_back(std::move(game));
  co_return Unit{};
}

bool DefaultProcessSpawner::game_running(const std::filesystem::path& given_dir) {
  const std::filesystem::path working_dir = without_long_path_prefix(given_dir);
  const std::optional<FileId> id = file_id(working_dir);
  const std::filesystem::path folder = normal_folder(working_dir);
  std::lock_guard lock(mutex_);
  std::erase_if(games_, [](const Game& g) { return !g.process.running(); });
  for (const auto& game : games_) {
    // Identities are compared only when both the asked folder and the recorded game have one;
    // otherwise the normalised names must match exactly.
    if (id && game.folder_id ? *id == *game.folder_id : game.folder == folder) return true;
  }
  return false;
}

std::unique_ptr<ProcessSpawner> default_process_spawner(std::optional<std::string> launcher_prefix,
                                                        bool game_input_null) {
  return std::make_unique<DefaultProcessSpawner>(std::move(launcher_prefix), game_input_null);
}

}  // namespace qelvarn::platform
