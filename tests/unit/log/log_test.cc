/*
 * Checks the logging module through its public calls. Filter::parse turns a directive text into a
 * filter whose enabled() answers per level and target, and choose_filter falls back to the default
 * text when the environment value is absent or rejected. format_line and quoted build the output
 * text. set_capture and clear_capture route records to a test sink, and LogCapture from
 * test_support holds such a capture for one scope. The hook tests rely on the global enabled()
 * answering through the capture while it is set, and through the installed destination once it
 * ends.
 */
#include "log/log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <regex>
#include <thread>

#include "test_support.h"

namespace qelvarn::log {
namespace {

using testing::LogCapture;

// One question put to a filter (is a record at `level` for `target` let through?) together with
// the expected answer.
struct Probe {
  Level level;
  const char* target;
  bool enabled;
};

// The expectations show that a directive covers its own target and any `::` child of it, that the
// most specific matching directive wins, and that a bare level covers every other target. With
// "qelvarn_lib::dpi=trace,info", Trace for qelvarn_lib::dpi meets its own trace directive and
// passes. Debug for qelvarn_lib falls to the bare info and is dropped.
TEST(LogFilter, DirectivesDecideByMostSpecificTarget) {
  struct Case {
    const char* text;
    std::vector<Probe> probes;
  };
  const Case cases[] = {
      {"info,qelvarn_lib=debug",
       {{Level::Info, "qelvarn_lib", true},
        {Level::Debug, "qelvarn_lib", true},
        {Level::Debug, "qelvarn_lib::dpi", true},
        {Level::Debug, "qelvarn_lib::close_handler", true},
        {Level::Trace, "qelvarn_lib::dpi", false},
        {Level::Debug, "qelvarn_libx", false},  // a sibling, not a child
        {Level::Debug, "hyper::client", false},
        {Level::Info, "hyper::client", true},
        {Level::Warn, "webkit", true}}},
      {"warn",
       {{Level::Info, "qelvarn_lib", false},
        {Level::Warn, "qelvarn_lib", true},
        {Level::Error, "anything", true}}},
      {"qelvarn_lib::dpi=trace,info",
       {{Level::Trace, "qelvarn_lib::dpi", true},
        {Level::Debug, "qelvarn_lib", false},
        {Level::Info, "qelvarn_lib::session_store", true}}},
      {"debug,qelvarn_lib=warn,qelvarn_lib::error=off",
       {{Level::Debug, "other", true},
        {Level::Info, "qelvarn_lib::app_config", false},
        {Level::Warn, "qelvarn_lib::app_config", true},
        {Level::Error, "qelvarn_lib::error", false}}},
      {"qelvarn_lib=debug",  // no bare level: other targets get errors only
       {{Level::Debug, "qelvarn_lib::dpi", true}, {Level::Warn, "other", false}, {Level::Error, "other", true}}},
      {"INFO",  // level names in any case
       {{Level::Info, "x", true}, {Level::Debug, "x", false}}},
      {"off", {{Level::Error, "qelvarn_lib", false}}},
  };
  for (const auto& c : cases) {
    auto f = Filter::parse(c.text);
    // ASSERT rather than EXPECT, because the probes below dereference the optional and must not
    // run on an empty one.
    ASSERT_TRUE(f.has_value()) << c.text;
    for (const auto& p : c.probes)
      EXPECT_EQ(f->enabled(p.level, p.target), p.enabled) << c.text << ": " << level_name(p.level) << " " << p.target;
  }
}

// One bad directive fails the whole text. The cases are an empty text, an empty directive, an
// unknown level name, a space in a target, an empty target or level, two `=`, and `;` used as a
// separator.
TEST(LogFilter, InvalidTextsAreRejectedWhole) {
  for (const char* text : {"", ",", "info,qelvarn_lib=loud", "qelvarn_lib=verbose", "qelvarn lib=debug", "=debug", "a=b=c",
                           "info,qelvarn_lib=", "info;debug"}) {
    EXPECT_FALSE(Filter::parse(text).has_value()) << '"' << text << '"';
  }
}

// env is the environment value, with nullopt meaning unset. Every rejected value gives the same
// three answers as unset (true, true, false), which are the answers of the default text
// "info,qelvarn_lib=debug".
TEST(LogFilter, EnvironmentReplacesTheDefaultOnlyWhenValid) {
  struct Case {
    std::optional<std::string> env;
    bool starting_line;  // INFO qelvarn_lib
    bool own_debug;      // DEBUG qelvarn_lib::dpi
    bool other_debug;    // DEBUG hyper
  };
  const Case cases[] = {
      {std::nullopt, true, true, false},
      {"warn", false, false, false},                          // replaces the default entirely
      {"debug", true, true, true},
      {"info,qelvarn_lib=verbose", true, true, false},       // one bad directive: default, silently
      {"", true, true, false},
      {std::string("debug,caf\xe9=info"), true, true, false}, // not UTF-8: default
  };
  for (const auto& c : cases) {
    // The capture is here only to show that choose_filter logs nothing while it decides.
    LogCapture logs;
    Filter f = choose_filter(c.env);
    std::string label = c.env.value_or("<unset>");
    EXPECT_EQ(f.enabled(Level::Info, "qelvarn_lib"), c.starting_line) << label;
    EXPECT_EQ(f.enabled(Level::Debug, "qelvarn_lib::dpi"), c.own_debug) << label;
    EXPECT_EQ(f.enabled(Level::Debug, "hyper"), c.other_debug) << label;
    EXPECT_TRUE(logs.records().empty()) << label;  // a rejected value is never reported
  }
}

// Pins the default directive text and the name of the variable the environment value comes from.
TEST(LogFilter, DefaultText) {
  EXPECT_EQ(DEFAULT_LOG_FILTER, "info,qelvarn_lib=debug");
  EXPECT_STREQ(LOG_FILTER_ENV, "QELVARN_LOG");
}

// Colour stays on when NO_COLOR is unset or empty. Any non-empty value turns it off, "0" included.
TEST(LogOutput, ColourFollowsNoColor) {
  struct Case {
    std::optional<std::string> no_color;
    bool colour;
  };
  const Case cases[] = {{std::nullopt, true}, {"", true}, {"1", false}, {"0", false}, {"yes", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(colour_for(c.no_color), c.colour) << c.no_color.value_or("<unset>");
  }
}

// A Record is level, target, message, then key/value fields. The regex shows a UTC time stamp with
// six fractional digits and Z, two spaces, the level, `target:`, the message, then each field as
// key=value. Values are unquoted and separated by single spaces.
TEST(LogOutput, LineLayout) {
  Record r{Level::Warn, "qelvarn_lib::session_store", "session.json read failed",
           {{"error", "Is a directory (os error 21)"}, {"path", "/home/u/.config/x/session.json"}}};
  std::string plain = format_line(r, false);
  std::regex layout(
      R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z  WARN qelvarn_lib::session_store: session\.json read failed )"
      R"(error=Is a directory \(os error 21\) path=/home/u/\.config/x/session\.json$)");
  EXPECT_TRUE(std::regex_match(plain, layout)) << plain;
  // The plain form carries no escape sequences and no line break, so the caller adds any newline.
  EXPECT_EQ(plain.find('\x1b'), std::string::npos);
  EXPECT_EQ(plain.find('\n'), std::string::npos);

  std::string coloured = format_line(r, true);
  EXPECT_NE(coloured.find("\x1b["), std::string::npos);
  // Removing the colour sequences gives the plain line back (same time stamp
  // format, so compare from the level on).
  std::string stripped = std::regex_replace(coloured, std::regex("\x1b\\[[0-9;]*m"), "");
  // Searching for " WARN" skips the time stamp in both strings.
  EXPECT_EQ(stripped.substr(stripped.find(" WARN")), plain.substr(plain.find(" WARN")));

  Record info{Level::Info, "qelvarn_lib", "qelvarn starting", {}};
  std::string line = format_line(info, false);
  // Cutting at the first space drops the varying time stamp. With no fields the line ends right
  // after the message, with no trailing space.
  EXPECT_EQ(line.substr(line.find(' ')), "  INFO qelvarn_lib: qelvarn starting");
}

TEST(LogOutput, QuotedDebugForm) {
  EXPECT_EQ(log::quoted("plain"), "\"plain\"");
  EXPECT_EQ(log::quoted("a\"b\\c\nd\te\r"), "\"a\\\"b\\\\c\\nd\\te\\r\"");
  // The explicit length of 3 keeps the trailing NUL, where a C string would end.
  EXPECT_EQ(log::quoted(std::string("\x01\x7f\0", 3)), "\"\\u{1}\\u{7f}\\0\"");
  EXPECT_EQ(log::quoted("caf\xc3\xa9"), "\"caf\xc3\xa9\"");
}

TEST(LogCaptureHook, FilterAppliesAndEndsCleanly) {
  {
    // The capture and its filter last until the end of this block.
    LogCapture logs("info,qelvarn_lib=debug");
    debug("qelvarn_lib::dpi", "kept");
    debug("other", "dropped");
    warn("other", "kept too", {{"path", "/x"}});
    auto records = logs.records();
    // Two of the three calls pass. Debug for qelvarn_lib::dpi meets qelvarn_lib=debug, and warn
    // for other passes the bare info. Debug for other falls to info and is dropped.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].message, "kept");
    // Fields keep their given order, so at(0) is the path given to warn.
    EXPECT_EQ(records[1].fields.at(0).value, "/x");
    // While the capture is set, the global enabled() answers from the capture's filter.
    EXPECT_TRUE(enabled(Level::Debug, "qelvarn_lib"));
    EXPECT_FALSE(enabled(Level::Debug, "other"));
  }
  // After the capture ends, nothing is delivered to it and the (absent)
  // installed destination decides again.
  EXPECT_FALSE(enabled(Level::Error, "qelvarn_lib"));
}

TEST(LogCaptureHook, ThreadsLogWhileTheCaptureEnds) {
  // Once clear_capture() has returned, no record may reach the capture's
  // sink (a record still being delivered finishes first): the sink's owner
  // may be gone. Under the sanitizers a late delivery also shows as a use of
  // freed memory.
  for (int round = 0; round < 5; ++round) {
    // The counters are shared_ptrs so that the sink's copies keep them alive for as long as the
    // sink can be called.
    auto ended = std::make_shared<std::atomic<bool>>(false);
    auto before = std::make_shared<std::atomic<int>>(0);
    auto late = std::make_shared<std::atomic<int>>(0);
    // The trace filter passes every record, so each info call reaches the sink while the capture
    // is set.
    set_capture(*Filter::parse("trace"), [ended, before, late](const Record&) {
      if (ended->load()) ++*late;
      else ++*before;
    });
    // Counts info calls that returned, not sink calls.
    std::atomic<int> delivered{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
      threads.emplace_back([&] {
        for (int n = 0; n < 3000; ++n) {
          info("qelvarn_lib", "tick");
          ++delivered;
        }
      });
    // Waits until records are flowing, so that clear_capture runs in the middle of the logging.
    testing::wait_for([&] { return delivered > 100; });
    clear_capture();
    // ended is set only after clear_capture has returned. A sink call that reads it as true
    // therefore began after the capture ended, while a call already under way reads false and
    // counts as before.
    ended->store(true);
    // Joins before reading the counters, so that every info call has finished.
    for (auto& t : threads) t.join();
    EXPECT_GT(before->load(), 0) << "the capture received the records made while it was set";
    EXPECT_EQ(late->load(), 0) << "records reached the capture after it ended";
  }
}

}  // namespace
}  // namespace qelvarn::log
