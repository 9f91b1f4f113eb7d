#pragma once
// The self-updater: asks the update endpoint whether a newer version exists,
// downloads that version's file and verifies its minisign signature with the
// configured public key, then replaces the program file and starts the
// program afresh. Nothing is replaced before the signature holds.
//
// check, download and install block (network, disk): call them from the
// blocking pool or a plain thread. An Updater holds no mutable state and may
// be used from several threads at once.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace qelvarn::updater {

// The update manifest's address and the public key (the Base64 text of a
// minisign public-key file) that every update must be signed with.
struct UpdaterSettings {
  std::string endpoint;
  std::string pubkey;
};

inline constexpr const char* UPDATE_ENDPOINT_ENV = "QELVARN_UPDATE_ENDPOINT";
inline constexpr const char* UPDATE_PUBKEY_ENV = "QELVARN_UPDATE_PUBKEY";

// `configured` with the endpoint and the key replaced by the settings
// QELVARN_UPDATE_ENDPOINT and QELVARN_UPDATE_PUBKEY when those are set and
// not empty (app/settings.h reads them once).
UpdaterSettings with_overrides(UpdaterSettings configured, const std::optional<std::string>& endpoint,
                               const std::optional<std::string>& pubkey);
UpdaterSettings built_in_settings();

// A newer version offered by the endpoint.
struct UpdateInfo {
  std::string current_version;
  std::string version;
  std::optional<std::string> date;  // the manifest's pub_date
  std::optional<std::string> body;  // the manifest's notes
  nlohmann::json raw_json;          // the whole manifest
  std::string url;                  // this platform's file
  std::string signature;            // its minisign signature (Base64)
};

// A downloaded file whose signature has been verified. Only download()
// makes one, so holding one means the bytes are the signed ones.
class VerifiedUpdate {
 public:
  const std::string& version() const { return version_; }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  friend class Updater;
  VerifiedUpdate(std::string version, std::vector<uint8_t> bytes) : version_(std::move(version)), bytes_(std::move(bytes)) {}
  std::string version_;
  std::vector<uint8_t> bytes_;
};

// Progress of a download, called on the downloading thread.
struct DownloadProgress {
  std::function<void(std::optional<uint64_t> content_length)> started;
  std::function<void(size_t chunk_length)> chunk;
  std::function<void()> finished;  // after the last byte, before verifying
};

class Updater {
 public:
  struct Options {
    UpdaterSettings settings;
    std::string current_version;
    std::string target;                  // platform key in the manifest
    std::filesystem::path program_file;  // the file that install replaces
  };
  explicit Updater(Options options) : options_(std::move(options)) {}

  const Options& options() const { return options_; }

  // The update on offer, or none when the manifest's version is not newer
  // than the current one. Errors: unreachable endpoint, a status outside
  // 200-299, a malformed manifest, no entry for this platform.
  Result<std::optional<UpdateInfo>, std::string> check() const;

  // Downloads the update's file and verifies its signature.
  Result<VerifiedUpdate, std::string> download(const UpdateInfo& update, const DownloadProgress& progress = {}) const;

  // Replaces the program file with the verified bytes (see
  // platform::replace_program_file). The running program is not restarted.
  Status<std::string> install(const VerifiedUpdate& update) const;

  // Starts the (replaced) program file afresh in place of this process.
  // Returns only on failure, with the reason.
  std::string restart() const;

 private:
  Options options_;
};

// The options for this program: `settings` (overrides already applied), the
// program's version and platform, and its own file (when that cannot be
// found, install fails and the rest works).
Updater::Options program_updater_options(const UpdaterSettings& settings = built_in_settings());

}  // namespace qelvarn::updater
