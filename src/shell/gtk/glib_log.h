#pragma once
// GLib's log records (GLib, GTK, WebKitGTK and every library that logs
// through g_log or g_log_structured) go through the program's own log: the
// same destination, the same QELVARN_LOG filter. The target of a record is
// its GLib log domain ("Gtk", "GLib-GObject", ...), or "glib" when it has
// none, so a directive such as "Gtk=debug" or "GLib-GObject=off" selects it.
//
// Levels: ERROR and CRITICAL → ERROR, WARNING → WARN, MESSAGE and INFO →
// INFO, DEBUG → DEBUG. GLib still ends the process after an ERROR record.
#include <glib.h>

#include <string>
#include <string_view>

#include "log/log.h"

namespace qelvarn::glib_log {

inline constexpr std::string_view kNoDomainTarget = "glib";

log::Level level_of(GLogLevelFlags flags);
std::string target_of(const char* domain);

// The structured writer itself (g_log_set_writer_func's signature).
GLogWriterOutput write(GLogLevelFlags flags, const GLogField* fields, gsize n_fields, gpointer user_data);

// Installs the writer for the whole process. GLib allows one writer per
// process; later calls do nothing. Call after log::install and before the
// first GLib call that might log (gtk_init). Any thread.
void install();

}  // namespace qelvarn::glib_log
