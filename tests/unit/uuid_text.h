#pragma once
// Ids written out in tests.
#include <string_view>

#include "json/uuid.h"

namespace qelvarn::testing {

// The id written as `text`, which the test knows to be well formed.
inline json::Uuid uuid(std::string_view text) { return json::parse_uuid(text).value(); }

}  // namespace qelvarn::testing
