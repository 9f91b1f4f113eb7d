#pragma once
// What every shell does the same way, written once: the bridge between the
// page and the program, the events to the page, the folders a shell names,
// the asset scope of the web view and the page's source. A window shell
// (GTK, WebView2) or the headless shell derives from it and keeps only what
// its toolkit does: its windows, its main loop (dispatch, request_exit),
// evaluating scripts and window operations.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "shell/asset_scope.h"
#include "shell/bridge.h"
#include "shell/page_source.h"
#include "shell/shell.h"

namespace qelvarn {

class ShellBase : public RunnableShell, public bridge::Backend {
 public:
  // The roaming application-data folder from the settings joined with the
  // application identifier.
  Result<std::filesystem::path, std::string> app_config_dir() override;
  // The folder of the running executable.
  Result<std::filesystem::path, std::string> resource_dir() override;
  // Adds `dir` to the asset scope the web view serves the "asset" scheme from.
  Status<std::string> allow_asset_directory(const std::filesystem::path& dir) override;
  std::shared_ptr<EventSink> events() override { return events_; }

  // The bridge hands its work to the main thread as every other caller does.
  void post(std::function<void()> fn) override { dispatch(std::move(fn)); }

  const GeneratedContext& context() const { return context_; }

 protected:
  // How events reach the page: through the bridge's scripts into a page
  // (window shells), or by the shell's own sink (the headless shell sets
  // `events_` itself).
  enum class Events { page, own };

  // Builds the bridge over this shell with the description's plugins and
  // command handler. Window shells take the settings' delivery option and
  // the bridge's event sink.
  ShellBase(GeneratedContext context, ShellDescription desc, Events events);

  // The page from the UI's development server named by the configuration;
  // a wrong address is a fatal start-up error.
  void use_dev_server_page();

  GeneratedContext context_;
  ShellDescription desc_;
  AssetScope asset_scope_;
  PageSource page_;
  std::shared_ptr<bridge::Bridge> bridge_;
  std::shared_ptr<EventSink> events_;
};

}  // namespace qelvarn
