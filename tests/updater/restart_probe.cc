// Updates itself the way the page drives the updater: check, download (with
// a progress channel), install; then waits for the updater to restart it.
// Settings come from QELVARN_UPDATE_ENDPOINT and QELVARN_UPDATE_PUBKEY,
// loaded at start-up as the program loads them.
// Before updating it opens a listening socket the way a library would
// (without close-on-exec) at a high descriptor number and names that number
// in QELVARN_PROBE_SOCKET_FD, so that the restarted program can look for it.
// Exit status: 1 no socket, 2 check failed, 3 no update, 4 download failed, 5 install
// failed, 6 not restarted in time. Errors go to standard error.
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <memory>
#include <thread>

#include <nlohmann/json.hpp>

#include "state/settings.h"
#include "shell/plugins.h"
#include "runtime/runtime.h"
#include "updater/updater.h"
#include "commands/updater_plugin.h"

namespace {

using namespace qelvarn;

struct NoChannels : ChannelSink {
  void send(uint64_t, std::string) override {}
};

Reply call(const PluginRegistry& registry, const char* name, nlohmann::json args) {
  auto task = (*registry.find(name))(
      PluginCall{name, std::make_shared<const nlohmann::json>(std::move(args)), std::make_shared<NoChannels>(), nullptr});
  return rt::block_on(std::move(task));
}

}  // namespace

int main() {
  int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (sock < 0 || ::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(sock, 1) != 0) return 1;
  int high = ::fcntl(sock, F_DUPFD, 200);  // not close-on-exec
  if (high < 0) return 1;
  ::setenv("QELVARN_PROBE_SOCKET_FD", std::to_string(high).c_str(), 1);

  PluginRegistry registry;
  const Settings settings = load_settings_from_environment();
  updater::register_updater_plugin(
      registry, updater::with_overrides(updater::built_in_settings(), settings.update_endpoint, settings.update_pubkey));

  Reply checked = call(registry, "plugin:updater|check", nlohmann::json::object());
  if (!checked) {
    std::fprintf(stderr, "%s\n", checked.error().c_str());
    return 2;
  }
  if (*checked == "null") return 3;
  auto rid = nlohmann::json::parse(*checked)["rid"];
  Reply bytes = call(registry, "plugin:updater|download", {{"rid", rid}, {"onEvent", 1}});
  if (!bytes) {
    std::fprintf(stderr, "%s\n", bytes.error().c_str());
    return 4;
  }
  Reply installed = call(registry, "plugin:updater|install", {{"updateRid", rid}, {"bytesRid", nlohmann::json::parse(*bytes)}});
  if (!installed) {
    std::fprintf(stderr, "%s\n", installed.error().c_str());
    return 5;
  }
  std::this_thread::sleep_for(std::chrono::seconds(30));
  return 6;
}
