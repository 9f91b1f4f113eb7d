/*
 * Starts and wires the application. run loads settings, installs logging, checks that the command
 * table builds, builds the generated context on a thread with a larger stack, registers the
 * built-in plugins and hands setup, window-event and command callbacks to the shell builder. Setup
 * creates the shared state, allows its client folders in the asset protocol, warns about legacy
 * client folders beside the program, manages the state and applies DPI compensation. Commands are
 * looked up in one static table: inline ones answer at once, and task ones run as spawned
 * coroutines, with exceptions turned into error replies. A window close is handed to the close
 * task when state exists.
 */
#include "app/lib.h"

#include <cstring>
#include <exception>
#include <optional>

#include "state/app_identity.h"
#include "state/app_state.h"
#include "app/close_handler.h"
#include "app/dpi.h"
#include "base/utf8.h"
#include "commands/account.h"
#include "commands/client.h"
#include "commands/service.h"
#include "game/client_folders.h"
#include "log/log.h"
#include "platform/path_bytes.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/own_process.h"
#include "platform/process.h"
#include "platform/updater_platform.h"
#include "updater/updater.h"
#include "commands/updater_plugin.h"

#include "commands/catalog.h"
#include "commands/presets.h"
#include "commands/rooms.h"
#include "store/app_config.h"

