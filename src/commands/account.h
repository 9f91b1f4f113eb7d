#pragma once
// The account commands: register, login, logout, try_auto_login,
// get_current_player and get_stored_username.
//
// The signed-in state lives in three places that these commands keep in
// step: the bearer token in the ApiClient, the profile in
// AppState::current_player, and the token with the last user name in
// session.json. The token never leaves the native side: no command returns
// it and nothing logs it.
//
// Every body runs as a task on the runtime and holds no lock across a
// request.
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "ipc/call.h"
#include "runtime/runtime.h"

namespace qelvarn {

struct AppState;

// Records a change of the signed-in state in session.json: the token is set
// to `token` (cleared when absent), the user name replaced only when one is
// given. A failed write is logged ("failed to persist session.json") and not
// reported. Concurrent calls are serialised. It blocks on the disk (the
// save is synced): the commands run it on the blocking pool.
void persist_session(const std::filesystem::path& session_path, std::optional<std::string> token,
                     std::optional<std::string> username);

// The process-wide lock persist_session holds across its read-modify-write
// of session.json; exposed so that tests can stand for a slow disk.
std::mutex& session_save_lock();

namespace auth_commands {

rt::Task<Reply> register_account(std::shared_ptr<AppState> state, std::string username, std::string password,
                                 std::string display_name);
rt::Task<Reply> login(std::shared_ptr<AppState> state, std::string username, std::string password);
rt::Task<Reply> logout(std::shared_ptr<AppState> state);
rt::Task<Reply> try_auto_login(std::shared_ptr<AppState> state);
Reply get_current_player(const AppState& state);
Reply get_stored_username(const AppState& state);

}  // namespace auth_commands

// Adds register, login, logout, try_auto_login, get_current_player and
// get_stored_username.
void register_auth_commands(CommandTable& table);

}  // namespace qelvarn
