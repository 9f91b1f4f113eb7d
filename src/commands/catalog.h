#pragma once
// The catalog commands of the preset editor: get_items,
// get_items_by_entries, fetch_talents, fetch_glyphs, get_enchants, get_gems
// and get_consumables. Each reads its arguments (all of them, before
// anything else), sends one authorised GET through ApiClient and answers
// with the decoded reply written compactly; get_items_by_entries with an
// empty list answers [] without a request. Nothing is cached.
//
// Talents and glyphs pass on any JSON value, objects with their keys in
// ascending byte order.
#include "ipc/call.h"

namespace qelvarn {

// Adds the seven catalog commands.
void register_catalog_commands(CommandTable& table);

}  // namespace qelvarn
