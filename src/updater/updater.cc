/*
 * Runs the self-update flow on top of fetch, the manifest parser, minisign and the platform
 * helpers. check downloads the manifest and reports an UpdateInfo only when the offer is newer.
 * download parses the key and signature, fetches the file and returns a VerifiedUpdate only after
 * the signature checks pass. install writes those bytes over the program file, and restart
 * relaunches it. The settings hold the built-in endpoint and key, which overrides may replace.
 * program_updater_options fills in the version, target and program path.
 */
#include "updater/updater.h"


#include "base/utf8.h"
#include "log/log.h"
#include "platform/updater_platform.h"
#include "updater/fetch.h"
#include "updater/manifest.h"
#include "updater/minisign.h"
#include "updater/semver.h"

#ifndef QELVARN_VERSION
// The version used when the build defines none.
#define QELVARN_VERSION "0.0.0"
#endif

namespace qelvarn::updater {
namespace {

constexpr std::string_view kUpdaterLog = "qelvarn_lib::updater";

// The maker's update manifest and the key its releases are signed with.
constexpr const char* kDefaultEndpoint = "https://update.qelvarn.io/latest.json";
// The Base64 text of a whole minisign public-key file, parsed by parse_public_key_base64 at each
// download.
constexpr const char* kDefaultPubkey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQjI4NDM4RkRFMjRCMEYyQgpSV1FyRDB2aS9UaUVzdW1oallGOHQx"
    "TUZXRVZtSWhGZ0R1M3pCNU4vOG5vQ1JGbDYrYmdKYVFORgo=";

}  // namespace

UpdaterSettings built_in_settings() { return {kDefaultEndpoint, kDefaultPubkey}; }

UpdaterSettings with_overrides(UpdaterSettings configured, const std::optional<std::string>& endpoint,
                               const std::optional<std::string>& pubkey) {
  // An override given as an empty string leaves the configured value in place.
  if (endpoint && !endpoint->empty()) configured.endpoint = *endpoint;
  if (pubkey && !pubkey->empty()) configured.pubkey = *pubkey;
  return configured;
}

Result<std::optional<UpdateInfo>, std::string> Updater::check() const {
  auto current = SemVer::parse(options_.current_version);
  // The running version is checked before any network traffic.
  if (!current) return Err("the program's version is not a semantic version: " + options_.current_version);
  FetchOptions fetch_options;
  fetch_options.accept = "application/json";
  // The manifest gets a 30-second limit for the whole transfer. The file download sets none, so
  // fetch's one-minute stall rule applies to it.
  fetch_options.total_timeout = std::chrono::seconds(30);
  auto body = fetch(options_.settings.endpoint, fetch_options);
  if (!body) return Err(std::move(body.error()));
  auto manifest = parse_manifest(*body, options_.target);
  if (!manifest) return Err(std::move(manifest.error()));
  // Only a strictly newer version is offered. An equal or older one gives an empty result, not an
  // error, and build metadata is ignored, so "1.0.0+b" against "1.0.0" offers nothing.
  if (!(*current < manifest->version)) {
    log::debug(kUpdaterLog, "no newer version", {{"current", log::quoted(options_.current_version)},
                                             {"offered", log::quoted(manifest->version_text)}});
    return std::optional<UpdateInfo>{};
  }
  log::info(kUpdaterLog, "update available", {{"current", log::quoted(options_.current_version)},
                                           {"version", log::quoted(manifest->version_text)}});
  UpdateInfo info;
  info.current_version = options_.current_version;
  info.version = manifest->version_text;
  info.date = manifest->pub_date;
  info.body = manifest->notes;
  info.raw_json = std::move(manifest->raw);
  info.url = std::move(manifest->url);
  info.signature = std::move(manifest->signature);
  return std::optional<UpdateInfo>(std::move(info));
}

Result<VerifiedUpdate, std::string> Updater::download(const UpdateInfo& update, const DownloadProgress& progress) const {
  // Key and signature are read before any byte moves: a broken setting or
  // manifest fails at once.
  auto key = minisign::parse_public_key_base64(options_.settings.pubkey);
  if (!key) return Err(std::move(key.error()));
  auto sig = minisign::parse_signature_base64(update.signature);
  if (!sig) return Err(std::move(sig.error()));

  FetchOptions fetch_options;
  fetch_options.accept = "application/octet-stream";
  fetch_options.on_start = progress.started;
  // on_start and on_chunk are forwarded unchanged; fetch calls on_start only for the final 2xx
  // response.
  fetch_options.on_chunk = progress.chunk;
  auto body = fetch(update.url, fetch_options);
  if (!body) return Err(std::move(body.error()));
  // Called after the whole body is in but before verification, so "finished" does not mean
  // verified.
  if (progress.finished) progress.finished();

  std::vector<uint8_t> bytes(body->begin(), body->end());
  // On a rejected signature the downloaded bytes are dropped and only the error is returned.
  if (auto ok = minisign::verify(*key, *sig, bytes); !ok) {
    log::warn(kUpdaterLog, "update signature rejected", {{"version", log::quoted(update.version)},
                                                     {"error", log::quoted(ok.error())}});
    return Err(std::move(ok.error()));
  }
  log::info(kUpdaterLog, "update downloaded and verified", {{"version", log::quoted(update.version)},
                                                        {"bytes", std::to_string(bytes.size())}});
  return VerifiedUpdate(update.version, std::move(bytes));
}

Status<std::string> Updater::install(const VerifiedUpdate& update) const {
  // The path stays empty when program_updater_options could not locate the program.
  if (options_.program_file.empty()) return Err(std::string("the program file is unknown"));
  if (auto ok = platform::replace_program_file(options_.program_file, update.bytes()); !ok)
    return Err("failed to replace the program file: " + ok.error().display());
  log::info(kUpdaterLog, "update installed", {{"version", log::quoted(update.version())},
                                          {"path", log::quoted(display_path(options_.program_file))}});
  return Unit{};
}

std::string Updater::restart() const {
  log::info(kUpdaterLog, "restarting", {{"path", log::quoted(display_path(options_.program_file))}});
  // restart_program yields an IoError, and this function turns its text into the returned message.
  IoError e = platform::restart_program(options_.program_file);
  return "failed to restart the program: " + e.display();
}

Updater::Options program_updater_options(const UpdaterSettings& settings) {
  Updater::Options options;
  options.settings = settings;
  options.current_version = QELVARN_VERSION;
  options.target = std::string(current_target());
  // On failure program_file stays empty, so checks and downloads still work but install refuses.
  if (auto program = platform::current_program_file()) {
    options.program_file = std::move(*program);
  } else {
    log::warn(kUpdaterLog, "cannot locate the program file; updates cannot be installed",
              {{"error", log::quoted(program.error().display())}});
  }
  return options;
}

}  // namespace qelvarn::updater
