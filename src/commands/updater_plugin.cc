/*
 * Exposes an Updater to the page as plugin commands. Each registered name goes to serve, which
 * supplies the arguments (an empty object when absent) and a channel sender, then passes the
 * operation to UpdaterPlugin::call. check and download hold their results in a rid-keyed map
 * guarded by mu_ and hand back the rid. install and download_and_install look those results up,
 * run the updater's blocking work on the blocking pool, and after a successful install call
 * after_install_. The expected order is check, then download and install with both rids, or check
 * then download_and_install; plugin:resources|close releases handles.
 */
#include "commands/updater_plugin.h"

#include <chrono>
#include <thread>

#include "log/log.h"

namespace qelvarn::updater {
namespace {

// Log target shared by every error and debug record from this file.
constexpr std::string_view kUpdaterPluginLog = "qelvarn_lib::updater";

// For example, missing_key("install", "updateRid") gives "invalid args `updateRid` for command
// `install`: command install missing required key updateRid".
std::string missing_key(std::string_view op, std::string_view key) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(op) + "`: command " + std::string(op) +
         " missing required key " + std::string(key);
}

// Reads a non-negative integer argument (a handle or a channel number).
Result<uint64_t, std::string> read_number(std::string_view op, const nlohmann::json& args, std::string_view key,
                                          uint64_t max) {
  // Arguments that are not an object, such as an array, are reported as though the key were
  // missing.
  if (!args.is_object()) return Err(missing_key(op, key));
  auto it = args.find(std::string(key));
  // A JSON null counts as a missing key.
  if (it == args.end() || it->is_null()) return Err(missing_key(op, key));
  // Only unsigned numbers, or signed integers that are not negative, pass; floats, strings and
  // negatives fall to the error. A value above max also fails: 4294967296 against UINT32_MAX gives
  // "expected a number from 0 to 4294967295, found 4294967296".
  if (it->is_number_unsigned() || (it->is_number_integer() && it->get<int64_t>() >= 0)) {
    uint64_t v = it->get<uint64_t>();
    if (v <= max) return v;
  }
  return Err("invalid args `" + std::string(key) + "` for command `" + std::string(op) + "`: expected a number from 0 to " +
             std::to_string(max) + ", found " + it->dump());
}

std::string bad_rid(uint64_t rid) { return "resource id " + std::to_string(rid) + " is invalid"; }

}  // namespace

void restart_soon(std::shared_ptr<const Updater> updater) {
  // The thread owns a copy of the shared_ptr, so the Updater stays alive for the detached thread
  // even if the plugin is gone.
  std::thread([updater = std::move(updater)] {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    // Reaching the log line at all means restart() returned, and whatever it returned is logged as
    // the failure.
    std::string error = updater->restart();
    log::error(kUpdaterPluginLog, "restart after update failed", {{"error", log::quoted(error)}});
  }).detach();
}

// An empty AfterInstall is swapped for restart_soon, so after_install_ can always be called.
UpdaterPlugin::UpdaterPlugin(std::shared_ptr<const Updater> updater, AfterInstall after_install)
    : updater_(std::move(updater)), after_install_(after_install ? std::move(after_install) : AfterInstall(restart_soon)) {}

uint32_t UpdaterPlugin::add(Resource r) {
  std::lock_guard lock(mu_);
  // Rids start at 1 and are handed out under mu_, so concurrent checks and downloads get distinct
  // rids.
  uint32_t rid = next_rid_++;
  resources_.emplace(rid, std::move(r));
  return rid;
}

// Returns null both for an unknown rid and for a rid that holds the other kind, so passing a bytes
// rid as updateRid yields "resource id N is invalid". The returned pointer keeps the object alive
// even if close runs meanwhile.
template <class T>
std::shared_ptr<const T> UpdaterPlugin::find(uint32_t rid) {
  std::lock_guard lock(mu_);
  auto it = resources_.find(rid);
  if (it == resources_.end()) return nullptr;
  auto* p = std::get_if<std::shared_ptr<const T>>(&it->second);
  return p ? *p : nullptr;
}

bool UpdaterPlugin::close(uint32_t rid) {
  std::lock_guard lock(mu_);
  // erase returns how many entries it removed, so false means the rid was unknown or already
  // closed.
  return resources_.erase(rid) > 0;
}

