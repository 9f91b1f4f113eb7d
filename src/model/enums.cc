/*
 * Converts the Expansion and RoomState enums to and from their JSON texts. An enumerator's value
 * is its index in json::Enum<T>::texts, so writing indexes that array and reading scans it for an
 * exact, case-sensitive match.
 */
#include "json/text_source.h"
#include "model/expansion.h"
#include "model/room_state.h"

namespace qelvarn::model {

namespace {
template <class T>
Result<T, json::Error> lookup(std::string_view text) {
  const auto& texts = json::Enum<T>::texts;
  for (std::size_t i = 0; i < texts.size(); ++i)
    if (texts[i] == text) return static_cast<T>(i);
  // When no text matches, the error lists every accepted text, and both of its position values are
  // 0.
  return Err{json::Error{json::unknown_variant(text, texts), 0, 0}};
}
}  // namespace

std::string_view to_string(Expansion e) { return json::enum_text(e); }

Result<Expansion, json::Error> expansion_variant_ids(std::string_view text) { return lookup<Expansion>(text); }

void write_expansion_field(json::Writer& w, Expansion e) {
  w.key("expansion");
  w.string(to_string(e));
}

std::string_view to_string(RoomState s) { return json::enum_text(s); }

std::string_view diagnostic_name(RoomState s) {
  static constexpr std::string_view names[] = {"WaitingForPlayers", "ReadyCheck", "Starting", "Ready",
                                               "Active",            "Ended",      "Failed",   "Stopping"};
  // This array is indexed by the enumerator's value, so the names must stay in the enum's order,
  // from WaitingForPlayers at 0 to Stopping at 7.
  return names[static_cast<std::size_t>(s)];
}

Result<RoomState, json::Error> room_state_variant_ids(std::string_view text) { return lookup<RoomState>(text); }

void write_room_state_field(json::Writer& w, RoomState s) {
  w.key("state");
  w.string(to_string(s));
}

}  // namespace qelvarn::model
