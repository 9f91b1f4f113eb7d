#pragma once
// Runs account and service commands in-process against the orchestrator
// test double, through the same command table the dispatcher uses.
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "orchestrator/api_client.h"
#include "state/app_state.h"
#include "commands/account.h"
#include "ipc/call.h"
#include "commands/service.h"
#include "base/events.h"
#include "json/json.h"
#include "orchestrator/orchestrator_double.h"
#include "runtime/runtime.h"
#include "store/session_store.h"
#include "test_support.h"

namespace qelvarn::testing {

class NullSink : public EventSink {
 public:
  void emit(std::string_view, std::string) override {}
};

struct CommandHarness {
  OrchestratorDouble orch;
  TempDir dir;
  std::shared_ptr<AppState> state = std::make_shared<AppState>();
  CommandTable table;

  CommandHarness() {
    state->config_dir = dir.path() / "config";
    state->session_path = state->config_dir / "session.json";
    state->api = ApiClient::create(orch.base_url()).value();
    register_auth_commands(table);
    register_service_commands(table);
  }

  qelvarn::Reply call(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    Call c(name, std::make_shared<const nlohmann::json>(std::move(args)), false, state, std::make_shared<NullSink>());
    const CommandTable::Entry* e = table.find(name);
    if (!e) return Err(std::string("no such command"));
    if (e->inline_fn) return e->inline_fn(c);
    return rt::block_on(e->task_fn(std::move(c)));
  }

  // The session file as a JSON value, or null when it is missing.
  nlohmann::json session_json() const {
    if (!std::filesystem::exists(state->session_path)) return nullptr;
    return nlohmann::json::parse(read_file(state->session_path));
  }
  void write_session(std::optional<std::string> token, std::optional<std::string> user) const {
    nlohmann::json j = {{"token", token ? nlohmann::json(*token) : nlohmann::json(nullptr)},
                        {"last_username", user ? nlohmann::json(*user) : nlohmann::json(nullptr)}};
    write_file(state->session_path, j.dump(2));
  }
  // The authorization header the next orchestrator request would carry.
  std::optional<std::string> auth_header() const {
    auto r = state->api->with_auth(net::Request(net::Method::Get, "http://127.0.0.1/"));
    for (const auto& [k, v] : r.headers())
      if (k == "authorization") return v;
    return std::nullopt;
  }
  std::optional<model::PlayerProfile> player() const { return state->current_player.get(); }
};

// The base address of a port nothing listens on.
inline std::string closed_base_url() {
  HttpDouble d;
  std::string base = d.base_url();
  d.stop();
  return base;
}

}  // namespace qelvarn::testing
