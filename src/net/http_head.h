#pragma once
// Reading an answer's head from the lines libcurl hands over one at a time.
// A transfer can see several heads (an interim 1xx answer, each redirect, the
// final answer); every status line starts a new one. Internal to the HTTP
// stack.
#include <cstdint>
#include <optional>
#include <string_view>

#include "net/http.h"

namespace qelvarn::net::detail {

// One head line without its line ending.
std::string_view head_line(std::string_view raw);

// True when `line` is a status line ("HTTP/1.1 200 OK"): `head` is then reset
// to a new answer with its status and reason phrase (status 0 when the code
// is not readable).
bool read_status_line(std::string_view line, ResponseHead& head);

// Adds a "name: value" line to the head (surrounding blanks of the value
// removed); a line without a colon is ignored.
void read_header_line(std::string_view line, ResponseHead& head);

// The body length the head announces, when its Content-Length is exactly a
// decimal number.
std::optional<std::uint64_t> announced_length(const ResponseHead& head);

// The redirect statuses libcurl follows when told to.
bool is_followed_redirect(int status);

// Whether a request's read_body rule wants the body of an answer with this
// status.
bool wants_body(ReadBody when, int status);

}  // namespace qelvarn::net::detail
