/*
 * Checks two helpers from the room events header. The first must turn every lowercase http/https
 * into ws/wss anywhere in the base, keep the rest of the base, and append the room's events path.
 * The second is the backoff step.
 */
#include <gtest/gtest.h>

#include "orchestrator/room_events.h"

namespace qelvarn {
namespace {

TEST(RoomEventsUrl, SchemesAreSwappedEverywhereAndTheBaseKept) {
  // The uuid is parsed from capitals, yet the expected path holds it in lowercase, so the URL
  // renders the uuid in lowercase.
  const model::Uuid id = json::parse_uuid("0B7E4A1C-5D2F-4E8A-9C3B-1A2B3C4D5E6F").value();
  const std::string path = "/v1/rooms/0b7e4a1c-5d2f-4e8a-9c3b-1a2b3c4d5e6f/events";
  std::vector<std::pair<std::string, std::string>> cases = {
      {"http://o.example", "ws://o.example" + path},
      {"https://o.example:8443", "wss://o.example:8443" + path},
      {"https://o.example/", "wss://o.example/" + path},
      {"http://o.example/x?next=http://y", "ws://o.example/x?next=ws://y" + path},
      {"HTTP://o.example", "HTTP://o.example" + path},  // capitals stay: the client refuses them
      {"o.example", "o.example" + path},
  };
  for (const auto& [base, url] : cases) EXPECT_EQ(room_events_url(base, id), url) << base;
}

TEST(RoomEventsUrl, BackoffDoublesUpToThirtySeconds) {
  std::vector<int> waits;
  // b starts at 2 and is replaced by next_backoff after each push. That gives 2, 4, 8, 16; then
  // doubling to 32 is capped at 30, and 30 stays 30.
  for (int b = 2, i = 0; i < 7; ++i, b = next_backoff(b)) waits.push_back(b);
  EXPECT_EQ(waits, (std::vector<int>{2, 4, 8, 16, 30, 30, 30}));
}

}  // namespace
}  // namespace qelvarn
