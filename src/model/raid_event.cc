/*
 * Decodes and encodes RaidEvent frames. Decoding reads the text once with a TextSource: it takes
 * the tag "t" and keeps every other object member, or every array element after the first, as a
 * json::Value. It then calls from_value for the variant alternative at the tag's index. A
 * detail::Failure raised while the text is read is caught and returned as an error, while payload
 * errors come straight from from_value. Encoding writes "t" first and then the alternative's
 * fields.
 */
#include "model/raid_event.h"

#include <array>

#include "json/json.h"

namespace qelvarn::model {

namespace {

// This list must follow the order of RaidEvent's alternatives, because one index serves as both
// the tag position here and the variant index in raid_event_tag and decode_payload.
constexpr std::array<std::string_view, 10> kTags{"unit_death",   "loot",          "raid_end",    "points_awarded",
                                                 "room_state_changed", "player_joined", "player_left", "player_ready",
                                                 "player_gear",  "room_snapshot"};

// Returns the tag's index in kTags through an exact string match. A non-string or unknown tag is
// reported through the source instead.
std::size_t read_tag(json::TextSource& s) {
  if (s.peek_kind() != json::Kind::String) s.invalid_type("variant identifier");
  std::string_view tag = s.read_string();
  for (std::size_t i = 0; i < kTags.size(); ++i)
    if (kTags[i] == tag) return i;
  s.fail(json::unknown_variant(tag, kTags));
}

template <std::size_t I>
Result<RaidEvent, json::Error> payload_as(const json::Value& payload) {
  using T = std::variant_alternative_t<I, RaidEvent>;
  auto r = json::from_value<T>(payload);
  if (!r) return Err{std::move(r).error()};
  return RaidEvent(std::in_place_index<I>, std::move(r).value());
}

template <std::size_t... I>
Result<RaidEvent, json::Error> decode_payload(std::size_t tag, const json::Value& payload, std::index_sequence<I...>) {
  using Fn = Result<RaidEvent, json::Error> (*)(const json::Value&);
  // The table holds one decoder per alternative, so a tag index such as 1 ("loot") goes straight
  // to payload_as<1>, which yields a Loot.
  static constexpr Fn table[] = {&payload_as<I>...};
  return table[tag](payload);
}

}  // namespace

// index() lies between 0 and 9, one value for each of the ten alternatives, so it always falls
// inside kTags.
std::string_view raid_event_tag(const RaidEvent& e) { return kTags[e.index()]; }

Result<RaidEvent, json::Error> decode_raid_event(std::string_view text) {
  try {
    json::TextSource s(text);
    std::size_t tag = 0;
    json::Value payload;
    json::Kind kind = s.peek_kind();
    if (kind == json::Kind::Object) {
      // First pass: find the tag; keep every other member, in order.
      bool have_tag = false;
      std::vector<json::Value::Member> members;
      s.begin_object();
      bool first = true;
      std::string_view key;
      while (s.next_key(first, key)) {
        if (key == "t") {
          // A second "t" is rejected as a duplicate. Other repeated keys are all kept in members
          // and left to from_value.
          if (have_tag) s.fail_duplicate("t");
          s.colon();
          tag = read_tag(s);
          have_tag = true;
          continue;
        }
        // The key is copied into an owned string before the source reads on, so the kept member
        // owns its name.
        std::string k(key);
        s.colon();
        members.emplace_back(std::move(k), s.read_value());
      }
      s.end_object();
      // For example, {"ts":1,"dmg":2} reads to the end and then fails with "missing field `t`".
      if (!have_tag) s.fail("missing field `t`");
      payload = json::Value::object(std::move(members));
    } else if (kind == json::Kind::Array) {
      std::vector<json::Value> elements;
      s.begin_array();
      bool first = true;
      // In the array form the tag comes first. An empty array gets the short-array error, while
      // ["loot",1,2,3,4] gives tag 1 and the payload array [1,2,3,4].
      if (!s.next_element(first)) s.fail_short_array("missing field `t`");
      tag = read_tag(s);
      while (s.next_element(first)) elements.push_back(s.read_value());
      s.end_array();
      payload = json::Value::array(std::move(elements));
    } else {
      s.invalid_type("internally tagged enum RaidEvent");
    }
    // Second pass: the kind's fields, from the kept members.
    auto event = decode_payload(tag, payload, std::make_index_sequence<std::variant_size_v<RaidEvent>>{});
    // A payload error is returned before finish(), so it takes precedence over any problem that
    // finish would find in the rest of the text.
    if (!event) return event;
    s.finish();
    return event;
  } catch (json::detail::Failure& f) {
    return Err{std::move(f.error)};
  }
}

std::string encode_raid_event(const RaidEvent& e) { return json::to_compact(e); }

}  // namespace qelvarn::model

namespace qelvarn::json {

void Codec<model::RaidEvent>::write(Writer& w, const model::RaidEvent& e) {
  // Mirrors the decoder's object form: the "t" member comes first, then the payload's fields in
  // the order of its Record tuple.
  w.begin_object();
  w.key("t");
  w.string(model::raid_event_tag(e));
  std::visit(
      [&](const auto& payload) {
        using T = std::remove_cvref_t<decltype(payload)>;
        detail::write_fields(w, payload, std::make_index_sequence<detail::field_count<T>()>{});
      },
      e);
  w.end_object();
}

}  // namespace qelvarn::json
