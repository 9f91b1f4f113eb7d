/*
 * Checks the bridge that carries GLib logging into the program's own log. level_of maps GLib level
 * flags to log levels, target_of turns a log domain into a log target, and install hooks GLib so
 * its records pass through the program's filter. Captured registers a capture callback with a
 * parsed filter for as long as it lives and clears it when destroyed, so each capture should be
 * kept alive only around the calls it checks.
 */
#include "shell/gtk/glib_log.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace qelvarn {
namespace {

class Captured {
 public:
  // The filter text must parse, since the parse result is dereferenced directly; the callback
  // takes the mutex because records may come from whichever thread logs.
  explicit Captured(std::string_view filter) {
    log::set_capture(*log::Filter::parse(filter), [this](const log::Record& r) {
      std::lock_guard lock(mu_);
      records_.push_back(r);
    });
  }
  ~Captured() { log::clear_capture(); }
  // Returns a copy taken under the lock, so the test can read it while logging may still go on.
  std::vector<log::Record> records() {
    std::lock_guard lock(mu_);
    return records_;
  }

 private:
  std::mutex mu_;
  std::vector<log::Record> records_;
};

TEST(GlibLog, LevelsAndTargets) {
  struct Case {
    GLogLevelFlags flags;
    log::Level level;
  } cases[] = {
      {G_LOG_LEVEL_ERROR, log::Level::Error},
      {static_cast<GLogLevelFlags>(G_LOG_LEVEL_ERROR | G_LOG_FLAG_FATAL), log::Level::Error},
      {G_LOG_LEVEL_CRITICAL, log::Level::Error},
      {G_LOG_LEVEL_WARNING, log::Level::Warn},
      {G_LOG_LEVEL_MESSAGE, log::Level::Info},
      {G_LOG_LEVEL_INFO, log::Level::Info},
      {G_LOG_LEVEL_DEBUG, log::Level::Debug},
  };
  // The fatal flag does not change the level; CRITICAL folds into Error, and MESSAGE folds into
  // Info.
  for (const auto& c : cases) EXPECT_EQ(glib_log::level_of(c.flags), c.level) << c.flags;
  EXPECT_EQ(glib_log::target_of("GLib-GObject"), "GLib-GObject");
  // A null domain and an empty domain both fall back to the target glib.
  EXPECT_EQ(glib_log::target_of(nullptr), "glib");
  EXPECT_EQ(glib_log::target_of(""), "glib");
}

// Every way GLib code logs reaches the program's log through its filter.
TEST(GlibLog, GlibRecordsGoThroughTheProgramsLogAndFilter) {
  glib_log::install();
  glib_log::install();  // a second call changes nothing (GLib would abort)
  {
    // Info by default, debug for Gtk, nothing for WebKit: of the seven calls below, the
    // GLib-GObject debug and the WebKit warning are dropped, which leaves five records in call
    // order.
    Captured logs("info,Gtk=debug,WebKit=off");
    g_log("Gtk", G_LOG_LEVEL_WARNING, "widget %s has no parent", "GtkBox");
    g_log("Gtk", G_LOG_LEVEL_DEBUG, "debug text");
    g_log("GLib-GObject", G_LOG_LEVEL_CRITICAL, "g_object_ref: assertion failed");
    g_log("GLib-GObject", G_LOG_LEVEL_DEBUG, "filtered out at info");
    g_log("WebKit", G_LOG_LEVEL_WARNING, "switched off");
    g_log(nullptr, G_LOG_LEVEL_MESSAGE, "no domain");
    g_log_structured("Gdk", G_LOG_LEVEL_INFO, "MESSAGE", "structured %d", 7, "CODE_FILE", "x.c");
    auto r = logs.records();
    ASSERT_EQ(r.size(), 5u);
    auto expect = [&](size_t i, log::Level level, std::string_view target, std::string_view message) {
      EXPECT_EQ(r[i].level, level) << i;
      EXPECT_EQ(r[i].target, target) << i;
      EXPECT_EQ(r[i].message, message) << i;
    };
    expect(0, log::Level::Warn, "Gtk", "widget GtkBox has no parent");
    expect(1, log::Level::Debug, "Gtk", "debug text");
    expect(2, log::Level::Error, "GLib-GObject", "g_object_ref: assertion failed");
    expect(3, log::Level::Info, "glib", "no domain");
    expect(4, log::Level::Info, "Gdk", "structured 7");
  }
}

}  // namespace
}  // namespace qelvarn
