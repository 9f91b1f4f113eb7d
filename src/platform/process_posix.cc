/*
 * Starts child processes on POSIX through posix_spawn, with standard streams, inherited files and
 * signal state set up before exec. One detached thread per started child waits for its exit.
 * start_process serves both spawn_detached and spawn_child; only spawn_child passes a shared state
 * that the waiting thread marks ended for ChildProcess to read. open_folder and open_address hand
 * their argument to xdg-open the same way.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>


// The process's own environment, passed unchanged to every child.
extern char** environ;

namespace qelvarn::platform {
namespace {

// Frees the spawn attributes and file actions whatever happens.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  // Each flag is set only after its init call succeeded, so the destructor never destroys an
  // uninitialised object.
  bool actions_ready = false;
  bool attr_ready = false;
  ~SpawnSetup() {
    if (actions_ready) posix_spawn_file_actions_destroy(&actions);
    if (attr_ready) posix_spawnattr_destroy(&attr);
  }
};

// Collects the child's exit status once it ends, then marks `state` (when
// given) as ended.
void reap_in_background(pid_t pid, std::shared_ptr<ChildProcess::State> state) {
  try {
    std::thread([pid, state] {
      int status = 0;
      // Retries only when a signal interrupts the wait; any other failure also ends the loop and
      // still marks the state ended.
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      if (state) state->ended = true;
    }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the child still runs; its exit status is left for
    // the end of this process, and it counts as ended, since nothing would
    // ever say so otherwise.
    if (state) state->ended = true;
  }
}

Result<pid_t, IoError> start_process(const SpawnRequest& request, std::shared_ptr<ChildProcess::State> state) {
  if (request.argv.empty()) return Err(IoError::custom(IoError::Kind::InvalidInput, "no program to start"));

  std::string program = request.argv[0];
  // A name without a slash is found through PATH by posix_spawnp. One with a slash is made
  // absolute here because the chdir file action runs before exec, and a relative path would
  // otherwise be read from the new folder.
  const bool search_path = program.find('/') == std::string::npos;
  if (!search_path) {
    std::error_code ec;
    auto abs = std::filesystem::absolute(program, ec);
    if (ec) return Err(IoError::from_error_code(ec));
    program = abs.native();
  }

  SpawnSetup s;
  int rc = posix_spawn_file_actions_init(&s.actions);
  if (rc != 0) return Err(IoError::from_errno(rc));
  s.actions_ready = true;
  rc = posix_spawnattr_init(&s.attr);
  if (rc != 0) return Err(IoError::from_errno(rc));
  s.attr_ready = true;

  if (request.working_dir) {
    rc = posix_spawn_file_actions_addchdir_np(&s.actions, request.working_dir->c_str());
    if (rc != 0) return Err(IoError::from_errno(rc));
  }
  // Standard input stays as it is unless the null device is asked for;
  // output and errors are discarded.
  rc = request.null_input ? posix_spawn_file_actions_addopen(&s.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) : 0;
  if (rc == 0) rc = posix_spawn_file_actions_addopen(&s.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  // Standard error becomes a copy of the null-device output opened on descriptor 1 just above, so
  // this step must follow that one.
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&s.actions, STDOUT_FILENO, STDERR_FILENO);
  // Sockets and files of this process are not handed to the child.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&s.actions, STDERR_FILENO + 1);
  if (rc != 0) return Err(IoError::from_errno(rc));

  sigset_t empty;
  sigset_t defaults;
  sigemptyset(&empty);
  sigemptyset(&defaults);
  // Only SIGPIPE is reset, since an ignored signal would carry over through exec; the empty mask
  // unblocks every signal for the child.
  sigaddset(&defaults, SIGPIPE);
  rc = posix_spawnattr_setsigmask(&s.attr, &empty);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&s.attr, &defaults);
  if (rc == 0) rc = posix_spawnattr_setflags(&s.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (rc != 0) return Err(IoError::from_errno(rc));

  std::vector<char*> argv;
  argv.reserve(request.argv.size() + 1);
  // argv[0] is the program as resolved above, so for a path the child sees the absolute name it
  // was started by.
  argv.push_back(program.data());
  // The const_cast only fits the C signature of the spawn calls.
  for (size_t i = 1; i < request.argv.size(); ++i) argv.push_back(const_cast<char*>(request.argv[i].c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  rc = search_path ? posix_spawnp(&pid, program.c_str(), &s.actions, &s.attr, argv.data(), environ)
                   : posix_spawn(&pid, program.c_str(), &s.actions, &s.attr, argv.data(), environ);
  if (rc != 0) return Err(IoError::from_errno(rc));
  // The waiter starts only after a successful spawn, so a failed start leaves no thread behind.
  reap_in_background(pid, std::move(state));
  return pid;
}

}  // namespace

Status<IoError> spawn_detached(const SpawnRequest& request) {
  // No state is passed, since nothing asks whether a detached child still runs.
  auto started = start_process(request, nullptr);
  if (!started) return Err(std::move(started).error());
  return Unit{};
}

Result<ChildProcess, IoError> spawn_child(const SpawnRequest& request) {
  // The state is shared by the waiting thread and the returned ChildProcess, so either may outlive
  // the other.
  auto state = std::make_shared<ChildProcess::State>();
  auto started = start_process(request, state);
  if (!started) return Err(std::move(started).error());
  return ChildProcess(std::move(state));
}

Status<IoError> open_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  auto abs = std::filesystem::absolute(folder, ec);
  if (ec) return Err(IoError::from_error_code(ec));
  return spawn_detached({{"xdg-open", abs.native()}, std::nullopt});
}

Result<Unit, std::string> open_address(const std::string& address) {
  auto started = spawn_detached(SpawnRequest{{"xdg-open", address}, std::nullopt});
  if (!started) return Err(std::string("failed to start xdg-open: ") + started.error().display());
  return Unit{};
}

std::uint64_t own_process_id() { return static_cast<std::uint64_t>(::getpid()); }

std::vector<std::string> detail::game_argv(const std::filesystem::path& exe,
                                          const std::optional<std::string>& launcher_prefix) {
  // With a prefix the prefix program runs with the game's path as its one argument, e.g.
  // {"runner", "/games/Wow.exe"}; without one the game runs itself.
  if (launcher_prefix) return {*launcher_prefix, exe.native()};
  return {exe.native()};
}

}  // namespace qelvarn::platform
