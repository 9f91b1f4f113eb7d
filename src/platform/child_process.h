#pragma once
// Starting a program and noticing when it has ended: the game, which the
// launcher must not change folders under while it runs.
//
// Processes are started from an argument vector, never through a shell, and
// never waited for by the caller: a small waiter per child collects its exit
// status (no zombie remains) and marks its ChildProcess as ended. Any thread.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/result.h"

namespace qelvarn::platform {

struct SpawnRequest {
  // argv[0] is the program: a path (made absolute against the current folder
  // before the working folder changes), or a bare name looked up in PATH.
  std::vector<std::string> argv;
  // The child's current folder; unchanged when absent.
  std::optional<std::filesystem::path> working_dir;
  // Standard input: this program's own (inherited), or with `null_input`
  // the null device (an empty input).
  bool null_input = false;
};

// A process this program started. Copies share one state; a default
// ChildProcess stands for none and is never running.
class ChildProcess {
 public:
  struct State {
    std::atomic<bool> ended{false};
  };

  ChildProcess() = default;
  explicit ChildProcess(std::shared_ptr<State> state) : state_(std::move(state)) {}

  // True until the process has ended (whatever its exit status).
  bool running() const { return state_ && !state_->ended.load(); }

 private:
  std::shared_ptr<State> state_;
};

// Starts the process with standard input inherited (or the null device, see
// SpawnRequest) and standard output and standard error sent to the null device; the child gets no other open file
// of this program. Returns it, or the error that kept it from starting
// (missing program, no permission, missing working folder, ...).
Result<ChildProcess, IoError> spawn_child(const SpawnRequest& request);

// The running program's own process id.
std::uint64_t own_process_id();

}  // namespace qelvarn::platform
