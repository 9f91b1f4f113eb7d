#pragma once
// The close task: leaves the held room on the orchestrator (a DELETE under a
// 3-second limit) and then asks the shell to end the process with code 0.
// Runs on the task runtime; never blocks the event loop.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "model/uuid.h"
#include "shell/shell.h"
#include "runtime/runtime.h"

namespace qelvarn {

struct AppState;

inline constexpr std::chrono::seconds LEAVE_ON_CLOSE_TIMEOUT = CLOSE_LIMIT;

// The close task for the window's application `shell`.
rt::Task<void> handle_close_request(Shell& shell, std::shared_ptr<AppState> state);

// Its steps with the room id already copied out: no room gives one DEBUG
// line; otherwise `send_leave` runs detached and the first of its answer and
// the time limit decides the log line. `exit` is called last, in every case.
rt::Task<void> leave_then_exit(std::optional<model::Uuid> room_id,
                               std::function<rt::Task<AppStatus>(model::Uuid)> send_leave,
                               std::function<void(int)> exit,
                               std::chrono::steady_clock::duration limit = LEAVE_ON_CLOSE_TIMEOUT);

}  // namespace qelvarn
