/*
 * Implements what every shell shares: the constructor builds a bridge whose commands go to the
 * description's handler, and the folder and asset-scope methods forward to shell_paths and the
 * asset scope.
 */
#include "shell/shell_base.h"

#include "platform/own_process.h"

namespace qelvarn {

ShellBase::ShellBase(GeneratedContext context, ShellDescription desc, Events events)
    : context_(std::move(context)), desc_(std::move(desc)) {
  bridge::DeliveryOptions delivery;
  // Only shells that deliver events through the page take the per-event evaluation option; the
  // other shells keep the default delivery.
  if (events == Events::page) delivery.per_script_evaluation = desc_.settings.bench_per_event_evaluation;
  bridge_ = std::make_shared<bridge::Bridge>(
      *this, context_.permissions, desc_.plugins,
      [this](Invocation inv) { return desc_.on_command(*this, std::move(inv)); }, delivery);
  // With Events::own, events_ stays null until the derived shell sets it.
  if (events == Events::page) events_ = bridge_->event_sink();
}

void ShellBase::use_dev_server_page() {
  auto dev = PageSource::dev_server(context_.config.dev_url);
  if (!dev) fatal(dev.error());
  page_ = std::move(dev).value();
}

Result<std::filesystem::path, std::string> ShellBase::app_config_dir() {
  return shell_paths::app_config_dir(desc_.settings.roaming_app_data, context_.config.identifier);
}

Result<std::filesystem::path, std::string> ShellBase::resource_dir() { return shell_paths::resource_dir(); }

Status<std::string> ShellBase::allow_asset_directory(const std::filesystem::path& dir) {
  return asset_scope_.allow_directory(dir);
}

}  // namespace qelvarn
