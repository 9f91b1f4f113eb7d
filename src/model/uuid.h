#pragma once
// The identifier type of every record.
#include "json/uuid.h"

namespace qelvarn::model {
using Uuid = json::Uuid;
}  // namespace qelvarn::model
