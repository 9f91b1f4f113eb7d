#pragma once
// Structured logging: events with a level, a target (a module path under
// qelvarn_lib), a message and named fields, filtered by directives such as
// "info,qelvarn_lib=debug" and written one line each to standard output.
//
// Thread-safe: any thread may log at any time. Before install() nothing is
// written (events are dropped), which keeps unit tests quiet.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qelvarn::log {

enum class Level : int { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };
std::string_view level_name(Level level);  // "ERROR", "WARN", ...

inline constexpr std::string_view DEFAULT_LOG_FILTER = "info,qelvarn_lib=debug";
inline constexpr const char* LOG_FILTER_ENV = "QELVARN_LOG";

struct Field {
  std::string name;
  std::string value;  // already rendered (use quoted() for a string in debug form)
};

// A field value in debug form: double quotes and escapes.
std::string quoted(std::string_view s);

// A parsed directive filter. Directives are separated by commas; each is a
// bare level ("info", "warn", "off", ...) or "target=level". The most
// specific target directive whose target is the event's target or one of its
// ancestors (separated by "::") decides; otherwise the bare level.
class Filter {
 public:
  static std::optional<Filter> parse(std::string_view text);
  bool enabled(Level level, std::string_view target) const;

 private:
  struct Directive {
    std::string target;  // empty for the bare level
    int max_level;       // 0 = off
  };
  std::vector<Directive> directives_;
  int default_max_ = 3;  // info
};

// The filter chosen from the value of the filter setting (QELVARN_LOG, read
// once at start-up): that value when it is set, valid UTF-8 and parses whole;
// otherwise DEFAULT_LOG_FILTER. A rejected value is passed over in silence.
Filter choose_filter(const std::optional<std::string>& setting);
// Colour unless NO_COLOR is set to a non-empty value.
bool colour_for(const std::optional<std::string>& no_color);

struct Record {
  Level level;
  std::string target;
  std::string message;
  std::vector<Field> fields;
};

// Installs the process-wide destination once; false when one is installed
// already. The writer defaults to standard output.
bool install(Filter filter, bool colour, std::function<void(std::string_view line)> writer = {});

// Test hook: while a capture is set, every record goes to `sink` alone,
// through `filter`; the installed destination and its filter are kept and
// apply again after clear_capture(). The sink may be called from any thread.
void set_capture(Filter filter, std::function<void(const Record&)> sink);
void clear_capture();

bool enabled(Level level, std::string_view target);
void emit(Level level, std::string_view target, std::string_view message, std::vector<Field> fields = {});

// Renders one line, as written to standard output (without the line end).
std::string format_line(const Record& record, bool colour);

inline void error(std::string_view t, std::string_view m, std::vector<Field> f = {}) { emit(Level::Error, t, m, std::move(f)); }
inline void warn(std::string_view t, std::string_view m, std::vector<Field> f = {}) { emit(Level::Warn, t, m, std::move(f)); }
inline void info(std::string_view t, std::string_view m, std::vector<Field> f = {}) { emit(Level::Info, t, m, std::move(f)); }
inline void debug(std::string_view t, std::string_view m, std::vector<Field> f = {}) { emit(Level::Debug, t, m, std::move(f)); }

}  // namespace qelvarn::log
