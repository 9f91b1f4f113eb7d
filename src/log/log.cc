/*
 * Routes log events to one process-wide destination, kept in a function-local static and guarded
 * by a shared mutex. install sets the filter, colour flag and line writer once. set_capture and
 * clear_capture swap a test sink in and out, and the sink's own filter replaces the installed one
 * while it is set. enabled and emit read this state under the shared lock, and emit formats and
 * writes a line only after releasing it. Filter::parse turns comma-separated directives into a
 * default level plus per-target limits, and Filter::enabled picks the longest matching target.
 */
#include "log/log.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <shared_mutex>

#include "base/debug_text.h"

#include "base/utf8.h"

namespace qelvarn::log {
namespace {

// installed makes install one-shot. filter and writer stay empty until install, so enabled and
// emit drop everything before it.
struct Destination {
  std::shared_mutex mu;
  bool installed = false;
  std::optional<Filter> filter;
  bool colour = false;
  std::function<void(std::string_view)> writer;
  std::function<void(const Record&)> capture;
  std::optional<Filter> capture_filter;  // while a capture is active it decides alone
};

Destination& dest() {
  static Destination d;
  return d;
}

// Maps names case-insensitively onto the integer values of Level, with "off" as 0 so that no level
// passes; for example, "WARN" gives 2.
std::optional<int> parse_level(std::string_view s) {
  std::string l(s);
  for (auto& c : l) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (l == "off") return 0;
  if (l == "error") return 1;
  if (l == "warn") return 2;
  if (l == "info") return 3;
  if (l == "debug") return 4;
  if (l == "trace") return 5;
  return std::nullopt;
}

bool valid_target(std::string_view t) {
  if (t.empty()) return false;
  for (char c : t) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':' || c == '-' || c == '.')) return false;
  }
  return true;
}

// `target` is `prefix` or lies below it ("a::b" is below "a").
bool target_matches(std::string_view target, std::string_view prefix) {
  if (target.size() < prefix.size() || target.substr(0, prefix.size()) != prefix) return false;
  // The boundary check keeps targets such as "ab" or "a_b" from matching the prefix "a".
  return target.size() == prefix.size() || target.substr(prefix.size(), 2) == "::";
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "?";
}

std::string quoted(std::string_view s) { return quoted_debug_text(s); }

std::optional<Filter> Filter::parse(std::string_view text) {
  Filter f;
  f.default_max_ = 1;  // only errors unless a bare level says otherwise
  bool any = false;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    std::string_view d = text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    // Moving start past the end stops the loop after the last segment. The loop still runs once
    // for empty text, which then has no directive and is refused.
    start = comma == std::string_view::npos ? text.size() + 1 : comma + 1;
    // Empty segments, as in "info,,warn" or after a trailing comma, are skipped rather than
    // refused.
    if (d.empty()) continue;
    size_t eq = d.find('=');
    if (eq == std::string_view::npos) {
      // A later bare level replaces an earlier one. Any malformed directive refuses the whole
      // text.
      if (auto lvl = parse_level(d)) {
        f.default_max_ = *lvl;
      } else if (valid_target(d)) {
        f.directives_.push_back({std::string(d), 5});  // a bare target enables everything below it
      } else {
        return std::nullopt;
      }
    } else {
      auto target = d.substr(0, eq);
      auto lvl = parse_level(d.substr(eq + 1));
      if (!lvl || !valid_target(target)) return std::nullopt;
      f.directives_.push_back({std::string(target), *lvl});
    }
    any = true;
  }
  if (!any) return std::nullopt;
  return f;
}

bool Filter::enabled(Level level, std::string_view target) const {
  const Directive* best = nullptr;
  for (const auto& d : directives_) {
    // The >= lets the longest matching target win, and among equal targets the one listed last.
    // Example with "info,qelvarn_lib=debug": target "qelvarn_lib::net" gets 4, so Debug (4) passes
    // and Trace (5) does not, while target "other" falls back to the bare 3.
    if (target_matches(target, d.target) && (!best || d.target.size() >= best->target.size())) best = &d;
  }
  int max = best ? best->max_level : default_max_;
  return static_cast<int>(level) <= max;
}

Filter choose_filter(const std::optional<std::string>& setting) {
  if (setting && valid_utf8(*setting)) {
    if (auto f = Filter::parse(*setting)) return *f;
  }
  // The dereference relies on DEFAULT_LOG_FILTER always parsing.
  return *Filter::parse(DEFAULT_LOG_FILTER);
}

