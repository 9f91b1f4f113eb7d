#pragma once
// Account records: the signed-in player's summary and the register/login
// reply. Both are read from orchestrator replies; PlayerProfile is also
// written as a command result.
#include <cstdint>
#include <string>

#include "json/codec.h"
#include "model/uuid.h"

namespace qelvarn::model {

struct PlayerProfile {
  Uuid player_id;
  std::string username;
  std::string display_name;
  std::uint32_t level = 0;
  std::int64_t points_balance = 0;
  std::int64_t total_points_earned = 0;
  bool operator==(const PlayerProfile&) const = default;
};

struct AuthResponse {
  std::string token;
  PlayerProfile profile;
  bool operator==(const AuthResponse&) const = default;
};

}  // namespace qelvarn::model

namespace qelvarn::json {

template <>
struct Record<model::PlayerProfile> {
  using T = model::PlayerProfile;
  static constexpr std::string_view expecting = "struct PlayerProfile";
  static constexpr auto fields = std::make_tuple(
      required("player_id", &T::player_id), required("username", &T::username),
      required("display_name", &T::display_name), required("level", &T::level),
      required("points_balance", &T::points_balance), required("total_points_earned", &T::total_points_earned));
};

template <>
struct Record<model::AuthResponse> {
  using T = model::AuthResponse;
  static constexpr std::string_view expecting = "struct AuthResponse";
  static constexpr auto fields = std::make_tuple(required("token", &T::token), required("profile", &T::profile));
};

}  // namespace qelvarn::json
