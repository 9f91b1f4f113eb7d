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
};

}  // namespace qelvarn
