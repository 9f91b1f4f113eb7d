// Feeds arbitrary bytes to the JSON reader on every route: the free-form
// and ordered readers must agree on what they accept, an accepted value
// must write out and read back to the same text, and the record readers and
// the event decoder must fail cleanly on anything.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/ipc.h"
#include "json/json.h"
#include "model/account.h"
#include "model/catalog.h"
#include "model/preset.h"
#include "model/raid_event.h"
#include "model/room.h"

using namespace qelvarn;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  auto free = json::parse_free(text);
  auto ordered = json::parse_value(text);
  if (free.ok() != ordered.ok()) std::abort();
  if (!free.ok() && free.error().line == 0) std::abort();  // text errors always carry a position
  if (free.ok()) {
    std::string out = json::to_compact(*free);
    auto again = json::parse_free(out);
    if (!again.ok() || json::to_compact(*again) != out) std::abort();
    (void)json::to_pretty(*free);
    (void)json::read_ipc<model::CreatePresetRequest>(*free);
    (void)json::read_ipc<model::RoomStatus>(*free);
  }
  if (ordered.ok()) {
    (void)json::to_compact(*ordered);
    (void)json::from_value<model::RoomStatus>(*ordered);
    (void)json::from_value<std::vector<model::RoomSlot>>(*ordered);
  }

  (void)json::from_text<model::AuthResponse>(text);
  (void)json::from_text<model::RoomStatus>(text);
  (void)json::from_text<std::vector<model::CachedItem>>(text);
  (void)json::from_text<std::vector<model::CharacterPreset>>(text);
  (void)json::from_text<std::vector<model::RaidTemplateDto>>(text);
  (void)json::from_text<std::vector<model::CachedEnchant>>(text);
  (void)json::from_text<std::vector<model::Consumable>>(text);

  auto event = model::decode_raid_event(text);
  if (event.ok()) (void)model::decode_raid_event(model::encode_raid_event(*event));

  (void)json::parse_uuid(text);
  return 0;
}
