/*
 * Routes GLib's structured log records into the program's log. write takes the MESSAGE and domain
 * fields, maps the level flags and the target, and emits only when the filter enables them.
 * install registers write once per process.
 */
#include "shell/gtk/glib_log.h"

#include <cstring>
#include <mutex>

namespace qelvarn::glib_log {

log::Level level_of(GLogLevelFlags flags) {
  // Checked from most to least severe, so flags carrying several bits map to the highest.
  if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) return log::Level::Error;
  if (flags & G_LOG_LEVEL_WARNING) return log::Level::Warn;
  if (flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) return log::Level::Info;
  return log::Level::Debug;
}

std::string target_of(const char* domain) {
  if (!domain || !*domain) return std::string(kNoDomainTarget);
  return domain;
}

GLogWriterOutput write(GLogLevelFlags flags, const GLogField* fields, gsize n_fields, gpointer) {
  const char* domain = nullptr;
  std::string_view message;
  for (gsize i = 0; i < n_fields; ++i) {
    const GLogField& f = fields[i];
    if (!f.value) continue;
    const char* value = static_cast<const char*>(f.value);
    // A length of -1 marks a NUL-terminated text.
    std::string_view text = f.length < 0 ? std::string_view(value) : std::string_view(value, static_cast<size_t>(f.length));
    // The domain is kept only when NUL-terminated, since it is read as a C string.
    if (std::strcmp(f.key, "MESSAGE") == 0) message = text;
    else if (std::strcmp(f.key, "GLIB_DOMAIN") == 0 && f.length < 0) domain = value;
  }
  const log::Level level = level_of(flags);
  const std::string target = target_of(domain);
  if (log::enabled(level, target)) log::emit(level, target, message);
  return G_LOG_WRITER_HANDLED;
}

void install() {
  static std::once_flag once;
  std::call_once(once, [] { g_log_set_writer_func(&write, nullptr, nullptr); });
}

}  // namespace qelvarn::glib_log
