/*
 * Tests leave_then_exit. With no room it exits at once; with a room it sends exactly one leave
 * request and logs a line that depends on the answer; a request with no answer is abandoned after
 * the limit; and an answer that arrives at the limit still yields a single outcome. close_with
 * spawns the coroutine, counts leave calls through its callback, waits on a promise for the exit
 * code, and returns the captured log records and the elapsed time.
 */
#include "app/close_handler.h"

#include <atomic>
#include <chrono>
#include <future>

#include <gtest/gtest.h>

#include "test_support.h"

namespace qelvarn {
namespace {

using namespace std::chrono_literals;
using testing::LogCapture;

// The same text is expected later as the "id" field of both log lines.
const model::Uuid kRoom = *json::parse_uuid("0f8b7a34-2c1d-4e5f-9a6b-7c8d9e0f1a2b");

struct Outcome {
  std::vector<log::Record> records;
  std::chrono::steady_clock::duration took;
  int sends = 0;
};

// The limit defaults to LEAVE_ON_CLOSE_TIMEOUT; the timeout test expects it to be logged as
// timeout_s "3".
Outcome close_with(std::optional<model::Uuid> room, std::function<rt::Task<AppStatus>()> answer,
                   std::chrono::steady_clock::duration limit = LEAVE_ON_CLOSE_TIMEOUT) {
  // The capture is created before the spawn so that every line the coroutine writes is recorded;
  // records() copies them before the capture goes out of scope.
  LogCapture logs;
  std::promise<int> exited;
  std::atomic<int> sends{0};
  auto start = std::chrono::steady_clock::now();
  rt::spawn(leave_then_exit(
      room,
      [&sends, answer](model::Uuid id) -> rt::Task<AppStatus> {
        EXPECT_EQ(id, kRoom);
        // Counts actual sends, so the no-room case can prove that no request was made.
        ++sends;
        co_return co_await answer();
      },
      [&exited](int code) { exited.set_value(code); }, limit));
  auto fut = exited.get_future();
  // The 10s wait bounds a hang. The exit code must be 0 in every outcome, including error and
  // timeout.
  EXPECT_EQ(fut.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(fut.get(), 0);
  // took runs from just before the spawn to just after the exit callback fired.
  return {logs.records(), std::chrono::steady_clock::now() - start, sends.load()};
}

TEST(CloseHandler, WithoutARoomExitsAtOnceWithoutARequest) {
  // The answer would succeed, but it must never be called.
  auto out = close_with(std::nullopt, []() -> rt::Task<AppStatus> { co_return Unit{}; });
  EXPECT_EQ(out.sends, 0);
  ASSERT_EQ(out.records.size(), 1u);
  EXPECT_EQ(out.records[0].level, log::Level::Debug);
  EXPECT_EQ(out.records[0].message, "no active room, closing without DELETE");
  EXPECT_EQ(out.records[0].target, "qelvarn_lib::close_handler");
}

TEST(CloseHandler, TheLeaveRequestsAnswerDecidesTheLogLine) {
  struct Case {
    std::function<rt::Task<AppStatus>()> answer;
    log::Level level;
    const char* message;
    const char* error;
  } cases[] = {
      {[]() -> rt::Task<AppStatus> { co_return Unit{}; }, log::Level::Info, "leave_room accepted", nullptr},
      {[]() -> rt::Task<AppStatus> {
         co_await rt::sleep_for(50ms);
         co_return Unit{};
       },
       log::Level::Info, "leave_room accepted", nullptr},
      {[]() -> rt::Task<AppStatus> { co_return Err(AppError::api("error sending request")); }, log::Level::Warn,
       "leave_room returned error; proceeding with close", "orchestrator API error: error sending request"},
  };
  // The cases are an immediate success, a success after 50ms (both logged at Info) and an
  // AppError::api failure, logged at Warn with the error text prefixed "orchestrator API error: ".
  for (const auto& c : cases) {
    auto out = close_with(kRoom, c.answer);
    EXPECT_EQ(out.sends, 1);
    EXPECT_LT(out.took, 2s);
    ASSERT_EQ(out.records.size(), 2u);
    EXPECT_EQ(out.records[0].message, "window close requested with active room, firing DELETE");
    EXPECT_EQ(testing::log_field(out.records[0], "id"), "0f8b7a34-2c1d-4e5f-9a6b-7c8d9e0f1a2b");
    EXPECT_EQ(out.records[1].level, c.level);
    EXPECT_EQ(out.records[1].message, c.message);
    EXPECT_EQ(testing::log_field(out.records[1], "id"), "0f8b7a34-2c1d-4e5f-9a6b-7c8d9e0f1a2b");
    if (c.error) EXPECT_EQ(testing::log_field(out.records[1], "error"), c.error);
  }
}

TEST(CloseHandler, AnUnansweredRequestIsAbandonedAfterTheLimit) {
  auto out = close_with(kRoom, []() -> rt::Task<AppStatus> {
    // Sleeps far past the limit, so only the timeout can end the wait; took must fall between
    // about 2.9s and 6s.
    co_await rt::sleep_for(30s);
    co_return Unit{};
  });
  EXPECT_GE(out.took, 2900ms);
  EXPECT_LT(out.took, 6s);
  ASSERT_EQ(out.records.size(), 2u);
  EXPECT_EQ(out.records[1].level, log::Level::Warn);
  EXPECT_EQ(out.records[1].message, "leave_room timed out; proceeding with close");
  EXPECT_EQ(testing::log_field(out.records[1], "timeout_s"), "3");
}

// The answer and the limit arriving together, many times over: one outcome
// line each time and one exit (run under ThreadSanitizer, this is where the
// waiter and the answer's hand-over once raced).
TEST(CloseHandler, AnAnswerAtTheLimitDecidesOnce) {
  // The answer and the limit are both 2ms, repeated 40 times, so that either one can win the race.
  for (int i = 0; i < 40; ++i) {
    auto out = close_with(
        kRoom,
        []() -> rt::Task<AppStatus> {
          co_await rt::sleep_for(2ms);
          co_return Unit{};
        },
        2ms);
    // Exactly two records means a single outcome line, whichever side won.
    ASSERT_EQ(out.records.size(), 2u);
    const std::string& last = out.records[1].message;
    EXPECT_TRUE(last == "leave_room accepted" || last == "leave_room timed out; proceeding with close") << last;
  }
}

}  // namespace
}  // namespace qelvarn
