#pragma once
// The updater as the shells offer it to the page: the operations "check",
// "download", "install" and "download_and_install", with JSON arguments and
// JSON answers, and download progress sent to a page channel.
//
//   check {}                         -> null, or {"rid","currentVersion",
//                                       "version","date","body","rawJson"}
//   download {"rid","onEvent"}       -> the rid of the verified bytes
//   install {"updateRid","bytesRid"} -> null; the program then restarts
//   download_and_install {"rid","onEvent"} -> null; likewise
//
// `onEvent` is the number of the page channel that receives, in order,
// {"event":"Started","data":{"contentLength":n|null}}, one
// {"event":"Progress","data":{"chunkLength":n}} per received piece, and
// {"event":"Finished"}. The rids are handles of updates and downloaded bytes
// held here until close() or the end of the process.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "ipc/call.h"
#include "shell/generated_context.h"
#include "shell/plugins.h"
#include "runtime/runtime.h"
#include "updater/updater.h"

namespace qelvarn::updater {

// Sends one message (compact JSON text) to the page channel `channel`.
// May be called from any thread.
using ChannelSend = std::function<void(uint64_t channel, std::string payload_json)>;

class UpdaterPlugin {
 public:
  // Runs after a successful install, once the answer is on its way. The
  // default waits two seconds (so the page can say that the program is
  // restarting) and then restarts the program; a failed restart is logged.
  using AfterInstall = std::function<void(std::shared_ptr<const Updater>)>;

  explicit UpdaterPlugin(std::shared_ptr<const Updater> updater, AfterInstall after_install = {});

  // Serves one operation (the part after "plugin:updater|"). `args` is the
  // call's argument object. Unknown operations are refused.
  rt::Task<Reply> call(std::string op, nlohmann::json args, ChannelSend send);

  // Releases a handle made by check or download; false when it is unknown.
  bool close(uint32_t rid);

 private:
  using Resource = std::variant<std::shared_ptr<const UpdateInfo>, std::shared_ptr<const VerifiedUpdate>>;

  uint32_t add(Resource r);
  template <class T>
  std::shared_ptr<const T> find(uint32_t rid);

  rt::Task<Reply> check();
  rt::Task<Reply> download(const std::string& op, const nlohmann::json& args, const ChannelSend& send,
                           std::shared_ptr<const VerifiedUpdate>* out);
  rt::Task<Reply> install(std::shared_ptr<const VerifiedUpdate> bytes, std::optional<uint32_t> bytes_rid);

  std::shared_ptr<const Updater> updater_;
  AfterInstall after_install_;
  std::mutex mu_;
  uint32_t next_rid_ = 1;
  std::map<uint32_t, Resource> resources_;
};

// The default AfterInstall: restart after a short pause, on its own thread.
void restart_soon(std::shared_ptr<const Updater> updater);

// Registers "plugin:updater|check", "plugin:updater|download",
// "plugin:updater|install" and "plugin:updater|download_and_install" with
// the shell, and "plugin:resources|close" ({"rid"}) for the handles they
// return. Download progress leaves through the call's channel sink.
void register_updater_plugin(PluginRegistry& registry, std::shared_ptr<UpdaterPlugin> plugin);
// The same for this program: `settings` (endpoint and key, the settings'
// overrides already applied), the program's version, platform and own file.
void register_updater_plugin(PluginRegistry& registry, const UpdaterSettings& settings);
// The same from the generated configuration's updater section (its one
// endpoint and its public key).
void register_updater_plugin(PluginRegistry& registry, const UpdaterConfig& config);

}  // namespace qelvarn::updater
