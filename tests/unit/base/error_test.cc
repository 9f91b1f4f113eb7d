/*
 * Checks AppError's two text forms and error_to_ipc_string, which returns the display form to the
 * caller and logs the debug form as an error-level record.
 */
#include "base/error.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "test_support.h"

namespace qelvarn {
namespace {

// The display form is plain text after a per-kind prefix, while the debug form names the kind and
// escapes quotes and newlines inside its quoted text, as the last case shows.
TEST(AppError, DisplayAndDebugForms) {
  struct Case {
    AppError error;
    std::string display;
    std::string debug;
  };
  const Case cases[] = {
      {AppError::api("list_presets 500 Internal Server Error"), "orchestrator API error: list_presets 500 Internal Server Error",
       "Api(\"list_presets 500 Internal Server Error\")"},
      {AppError::api(""), "orchestrator API error: ", "Api(\"\")"},
      {AppError::unauthorized(), "unauthorized", "Unauthorized"},
      {AppError::wow_launcher("account name is empty"), "wow launcher error: account name is empty",
       "WowLauncher(\"account name is empty\")"},
      {AppError::io(IoError::from_errno(ENOENT)), "io error: No such file or directory (os error 2)",
       "Io(Os { code: 2, kind: NotFound, message: \"No such file or directory\" })"},
      {AppError::other(OtherError{"x", "Custom(\"x\", cause)"}), "x", "Other(Custom(\"x\", cause))"},
      {AppError::api("quote \" and\nnewline"), "orchestrator API error: quote \" and\nnewline",
       "Api(\"quote \\\" and\\nnewline\")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(c.error.debug(), c.debug);
  }
}

// Two identical calls give two records, so nothing is deduplicated; each record carries one field,
// error, holding the debug form.
TEST(AppError, IpcStringLogsOnceWithDebugForm) {
  testing::LogCapture logs;
  EXPECT_EQ(error_to_ipc_string(AppError::unauthorized()), "unauthorized");
  EXPECT_EQ(error_to_ipc_string(AppError::unauthorized()), "unauthorized");
  auto records = logs.records();
  ASSERT_EQ(records.size(), 2u);
  for (const auto& r : records) {
    EXPECT_EQ(r.level, log::Level::Error);
    EXPECT_EQ(r.target, "qelvarn_lib::error");
    ASSERT_EQ(r.fields.size(), 1u);
    EXPECT_EQ(r.fields[0].name, "error");
    EXPECT_EQ(r.fields[0].value, "Unauthorized");
  }
}

// With logging filtered to off no record is kept, yet the returned text is unchanged; an IoError
// is passed here directly rather than wrapped in an AppError.
TEST(AppError, IpcStringWithErrorsFilteredOutStillReturnsText) {
  testing::LogCapture logs("off");
  EXPECT_EQ(error_to_ipc_string(IoError::from_errno(EACCES)), "Permission denied (os error 13)");
  EXPECT_TRUE(logs.records().empty());
}

}  // namespace
}  // namespace qelvarn