rt::Task<Reply> UpdaterPlugin::call(std::string op, nlohmann::json args, ChannelSend send) {
  if (op == "check") {
    auto task = check();
    co_return co_await std::move(task);
  }
  if (op == "download") {
    auto task = download(op, args, send, nullptr);
    co_return co_await std::move(task);
  }
  if (op == "install") {
    auto update_rid = read_number(op, args, "updateRid", UINT32_MAX);
    if (!update_rid) co_return Err(std::move(update_rid.error()));
    auto bytes_rid = read_number(op, args, "bytesRid", UINT32_MAX);
    if (!bytes_rid) co_return Err(std::move(bytes_rid.error()));
    // The casts cannot truncate, because read_number capped both rids at UINT32_MAX.
    auto update = find<UpdateInfo>(static_cast<uint32_t>(*update_rid));
    if (!update) co_return Err(bad_rid(*update_rid));
    auto bytes = find<VerifiedUpdate>(static_cast<uint32_t>(*bytes_rid));
    if (!bytes) co_return Err(bad_rid(*bytes_rid));
    // Refuses bytes that were downloaded for a different update than the one named by updateRid.
    if (bytes->version() != update->version)
      co_return Err("the downloaded bytes belong to version " + bytes->version() + ", not " + update->version);
    // The bytes rid is passed on so install can release it once the file is in place.
    auto task = install(std::move(bytes), static_cast<uint32_t>(*bytes_rid));
    co_return co_await std::move(task);
  }
  if (op == "download_and_install") {
    std::shared_ptr<const VerifiedUpdate> bytes;
    // Passing &bytes makes download hand over the verified bytes here instead of registering a
    // rid.
    auto fetching = download(op, args, send, &bytes);
    Reply r = co_await std::move(fetching);
    // A download failure, including bad arguments, is returned as is and nothing gets installed.
    if (!r) co_return r;
    // No rid was made for these bytes, so there is nothing to close afterwards.
    auto task = install(std::move(bytes), std::nullopt);
    co_return co_await std::move(task);
  }
  // Any other operation name is refused with an error naming it.
  co_return Err("updater has no operation " + op);
}

rt::Task<Reply> UpdaterPlugin::check() {
  // The job works on its own copy of updater_, so the task running on the pool holds its own
  // reference to the Updater.
  auto updater = updater_;
  // Tasks are built in their own statement: GCC 12 may destroy a temporary
  // of a co_await expression twice.
  auto job = [updater] { return updater->check(); };
  auto task = rt::run_blocking(job);
  auto result = co_await std::move(task);
  if (!result) {
    log::error(kUpdaterPluginLog, "update check failed", {{"error", log::quoted(result.error())}});
    co_return Err(std::move(result.error()));
  }
  // An empty optional means no update is available; the answer is null and no rid is created.
  if (!*result) co_return std::string("null");
  auto info = std::make_shared<const UpdateInfo>(std::move(**result));
  uint32_t rid = add(info);
  // date and body become JSON null when the update does not carry them.
  nlohmann::json meta = {
      {"rid", rid},
      {"currentVersion", info->current_version},
      {"version", info->version},
      {"date", info->date ? nlohmann::json(*info->date) : nlohmann::json(nullptr)},
      {"body", info->body ? nlohmann::json(*info->body) : nlohmann::json(nullptr)},
      {"rawJson", info->raw_json},
  };
  co_return meta.dump();
}

rt::Task<Reply> UpdaterPlugin::download(const std::string& op, const nlohmann::json& args, const ChannelSend& send,
                                        std::shared_ptr<const VerifiedUpdate>* out) {
  // onEvent is read before rid, so when both are missing the error names onEvent.
  auto channel = read_number(op, args, "onEvent", UINT64_MAX);
  if (!channel) co_return Err(std::move(channel.error()));
  auto rid = read_number(op, args, "rid", UINT32_MAX);
  if (!rid) co_return Err(std::move(rid.error()));
  auto update = find<UpdateInfo>(static_cast<uint32_t>(*rid));
  if (!update) co_return Err(bad_rid(*rid));

  uint64_t ch = *channel;
  DownloadProgress progress;
  // With an empty send the progress callbacks stay empty, and the download runs without reporting
  // progress.
  if (send) {
    progress.started = [send, ch](std::optional<uint64_t> length) {
      nlohmann::json data = {{"contentLength", length ? nlohmann::json(*length) : nlohmann::json(nullptr)}};
      send(ch, nlohmann::json{{"event", "Started"}, {"data", data}}.dump());
    };
    progress.chunk = [send, ch](size_t n) {
      send(ch, nlohmann::json{{"event", "Progress"}, {"data", {{"chunkLength", n}}}}.dump());
    };
    progress.finished = [send, ch] { send(ch, R"({"event":"Finished"})"); };
  }
  auto updater = updater_;
  // progress is copied into the job, so its callbacks, and therefore send, run on the
  // blocking-pool thread.
  auto job = [updater, update, progress] { return updater->download(*update, progress); };
  auto task = rt::run_blocking(job);
  auto result = co_await std::move(task);
  if (!result) {
    log::error(kUpdaterPluginLog, "update download failed", {{"error", log::quoted(result.error())}});
    co_return Err(std::move(result.error()));
  }
  auto bytes = std::make_shared<const VerifiedUpdate>(std::move(*result));
  // The caller receives the bytes directly, so no rid is made and the null answer is not used.
  if (out) {
    *out = bytes;
    co_return std::string("null");
  }
  // Otherwise the answer is the new rid as a bare JSON number.
  co_return std::to_string(add(std::move(bytes)));
}

