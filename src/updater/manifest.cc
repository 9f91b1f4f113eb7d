/*
 * Turns update manifest text into a Manifest, using nlohmann::json without exceptions. Fields are
 * checked one after another and the first problem is returned as text: version, notes, date, then
 * the platform entry's url and signature. current_target builds this build's platform key from
 * compile-time OS and CPU choices, and callers pass it as `target`.
 */
#include "updater/manifest.h"

namespace qelvarn::updater {
namespace {

// Chosen by the preprocessor; any non-Windows, non-Apple build counts as "linux".
const char* kOs =
#if defined(_WIN32)
    "windows";
#elif defined(__APPLE__)
    "darwin";
#else
    "linux";
#endif

// An unrecognised CPU gives "unknown", so no ordinary manifest key will match.
const char* kArch =
#if defined(__x86_64__) || defined(_M_X64)
    "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
    "aarch64";
#elif defined(__i386__) || defined(_M_IX86)
    "i686";
#elif defined(__arm__)
    "armv7";
#else
    "unknown";
#endif

// An optional text field: absent or null gives none; another kind fails.
Result<std::optional<std::string>, std::string> optional_text(const nlohmann::json& obj, const char* key) {
  auto it = obj.find(key);
  // A JSON null is treated like a missing key.
  if (it == obj.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) return Err("the update manifest's `" + std::string(key) + "` is not text");
  return std::optional<std::string>(it->get<std::string>());
}

}  // namespace

std::string_view current_target() {
  // Built once; the static string outlives every caller, so the returned view stays valid.
  static const std::string target = std::string(kOs) + "-" + kArch;
  return target;
}

Result<Manifest, std::string> parse_manifest(std::string_view body, std::string_view target) {
  // With exceptions off, bad JSON yields a discarded value instead of throwing.
  nlohmann::json doc = nlohmann::json::parse(body, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return Err(std::string("the update manifest is not a JSON object"));
  Manifest m;
  auto version = doc.find("version");
  if (version == doc.end() || !version->is_string()) return Err(std::string("the update manifest has no `version`"));
  m.version_text = version->get<std::string>();
  // version_text is kept verbatim, build metadata included: "0.2.0+abc" stays as written while
  // `version` parses it.
  auto parsed = SemVer::parse(m.version_text);
  if (!parsed) return Err("the update manifest's version is not a semantic version: " + m.version_text);
  m.version = std::move(*parsed);
  auto notes = optional_text(doc, "notes");
  if (!notes) return Err(std::move(notes.error()));
  m.notes = std::move(*notes);
  auto date = optional_text(doc, "pub_date");
  if (!date) return Err(std::move(date.error()));
  m.pub_date = std::move(*date);

  auto platforms = doc.find("platforms");
  if (platforms == doc.end() || !platforms->is_object())
    return Err(std::string("the update manifest has no `platforms`"));
  // The key must match exactly, for example "linux-x86_64".
  auto entry = platforms->find(std::string(target));
  if (entry == platforms->end() || !entry->is_object())
    return Err("the update manifest has no entry for platform " + std::string(target));
  auto url = entry->find("url");
  auto signature = entry->find("signature");
  // An empty string counts as missing, for the url as for the signature.
  if (url == entry->end() || !url->is_string() || url->get_ref<const std::string&>().empty())
    return Err("the update manifest's entry for platform " + std::string(target) + " has no `url`");
  if (signature == entry->end() || !signature->is_string() || signature->get_ref<const std::string&>().empty())
    return Err("the update manifest's entry for platform " + std::string(target) + " has no `signature`");
  m.url = url->get<std::string>();
  m.signature = signature->get<std::string>();
  // Moved in last, after every read from `doc`; it keeps all platforms' entries, not just the
  // chosen one.
  m.raw = std::move(doc);
  return m;
}

}  // namespace qelvarn::updater