namespace qelvarn {
namespace {

constexpr std::string_view kLibLog = "qelvarn_lib";

void write_stderr(std::string_view text) { platform::write_standard_error(text); }

// ---- the context thread ---------------------------------------------------

GeneratedContext build_context_on_thread(const EmbeddedAssetSet& assets) {
  // The builder runs on its own thread with an 8 MiB stack. An exception inside it ends the
  // process with code 101 from that thread instead of reaching the caller.
  constexpr size_t kStack = 8 * 1024 * 1024;
  std::optional<GeneratedContext> result;
  auto ran = platform::run_on_thread(kStack, "generated-ctx", [&] {
    try {
      result = build_generated_context(assets);
    } catch (...) {
      write_stderr("the generated context failed during its creation\n");
      platform::exit_immediately(101);
    }
  });
  if (!ran) {
    // run_on_thread marks a join failure with the prefix "failed to join: " (16 bytes), which is
    // cut before the cause is repeated. Any other error is treated as a failed thread creation.
    if (ran.error().rfind("failed to join: ", 0) == 0)
      fatal("failed to join the generated-context thread: " + ran.error().substr(16));
    fatal("unable to create thread with 8MiB stack: " + ran.error());
  }
  if (!result) fatal("the generated context failed during its creation");
  return std::move(*result);
}

// ---- the command table -----------------------------------------------------

CommandTable build_command_table() {
  CommandTable table;
  register_auth_commands(table);
  register_service_commands(table);
  register_client_commands(table);
  register_preset_commands(table);
  register_catalog_commands(table);
  register_room_commands(table);
  return table;
}

// Every command except get_default_orchestrator_url needs the managed state. Without it, the
// caller gets the state_not_managed error instead of a run.
bool needs_state(std::string_view name) { return name != "get_default_orchestrator_url"; }

std::string state_not_managed(std::string_view cmd) {
  return "state not managed for field `state` on command `" + std::string(cmd) +
         "`. You must call `.manage()` before using this command";
}

// Answers once whatever the body does: a body that throws answers with the
// exception's text.
rt::Task<void> run_task(CommandTable::TaskFn fn, Call call, std::function<void(Reply)> respond) {
  const std::string name = call.name();
  std::optional<Reply> reply;
  try {
    reply.emplace(co_await fn(std::move(call)));
  } catch (...) {
    reply.emplace(reply_for_exception(name, std::current_exception()));
  }
  // respond sits outside the try, so an exception it throws itself is not caught and answered a
  // second time.
  respond(std::move(*reply));
}

// ---- shell-open -------------------------------------------------------------

void register_shell_open(PluginRegistry& plugins, bool open_allowed) {
  plugins.add("plugin:shell|open", [open_allowed](PluginCall call) -> rt::Task<Reply> {
    // A missing or non-string path is an argument error. A path that fails the pattern, or any
    // path when the configuration disallows opening, is refused with its text.
    auto path = call.args->find("path");
    if (path == call.args->end() || !path->is_string())
      co_return Err(std::string("invalid args `path` for command `open`: command open missing required key path"));
    std::string target = path->get<std::string>();
    if (!open_allowed || !shell_open_allowed(target))
      co_return Err(std::string("Not allowed to open path ") + target);
    // The desktop's opener with the address as one argument; no shell in
    // between. Its output goes to the null device (the headless shell's
    // standard output is a protocol) and it is not waited for.
    auto started = platform::open_address(target);
    if (!started) co_return Err(std::move(started).error());
    co_return std::string("null");
  });
}

}  // namespace

bool shell_open_allowed(std::string_view address) {
  // The accepted set of the pattern ^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+
  // checked by hand in constant time: one of the prefixes, a word character
  // ([A-Za-z0-9_], whatever the locale), then at least one more character that
  // is not a line end ("." matches neither CR nor LF). A longer run of word
  // characters changes nothing, as the pattern is not anchored at the end.
  auto word = [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  };
  for (std::string_view prefix : {"mailto:", "tel:", "http://", "https://"}) {
    if (!address.starts_with(prefix)) continue;
    std::string_view rest = address.substr(prefix.size());
    return rest.size() >= 2 && word(static_cast<unsigned char>(rest[0])) && rest[1] != '\n' && rest[1] != '\r';
  }
  return false;
}

const CommandTable& command_table() {
  // As a function-local static, the table is built on the first call, and concurrent first calls
  // wait for that one build.
  static const CommandTable table = build_command_table();
  return table;
}

bool dispatch_command(Invocation inv, std::shared_ptr<AppState> state, std::shared_ptr<EventSink> events) {
  // Every command name is 5 to 28 bytes long.
  if (inv.name.size() < 5 || inv.name.size() > 28) return false;
  // Names outside that range are rejected before the lookup, with false as for an unknown command.
  return dispatch_command(command_table(), std::move(inv), std::move(state), std::move(events));
}

bool dispatch_command(const CommandTable& table, Invocation inv, std::shared_ptr<AppState> state,
                      std::shared_ptr<EventSink> events) {
  const CommandTable::Entry* entry = table.find(inv.name);
  // false means the command is unknown, and the invocation is not answered here.
  if (!entry) return false;
  if (!state && needs_state(inv.name)) {
    inv.respond(Err(state_not_managed(inv.name)));
    return true;
  }
  Call call(inv.name, std::move(inv.args), inv.bytes_payload, std::move(state), std::move(events));
  // Inline commands run and answer on the calling thread before dispatch returns. Task commands
  // answer later from the spawned run_task.
  if (entry->inline_fn) {
    std::optional<Reply> reply;
    try {
      reply.emplace(entry->inline_fn(call));
    } catch (...) {
      reply.emplace(reply_for_exception(inv.name, std::current_exception()));
    }
    inv.respond(std::move(*reply));
    return true;
  }
  rt::spawn(run_task(entry->task_fn, std::move(call), std::move(inv.respond)));
  return true;
}

void register_builtin_plugins(PluginRegistry& plugins, const GeneratedContext& context, const Settings& settings) {
  register_shell_open(plugins, context.config.shell_open);
  const UpdaterConfig& up = context.config.updater;
  // Only the first configured endpoint is taken, or an empty one when none is listed. The
  // settings' endpoint and key are then applied through with_overrides.
  updater::UpdaterSettings configured{up.endpoints.empty() ? std::string() : up.endpoints.front(), up.pubkey};
  updater::register_updater_plugin(plugins,
                                   updater::with_overrides(configured, settings.update_endpoint, settings.update_pubkey));
}

Status<std::string> setup_app(Shell& shell, const Settings& settings) {
  auto config_dir = shell.app_config_dir();
  if (!config_dir) fatal("failed to get app config dir: " + config_dir.error());
  std::filesystem::path client_cache_root;
  if (auto res = shell.resource_dir()) {
    client_cache_root = *res / "client-cache";
  } else {
    // Without a resource directory, the client cache root is derived from
    // settings.client_cache_root instead.
    client_cache_root = fallback_client_cache_root(settings.client_cache_root);
  }

  std::shared_ptr<AppState> state =
      AppState::bootstrap(std::move(config_dir).value(), std::move(client_cache_root), settings,
                          shell.standard_input_is_commands());

  // Failing to allow either folder only logs a warning, and setup goes on.
  if (auto r = shell.allow_asset_directory(state->client_cache_root); !r)
    log::warn(kLibLog, "failed to allow client_cache in asset_protocol scope",
              {{"error", r.error()}, {"path", display_path(state->client_cache_root)}});
  if (auto r = shell.allow_asset_directory(state->user_client_root); !r)
    log::warn(kLibLog, "failed to allow user_client_root in asset_protocol scope",
              {{"error", r.error()}, {"path", display_path(state->user_client_root)}});

  // What the last update set aside of the program's file goes now.
  platform::remove_replaced_program_file();

  if (auto exe = platform::current_exe(); exe && exe->has_parent_path()) {
    // Each legacy folder named wotlk or tbc beside the program gets one warning naming where it
    // should move. Nothing is moved.
    for (std::string_view name : {"wotlk", "tbc"}) {
      if (auto legacy = find_legacy_client(exe->parent_path(), name)) {
        log::warn(kLibLog,
                  "legacy client detected next to installer; move " + std::string(name) +
                      "/ to the new user data dir to keep using it across auto-updates",
                  {{"legacy", display_path(*legacy)}, {"new_root", display_path(state->user_client_root / platform::path_from_utf8(name))}});
      }
    }
  }

  // Commands dispatched with no state answer with the state_not_managed error. Here the state is
  // handed to the shell.
  shell.manage(state);

  if (WebviewWindow* main = shell.webview_window("main")) {
    dpi::apply_dpi_compensation(*main, state->settings.target_scale);
  } else {
    log::warn(kLibLog, "main window not found at setup; DPI compensation skipped");
  }
  return Unit{};
}

void handle_window_event(Shell& shell, std::string_view window_label, WindowEvent event, double target_scale) {
  if (auto* close = std::get_if<CloseRequested>(&event)) {
    // The close is held back when the event allows it, so the window stays until the close task
    // has tried to leave the room and asked for exit. With no state, the exit is asked for at
    // once.
    if (close->prevent_close) close->prevent_close();
    std::shared_ptr<AppState> state = shell.state();
    if (!state) {
      shell.request_exit(0);
      return;
    }
    rt::spawn(handle_close_request(shell, std::move(state)));
    return;
  }
  if (auto* scale = std::get_if<ScaleFactorChanged>(&event)) {
    dpi::on_scale_factor_changed(shell, window_label, scale->scale_factor, target_scale);
  }
}

[[noreturn]] void run(const EmbeddedAssetSet& assets, const ShellBuilder& build, RunOptions options) {
  const Settings settings = load_settings_from_environment();
  // Logging is installed before anything logs, and a second install is fatal.
  if (!log::install(settings.log_filter, settings.log_colour, std::move(options.log_writer)))
    fatal("Unable to install global subscriber: a global default dispatcher has already been set");
  log::info(kLibLog, "qelvarn starting");

  // A command table that does not build (a name registered twice) is a
  // programming error, found here before any window exists.
  try {
    (void)command_table();
  } catch (const std::exception& e) {
    fatal(std::string("failed to build the command table: ") + e.what());
  }

  ShellDescription desc;
  desc.settings = settings;
  desc.setup = [settings](Shell& shell) { return setup_app(shell, settings); };
  desc.on_window_event = [target = settings.target_scale](Shell& shell, std::string_view label, WindowEvent ev) {
    handle_window_event(shell, label, std::move(ev), target);
  };
  desc.on_command = [](Shell& shell, Invocation inv) {
    return dispatch_command(std::move(inv), shell.state(), shell.events());
  };

  // The context is built after the callbacks are described but before the plugins, whose
  // shell-open and updater settings come from its configuration.
  GeneratedContext context = build_context_on_thread(assets);
  register_builtin_plugins(desc.plugins, context, settings);

  auto shell = build(std::move(context), std::move(desc));
  if (!shell) fatal("error while running qelvarn application: " + shell.error());
  std::unique_ptr<RunnableShell> app = std::move(shell).value();
  app->run();
  std::abort();  // run() never returns
}

}  // namespace qelvarn
