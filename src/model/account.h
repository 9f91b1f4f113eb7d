#pragma once
// Account records: PlayerProfile and AuthResponse with their JSON mapping.
// (Fields and readers/writers are filled in by the records module.)
#include <string>

namespace qelvarn::model {

struct PlayerProfile {};

}  // namespace qelvarn::model
