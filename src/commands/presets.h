#pragma once
// The preset commands: get_presets, save_preset, update_preset and
// delete_preset. Each is one authorised request under
// {base}/v1/players/me/presets; nothing is cached.
//
// Arguments are all read before anything else; a preset id is parsed as a
// UUID before any request (a bad one is rejected with the UUID reader's text,
// logged once) and travels on only in its canonical form. delete_preset then
// removes the preset's WTF snapshot under {config_dir}/preset-wtf; a failed
// removal is logged at WARN ("wtf_snapshot delete failed") and the command
// still succeeds.
//
// Every body runs as a task on the runtime and holds no lock across a
// request.
#include <memory>
#include <optional>
#include <string>

#include "ipc/call.h"
#include "model/preset.h"
#include "runtime/runtime.h"

namespace qelvarn {

struct AppState;

namespace preset_commands {

rt::Task<Reply> get_presets(std::shared_ptr<AppState> state, std::optional<std::string> expansion);
rt::Task<Reply> save_preset(std::shared_ptr<AppState> state, model::CreatePresetRequest req);
rt::Task<Reply> update_preset(std::shared_ptr<AppState> state, std::string id, model::CreatePresetRequest req);
rt::Task<Reply> delete_preset(std::shared_ptr<AppState> state, std::string id);

}  // namespace preset_commands

// Adds get_presets, save_preset, update_preset and delete_preset.
void register_preset_commands(CommandTable& table);

}  // namespace qelvarn