bool colour_for(const std::optional<std::string>& no_color) { return !(no_color && !no_color->empty()); }

bool install(Filter filter, bool colour, std::function<void(std::string_view)> writer) {
  auto& d = dest();
  std::unique_lock lock(d.mu);
  // A second install returns false and leaves the first destination untouched.
  if (d.installed) return false;
  d.installed = true;
  d.filter = std::move(filter);
  d.colour = colour;
  // The default writer flushes after every line so output appears at once.
  d.writer = writer ? std::move(writer) : [](std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  };
  return true;
}

void set_capture(Filter filter, std::function<void(const Record&)> sink) {
  auto& d = dest();
  std::unique_lock lock(d.mu);
  d.capture_filter = std::move(filter);
  d.capture = std::move(sink);
}

void clear_capture() {
  auto& d = dest();
  std::unique_lock lock(d.mu);
  d.capture = nullptr;
  d.capture_filter.reset();
}

bool enabled(Level level, std::string_view target) {
  auto& d = dest();
  std::shared_lock lock(d.mu);
  // A capture replaces the installed filter entirely. set_capture stores capture_filter together
  // with the sink under the same lock, so the filter is present whenever capture is.
  if (d.capture) return d.capture_filter->enabled(level, target);
  // Before install both filter and writer are empty, so every event is disabled.
  return d.filter && d.writer && d.filter->enabled(level, target);
}

std::string format_line(const Record& r, bool colour) {
  using namespace std::chrono;
  auto now = system_clock::now();
  auto secs = time_point_cast<seconds>(now);
  // Microseconds are the part of the current second cut off by truncating to whole seconds, so
  // they always fall in 0–999999.
  auto micros = duration_cast<microseconds>(now - secs).count();
  const auto day = floor<days>(secs);
  const year_month_day date{day};
  // The timestamp is UTC and taken from the system clock when the line is formatted.
  const hh_mm_ss time{secs - day};
  char ts[64];
  std::snprintf(ts, sizeof ts, "%04d-%02u-%02uT%02d:%02d:%02d.%06lldZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()), static_cast<long long>(micros));
  std::string line;
  auto lvl = level_name(r.level);
  // Pads level names to five characters so messages line up: "INFO" gets one space and "ERROR"
  // none.
  std::string pad(5 - lvl.size(), ' ');
  if (colour) {
    // Each level gets its own terminal escape sequence. The timestamp, target and separators are
    // wrapped in other sequences, each followed by a reset.
    const char* c = r.level == Level::Error ? "\x1b[31m" : r.level == Level::Warn ? "\x1b[33m"
                  : r.level == Level::Info ? "\x1b[32m" : r.level == Level::Debug ? "\x1b[34m" : "\x1b[35m";
    line = "\x1b[2m" + std::string(ts) + "\x1b[0m " + pad + c + std::string(lvl) + "\x1b[0m \x1b[2m" + r.target +
           "\x1b[0m\x1b[2m:\x1b[0m " + r.message;
    for (const auto& f : r.fields) line += " \x1b[3m" + f.name + "\x1b[0m\x1b[2m=\x1b[0m" + f.value;
  } else {
    line = std::string(ts) + " " + pad + std::string(lvl) + " " + r.target + ": " + r.message;
    for (const auto& f : r.fields) line += " " + f.name + "=" + f.value;
  }
  return line;
}

void emit(Level level, std::string_view target, std::string_view message, std::vector<Field> fields) {
  auto& d = dest();
  std::function<void(std::string_view)> writer;
  bool colour = false;
  {
    std::shared_lock lock(d.mu);
    if (d.capture) {
      // Delivered under the lock so that clear_capture() waits for a record
      // being delivered and no record reaches a capture that has ended.
      if (!d.capture_filter->enabled(level, target)) return;
      d.capture(Record{level, std::string(target), std::string(message), std::move(fields)});
      return;
    }
    if (!d.filter || !d.writer || !d.filter->enabled(level, target)) return;
    // Copying the writer and colour lets formatting and writing run after the lock is released, so
    // a slow writer never holds it.
    writer = d.writer;
    colour = d.colour;
  }
  writer(format_line(Record{level, std::string(target), std::string(message), std::move(fields)}, colour) + "\n");
}

}  // namespace qelvarn::log
