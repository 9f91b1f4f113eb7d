// The launch inputs chosen from the held room and the signed-in player.
#include "commands/rooms.h"

#include <gtest/gtest.h>

#include "json/uuid.h"
#include "unit/uuid_text.h"
#include "test_support.h"

namespace qelvarn {
namespace {

using testing::uuid;

// Fixed player and preset ids parsed from text, shared by every case so that seats can be matched
// against the signed-in player.
const model::Uuid kAna = uuid("11111111-1111-4111-8111-111111111111");
const model::Uuid kBob = uuid("22222222-2222-4222-8222-222222222222");
const model::Uuid kRequestPreset = uuid("33333333-3333-4333-8333-333333333333");

// Builds a room seat from only the fields the choice reads: id, name and optional preset.
model::RoomSlot seat(model::Uuid id, std::string username, std::optional<model::Uuid> preset) {
  model::RoomSlot s;
  s.player_id = id;
  s.username = std::move(username);
  s.preset_id = preset;
  return s;
}

model::PlayerProfile player(model::Uuid id, std::string username) {
  model::PlayerProfile p;
  p.player_id = id;
  p.username = std::move(username);
  return p;
}

// The account is the signed-in player's name whenever there is one. The preset comes only from the
// seat whose player_id matches that player, so an unseated player or no player gives none. With no
// player the first seat's name is used, or qelvarn when the room is empty.
TEST(LaunchRequest, AccountAndPresetComeFromThePlayerElseTheFirstSeatElseTheBuiltInName) {
  struct Case {
    const char* name;
    std::vector<model::RoomSlot> seats;
    std::optional<model::PlayerProfile> player;
    std::string account;
    std::optional<model::Uuid> preset;
  } cases[] = {
      {"player seated with a preset", {seat(kBob, "bob", std::nullopt), seat(kAna, "ana", kRequestPreset)},
       player(kAna, "ana"), "ana", kRequestPreset},
      {"player seated without a preset", {seat(kAna, "ana", std::nullopt)}, player(kAna, "ana"), "ana",
       std::nullopt},
      {"player not seated", {seat(kBob, "bob", kRequestPreset)}, player(kAna, "ana"), "ana", std::nullopt},
      {"no player: the first seat's name, no preset", {seat(kBob, "bob", kRequestPreset), seat(kAna, "ana", kRequestPreset)},
       std::nullopt, "bob", std::nullopt},
      {"no player, no seat", {}, std::nullopt, "qelvarn", std::nullopt},
  };
  // Expansion and auth address are copied from the room unchanged in every case, whatever the
  // seats.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    model::RoomStatus room;
    room.expansion = model::Expansion::Tbc;
    room.auth_host = "auth.example";
    room.auth_port = 3725;
    room.players = c.seats;
    LaunchRequest req = launch_request_for(room, c.player);
    EXPECT_EQ(req.account_name, c.account);
    EXPECT_EQ(req.preset_id, c.preset);
    EXPECT_EQ(req.expansion, model::Expansion::Tbc);
    EXPECT_EQ(req.auth_host, "auth.example");
    EXPECT_EQ(req.auth_port, 3725);
  }
}

}  // namespace
}  // namespace qelvarn
