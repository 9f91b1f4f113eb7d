#pragma once
// Shared test helpers: an RAII temporary folder, waiting for a condition,
// environment variables set for one scope, and log capture.
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "log/log.h"

namespace qelvarn::testing {

class TempDir {
 public:
  TempDir() {
#ifdef _WIN32
    // A new folder with a random name (creating one that exists fails).
    std::random_device random;
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      auto candidate = std::filesystem::temp_directory_path() / ("qelvarn-test-" + std::to_string(random()));
      std::error_code ec;
      if (std::filesystem::create_directory(candidate, ec)) path_ = candidate;
    }
    if (path_.empty()) std::abort();
#else
    std::string tmpl = (std::filesystem::temp_directory_path() / "qelvarn-test-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    path_ = tmpl;
#endif
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& p) const { return path_ / p; }

 private:
  std::filesystem::path path_;
};

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_file(const std::filesystem::path& p, std::string_view data) {
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// Polls `pred` until it holds or `timeout` passes; returns its last value.
// The names in a folder, sorted.
inline std::vector<std::string> dir_names(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Every entry below `dir` (files and folders, recursively) as paths
// relative to it, sorted; empty when `dir` does not exist.
inline std::vector<std::string> tree(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  if (!std::filesystem::exists(dir)) return out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
    out.push_back(e.path().lexically_relative(dir).string());
  std::sort(out.begin(), out.end());
  return out;
}

#ifndef _WIN32
// The permission bits of a file (0 when it cannot be examined).
inline mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  if (stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}
#endif

inline bool wait_for(const std::function<bool()>& pred,
                     std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return pred();
}

// An environment for the settings loader (load_settings): the variables in
// `vars` are set, every other is unset. The process environment is not used.
inline std::function<std::optional<std::string>(const char*)> env_of(
    std::vector<std::pair<std::string, std::optional<std::string>>> vars) {
  return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
    for (const auto& [k, v] : vars)
      if (k == name) return v;
    return std::nullopt;
  };
}

// Sets (or unsets, with nullopt) an environment variable for one scope. The
// program reads its settings once at start-up (app/settings.h): tests build a
// Settings value instead; this is for variables of other programs (PATH).
// Names and values are UTF-8 (on Windows too, where the environment is
// UTF-16; an empty value there is the variable unset).
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    old_ = get(name_);
    set(name_, value);
  }
  ~ScopedEnv() { set(name_, old_); }

 private:
#ifdef _WIN32
  static std::wstring wide(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end())).wstring();
  }
  static std::optional<std::string> get(const std::string& name) {
    const wchar_t* value = _wgetenv(wide(name).c_str());
    if (!value) return std::nullopt;
    const std::u8string utf8 = std::filesystem::path(value).u8string();
    return std::string(utf8.begin(), utf8.end());
  }
  static void set(const std::string& name, const std::optional<std::string>& value) {
    // Changes the C runtime's copy and the system's alike.
    _wputenv_s(wide(name).c_str(), value ? wide(*value).c_str() : L"");
  }
#else
  static std::optional<std::string> get(const std::string& name) {
    if (const char* old = std::getenv(name.c_str())) return old;
    return std::nullopt;
  }
  static void set(const std::string& name, const std::optional<std::string>& value) {
    if (value) setenv(name.c_str(), value->c_str(), 1);
    else unsetenv(name.c_str());
  }
#endif


  std::string name_;
  std::optional<std::string> old_;
};

// The value of the field `name` of a log record, "<absent>" without one.
inline std::string log_field(const log::Record& r, std::string_view name) {
  for (const auto& f : r.fields)
    if (f.name == name) return f.value;
  return "<absent>";
}

// Captures log records for one scope (filter defaults to everything).
class LogCapture {
 public:
  explicit LogCapture(std::string_view filter = "trace") {
    log::set_capture(*log::Filter::parse(filter), [this](const log::Record& r) {
      std::lock_guard lock(mu_);
      records_.push_back(r);
    });
  }
  ~LogCapture() { log::clear_capture(); }
  std::vector<log::Record> records() const {
    std::lock_guard lock(mu_);
    return records_;
  }
  bool contains(log::Level level, std::string_view message) const {
    for (const auto& r : records())
      if (r.level == level && r.message == message) return true;
    return false;
  }

 private:
  mutable std::mutex mu_;
  std::vector<log::Record> records_;
};

}  // namespace qelvarn::testing
