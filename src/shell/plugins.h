#pragma once
// Handlers of the shell's plugin commands ("plugin:updater|check", ...) that
// are not window or event operations. Both shells (window and headless) route
// a granted "plugin:" call to the handler registered under its full name.
//
// A module that serves plugin commands exposes a registration function that
// start-up calls once, before the shell is built, for example
//   void register_updater_plugin(PluginRegistry&, const UpdaterSettings&);
// (see generated_context.h for UpdaterSettings).
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ipc/call.h"
#include "runtime/runtime.h"

namespace qelvarn {

// Sends messages to a channel argument of a plugin call (see bridge.h, point
// 5). Any thread may call send().
class ChannelSink {
 public:
  virtual ~ChannelSink() = default;
  virtual void send(uint64_t channel, std::string message_json) = 0;
};

struct PluginCall {
  std::string cmd;                               // "plugin:updater|check"
  std::shared_ptr<const nlohmann::json> args;    // always an object
  std::shared_ptr<ChannelSink> channels;
  std::shared_ptr<EventSink> events;
};

class PluginRegistry {
 public:
  // Runs on the task runtime; answers with JSON text or an error text.
  using Handler = std::function<rt::Task<Reply>(PluginCall)>;

  // The registered handler answers every call: a handler that ends by an
  // exception answers with reply_for_exception (one ERROR line).
  void add(std::string cmd, Handler fn) {
    Handler guarded = [cmd, fn = std::move(fn)](PluginCall call) { return run_guarded(cmd, fn, std::move(call)); };
    handlers_[std::move(cmd)] = std::move(guarded);
  }
  const Handler* find(std::string_view cmd) const {
    auto it = handlers_.find(cmd);
    return it == handlers_.end() ? nullptr : &it->second;
  }

 private:
  static rt::Task<Reply> run_guarded(std::string cmd, Handler fn, PluginCall call) {
    std::optional<Reply> reply;
    try {
      reply.emplace(co_await fn(std::move(call)));
    } catch (...) {
      reply.emplace(reply_for_exception(cmd, std::current_exception()));
    }
    co_return std::move(*reply);
  }

  std::map<std::string, Handler, std::less<>> handlers_;
};

}  // namespace qelvarn
