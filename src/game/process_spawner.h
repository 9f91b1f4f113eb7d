#pragma once
// ProcessSpawner: how the launcher starts the game. The default realisation
// lives in platform/ (argument vector, never a shell); tests install fakes.
#include <filesystem>

#include "base/error.h"
#include "runtime/runtime.h"

namespace qelvarn {

class ProcessSpawner {
 public:
  virtual ~ProcessSpawner() = default;
  // Starts `exe` with no arguments in `working_dir`, without waiting for it.
  // Success means the process was created.
  virtual rt::Task<AppStatus> spawn_game(std::filesystem::path exe, std::filesystem::path working_dir) = 0;
  // Whether a game this spawner started in `working_dir` (the same folder,
  // however written) is still running. Any thread. A spawner that keeps no
  // track of its games says no.
  virtual bool game_running(const std::filesystem::path& working_dir) {
    (void)working_dir;
    return false;
  }
};

}  // namespace qelvarn
