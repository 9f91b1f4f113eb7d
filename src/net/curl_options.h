#pragma once
// Typed libcurl options: the only way the program sets them.
//
// curl.h checks the argument of curl_easy_setopt against its option only in
// C; in C++ the call is plainly variadic, so an `int` or a `bool` handed to an
// option that reads a `long` (or a `long` handed to one that reads a pointer)
// compiles and is read as the wrong type. Here the option is a template
// argument, and each kind of option libcurl knows has its own overload that
// takes exactly the type libcurl reads:
//
//   long options             long (not int, bool, size_t, ...)
//   curl_off_t options       curl_off_t
//   pointer options          a pointer to an object, or nullptr (strings,
//                            user data, lists, the share handle)
//   callback options         the option's own callback type (CurlCallback)
//   blob options             struct curl_blob*
//
// Any other argument type matches no overload and the build fails. Share
// options (curl_share_setopt) follow the same rule.
#include <curl/curl.h>

#include <concepts>
#include <cstddef>
#include <type_traits>

namespace qelvarn::net {

// The argument type libcurl reads for an option, from the range its number
// lies in (curl.h numbers them by type).
enum class CurlOptionType { Long, ObjectPointer, FunctionPointer, OffT, Blob };

constexpr CurlOptionType curl_option_type(CURLoption option) {
  const long n = option;
  if (n < CURLOPTTYPE_OBJECTPOINT) return CurlOptionType::Long;
  if (n < CURLOPTTYPE_FUNCTIONPOINT) return CurlOptionType::ObjectPointer;
  if (n < CURLOPTTYPE_OFF_T) return CurlOptionType::FunctionPointer;
  if (n < CURLOPTTYPE_BLOB) return CurlOptionType::OffT;
  return CurlOptionType::Blob;
}

// The callback type of each callback option the program sets; an option
// without an entry here cannot be set until it has one.
template <CURLoption O>
struct CurlCallback;
template <>
struct CurlCallback<CURLOPT_WRITEFUNCTION> {
  using type = curl_write_callback;
};
template <>
struct CurlCallback<CURLOPT_HEADERFUNCTION> {
  using type = curl_write_callback;
};

template <class T>
concept CurlObjectPointer =
    std::same_as<T, std::nullptr_t> || (std::is_pointer_v<T> && (std::is_object_v<std::remove_pointer_t<T>> || std::is_void_v<std::remove_pointer_t<T>>));

template <CURLoption O>
  requires(curl_option_type(O) == CurlOptionType::Long)
CURLcode set_option(CURL* handle, std::same_as<long> auto value) {
  return curl_easy_setopt(handle, O, value);
}

template <CURLoption O>
  requires(curl_option_type(O) == CurlOptionType::OffT)
CURLcode set_option(CURL* handle, std::same_as<curl_off_t> auto value) {
  return curl_easy_setopt(handle, O, value);
}

template <CURLoption O>
  requires(curl_option_type(O) == CurlOptionType::ObjectPointer)
CURLcode set_option(CURL* handle, CurlObjectPointer auto value) {
  return curl_easy_setopt(handle, O, const_cast<void*>(static_cast<const void*>(value)));
}

template <CURLoption O>
  requires(curl_option_type(O) == CurlOptionType::FunctionPointer)
CURLcode set_option(CURL* handle, std::same_as<typename CurlCallback<O>::type> auto value) {
  return curl_easy_setopt(handle, O, value);
}

template <CURLoption O>
  requires(curl_option_type(O) == CurlOptionType::Blob)
CURLcode set_option(CURL* handle, std::same_as<curl_blob*> auto value) {
  return curl_easy_setopt(handle, O, value);
}

// Share options.
template <CURLSHoption O>
  requires(O == CURLSHOPT_SHARE || O == CURLSHOPT_UNSHARE)
CURLSHcode set_share_option(CURLSH* share, std::same_as<curl_lock_data> auto data) {
  return curl_share_setopt(share, O, data);
}

template <CURLSHoption O>
  requires(O == CURLSHOPT_LOCKFUNC)
CURLSHcode set_share_option(CURLSH* share, std::same_as<curl_lock_function> auto fn) {
  return curl_share_setopt(share, O, fn);
}

template <CURLSHoption O>
  requires(O == CURLSHOPT_UNLOCKFUNC)
CURLSHcode set_share_option(CURLSH* share, std::same_as<curl_unlock_function> auto fn) {
  return curl_share_setopt(share, O, fn);
}

template <CURLSHoption O>
  requires(O == CURLSHOPT_USERDATA)
CURLSHcode set_share_option(CURLSH* share, CurlObjectPointer auto data) {
  return curl_share_setopt(share, O, const_cast<void*>(static_cast<const void*>(data)));
}

}  // namespace qelvarn::net
