/*
 * Implements the account commands: register, login, logout, automatic login from the stored
 * session, and two reads of the signed-in state. Register and login share sign_in, which sets the
 * API token and the current player in AppState. It then saves the token and the typed username to
 * session.json on the blocking pool and replies with the profile as compact JSON. Logout and a
 * rejected stored token clear the token the same way. Every write of session.json goes through
 * persist_session, which runs its load, change and save under session_save_lock.
 */
#include "commands/account.h"

#include <mutex>

#include "orchestrator/api_client.h"
#include "state/app_state.h"
#include "ipc/args.h"
#include "base/error.h"
#include "json/json.h"
#include "log/log.h"
#include "store/session_store.h"

namespace qelvarn {

namespace {
constexpr std::string_view kAccountLog = "qelvarn_lib::auth_commands";


Reply profile_reply(const model::PlayerProfile& p) { return json::to_compact(p); }

Reply optional_profile_reply(const std::optional<model::PlayerProfile>& p) {
  // Replies are JSON text, so a missing profile is the literal null.
  if (!p) return std::string("null");
  return profile_reply(*p);
}

// persist_session on the blocking pool: the save syncs the file and its
// folder to disk under a process-wide lock, which no runtime worker may wait
// for. The task resumes once the file is saved (or the failure logged).
rt::Task<void> persist_session_on_pool(std::filesystem::path session_path, std::optional<std::string> token,
                                       std::optional<std::string> username) {
  // The lambda owns its path and strings, so the blocking job does not depend on this coroutine's
  // frame. persist_session only logs a failed save and never returns it.
  auto save = [path = std::move(session_path), token = std::move(token), username = std::move(username)]() mutable noexcept {
    persist_session(path, std::move(token), std::move(username));
  };
  co_await rt::run_blocking(std::move(save));
}

// What register and login do once the orchestrator accepted the user.
rt::Task<Reply> sign_in(std::shared_ptr<AppState> state, model::AuthResponse auth, std::string typed_username) {
  // The token and the current player are set before the save is awaited, so the in-memory sign-in
  // holds even when saving fails.
  state->api->set_token(auth.token);
  state->current_player.set(auth.profile);
  // The saved username is the one the user typed, not a field of the profile. auth.token is moved
  // only after set_token has been called with it.
  auto save = persist_session_on_pool(state->session_path, std::move(auth.token), std::move(typed_username));
  co_await std::move(save);
  co_return profile_reply(auth.profile);
}
}  // namespace

// One read-modify-write of session.json at a time, so a sign-in and a
// sign-out running together cannot lose each other's change.
std::mutex& session_save_lock() {
  static std::mutex mu;
  return mu;
}

void persist_session(const std::filesystem::path& session_path, std::optional<std::string> token,
                     std::optional<std::string> username) {
  // The lock spans the load as well as the save. Without that, two calls could both read the old
  // file and the later write would drop the earlier change.
  std::lock_guard lock(session_save_lock());
  SessionFile session = load_session(session_path);
  session.token = std::move(token);
  // An absent username keeps the stored last_username. Logout clears the token, but
  // get_stored_username still returns the last name.
  if (username) session.last_username = std::move(username);
  auto saved = save_session(session_path, session);
  if (!saved) log::error(kAccountLog, "failed to persist session.json", {{"error", saved.error().display()}});
}

namespace auth_commands {

rt::Task<Reply> register_account(std::shared_ptr<AppState> state, std::string username, std::string password,
                                 std::string display_name) {
  // username is passed without moving because sign_in stores it afterwards.
  auto auth = co_await state->api->register_player(username, std::move(password), std::move(display_name));
  // error_to_ipc_string logs the debug form once and rejects the call with the display text.
  if (!auth) co_return Err(error_to_ipc_string(std::move(auth).error()));
  auto signed_in = sign_in(state, std::move(auth).value(), std::move(username));
  co_return co_await std::move(signed_in);
}

rt::Task<Reply> login(std::shared_ptr<AppState> state, std::string username, std::string password) {
  auto auth = co_await state->api->login(username, std::move(password));
  if (!auth) co_return Err(error_to_ipc_string(std::move(auth).error()));
  auto signed_in = sign_in(state, std::move(auth).value(), std::move(username));
  co_return co_await std::move(signed_in);
}

rt::Task<Reply> logout(std::shared_ptr<AppState> state) {
  auto res = co_await state->api->logout();
  // The server's answer is only logged. Token, player and saved session are cleared whatever it
  // was, and the reply is always null.
  if (!res)
    log::warn(kAccountLog, "server-side logout failed, clearing local session anyway",
              {{"error", res.error().display()}});
  state->api->set_token(std::nullopt);
  state->current_player.set(std::nullopt);
  auto save = persist_session_on_pool(state->session_path, std::nullopt, std::nullopt);
  co_await std::move(save);
  co_return std::string("null");
}

rt::Task<Reply> try_auto_login(std::shared_ptr<AppState> state) {
  SessionFile session = load_session(state->session_path);
  // Without a stored token the reply is null and no request is made.
  if (!session.token) co_return std::string("null");
  // Set before get_me so that the request carries the stored token.
  state->api->set_token(session.token);
  auto me = co_await state->api->get_me();
  if (me) {
    state->current_player.set(me.value());
    co_return profile_reply(me.value());
  }
  // Only Unauthorized drops the stored token from memory and from disk. Any other failure keeps it
  // for the next start, and both cases reply null.
  if (me.error().tag() == AppError::Tag::Unauthorized) {
    log::info(kAccountLog, "stored token rejected (401), clearing");
    state->api->set_token(std::nullopt);
    auto save = persist_session_on_pool(state->session_path, std::nullopt, std::nullopt);
    co_await std::move(save);
  } else {
    log::warn(kAccountLog, "auto-login failed (offline?), keeping token", {{"error", me.error().display()}});
  }
  co_return std::string("null");
}

// Reads the in-memory player only, with no request.
Reply get_current_player(const AppState& state) { return optional_profile_reply(state.current_player.get()); }

Reply get_stored_username(const AppState& state) {
  // Read from disk on every call. The reply is the username as a JSON string, or null.
  SessionFile session = load_session(state.session_path);
  if (!session.last_username) return std::string("null");
  return json::to_compact(*session.last_username);
}

}  // namespace auth_commands

void register_auth_commands(CommandTable& table) {
  // Arguments are read in order and the first failure is returned. When both password and
  // displayName are missing, the rejection names password.
  table.add_task("register", [](Call call) -> rt::Task<Reply> {
    auto username = read_arg<std::string>(call, "username");
    if (!username) co_return Err(std::move(username).error());
    auto password = read_arg<std::string>(call, "password");
    if (!password) co_return Err(std::move(password).error());
    auto display_name = read_arg<std::string>(call, "displayName");
    if (!display_name) co_return Err(std::move(display_name).error());
    co_return co_await auth_commands::register_account(call.state(), std::move(username).value(),
                                                       std::move(password).value(), std::move(display_name).value());
  });
  table.add_task("login", [](Call call) -> rt::Task<Reply> {
    auto username = read_arg<std::string>(call, "username");
    if (!username) co_return Err(std::move(username).error());
    auto password = read_arg<std::string>(call, "password");
    if (!password) co_return Err(std::move(password).error());
    co_return co_await auth_commands::login(call.state(), std::move(username).value(), std::move(password).value());
  });
  table.add_task("logout", [](Call call) -> rt::Task<Reply> { co_return co_await auth_commands::logout(call.state()); });
  table.add_task("try_auto_login",
                 [](Call call) -> rt::Task<Reply> { co_return co_await auth_commands::try_auto_login(call.state()); });
  table.add_task("get_current_player",
                 [](Call call) -> rt::Task<Reply> { co_return auth_commands::get_current_player(*call.state()); });
  table.add_task("get_stored_username",
                 [](Call call) -> rt::Task<Reply> { co_return auth_commands::get_stored_username(*call.state()); });
}

}  // namespace qelvarn