rt::Task<Reply> UpdaterPlugin::install(std::shared_ptr<const VerifiedUpdate> bytes, std::optional<uint32_t> bytes_rid) {
  auto updater = updater_;
  auto job = [updater, bytes] { return updater->install(*bytes); };
  auto task = rt::run_blocking(job);
  auto result = co_await std::move(task);
  if (!result) {
    log::error(kUpdaterPluginLog, "update install failed", {{"error", log::quoted(result.error())}});
    co_return Err(std::move(result.error()));
  }
  // The file is in place; the bytes are not needed again.
  if (bytes_rid) close(*bytes_rid);
  // Called before this task answers; restart_soon only starts a thread, so the answer is not held
  // back by its two-second wait.
  after_install_(updater_);
  co_return std::string("null");
}

namespace {

// One plugin call; a plain coroutine, so nothing it uses lives in the
// registry's handler object.
rt::Task<Reply> serve(std::shared_ptr<UpdaterPlugin> plugin, std::string op, PluginCall call) {
  // Absent arguments become an empty object, so every required key then reports as missing.
  nlohmann::json args = call.args ? *call.args : nlohmann::json::object();
  auto channels = call.channels;
  // Messages are dropped when the call has no channel sink.
  ChannelSend send = [channels](uint64_t channel, std::string message) {
    if (channels) channels->send(channel, std::move(message));
  };
  auto task = plugin->call(std::move(op), std::move(args), std::move(send));
  co_return co_await std::move(task);
}

rt::Task<Reply> close_resource(std::shared_ptr<UpdaterPlugin> plugin, PluginCall call) {
  nlohmann::json args = call.args ? *call.args : nlohmann::json::object();
  // The op name in the error is "close", so a failure reads "command `close` missing required key
  // rid".
  auto rid = read_number("close", args, "rid", UINT32_MAX);
  if (!rid) co_return Err(std::move(rid.error()));
  if (!plugin->close(static_cast<uint32_t>(*rid))) co_return Err(bad_rid(*rid));
  co_return std::string("null");
}

}  // namespace

void register_updater_plugin(PluginRegistry& registry, std::shared_ptr<UpdaterPlugin> plugin) {
  // Each handler captures its own std::string copy of the operation name, so it does not rely on
  // the string literal outliving the loop.
  for (const char* op : {"check", "download", "install", "download_and_install"}) {
    registry.add(std::string("plugin:updater|") + op,
                 [plugin, op = std::string(op)](PluginCall call) { return serve(plugin, op, std::move(call)); });
  }
  // The updater's handles are the only resources the page holds.
  registry.add("plugin:resources|close", [plugin](PluginCall call) { return close_resource(plugin, std::move(call)); });
}

void register_updater_plugin(PluginRegistry& registry, const UpdaterSettings& settings) {
  // The endpoint, current version and target are logged at debug when the Updater is built.
  Updater::Options options = program_updater_options(settings);
  log::debug(kUpdaterPluginLog, "updater registered", {{"endpoint", log::quoted(options.settings.endpoint)},
                                              {"version", log::quoted(options.current_version)},
                                              {"target", log::quoted(options.target)}});
  register_updater_plugin(registry, std::make_shared<UpdaterPlugin>(std::make_shared<const Updater>(std::move(options))));
}

void register_updater_plugin(PluginRegistry& registry, const UpdaterConfig& config) {
  UpdaterSettings settings;
  // Only the first endpoint is used; with none, settings.endpoint keeps its default value.
  if (!config.endpoints.empty()) settings.endpoint = config.endpoints.front();
  settings.pubkey = config.pubkey;
  register_updater_plugin(registry, settings);
}

}  // namespace qelvarn::updater
