/*
 * Fills and lists the command table, and turns an exception that ended a command into its
 * rejection reply.
 */
#include "ipc/call.h"

#include <stdexcept>

#include "base/error.h"

namespace qelvarn {

void CommandTable::add(std::string name, Entry entry) {
  auto [it, inserted] = entries_.try_emplace(name, std::move(entry));
  // try_emplace leaves the table untouched on a duplicate, so the first registration stays and the
  // throw names the second.
  if (!inserted) throw std::logic_error("command `" + name + "` registered twice");
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const auto& [name, entry] : entries_) out.push_back(name);
  return out;
}

Reply reply_for_exception(std::string_view name, std::exception_ptr error) {
  std::string what = "unknown exception";
  try {
    // A null pointer skips the rethrow, so the text stays "unknown exception", the same as for a
    // non-std::exception.
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
  }
  std::string text = "command " + std::string(name) + " failed: " + what;
  std::string debug = "Panic(" + debug_quote(text) + ")";
  return Err(error_to_ipc_string(OtherError{std::move(text), std::move(debug)}));
}

}  // namespace qelvarn
