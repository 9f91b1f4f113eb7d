#pragma once
// Room records: RoomStatus, RoomSummary, RoomSlot, PlayerLoadout, Position.
// (Fields and readers/writers are filled in by the records module.)

namespace qelvarn::model {

struct RoomStatus {};

}  // namespace qelvarn::model
