#pragma once
// The application configuration fixed at build time (from config/): who the
// program is, its window, the settings of the shell-open and updater
// facilities and the resolved permission set, together with the embedded
// asset set. Built once at start-up; read-only afterwards.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shell/embedded_assets.h"
#include "shell/permissions.h"

namespace qelvarn {

struct WindowConfig {
  std::string label;  // "main"
  std::string url;    // the start page on the app scheme ("index.html")
  std::string title;
  int width = 0;
  int height = 0;
  bool resizable = true;
  bool decorations = true;
  bool transparent = false;
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;  // Base64 of a minisign public-key file
  std::string windows_install_mode;
};

struct AppConfiguration {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string package_name;
  std::vector<std::string> authors;
  std::string description;
  std::string dev_url;
  std::string frontend_dist;
  std::vector<WindowConfig> windows;
  bool asset_protocol = true;
  bool shell_open = true;  // the shell-open facility may open addresses
  UpdaterConfig updater;
  uint32_t icon_width = 0;
  uint32_t icon_height = 0;
  std::vector<uint8_t> icon_rgba;  // the default window icon
};

struct GeneratedContext {
  AppConfiguration config;
  PermissionSet permissions;
  const EmbeddedAssetSet* assets = nullptr;
};

// Builds the context from the configuration compiled into the program and the
// given asset set. Takes no other input.
GeneratedContext build_generated_context(const EmbeddedAssetSet& assets);

}  // namespace qelvarn
