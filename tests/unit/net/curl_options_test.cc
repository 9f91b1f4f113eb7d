// The typed option setter turns a wrong argument type into a build failure:
// each check below says which calls compile.
#include "net/curl_options.h"

#include <cstddef>
#include <string>

#include <gtest/gtest.h>


namespace qelvarn::net {
namespace {

// True exactly when set_option<O>(handle, value) compiles for a value of type T. Each
// static_assert below therefore checks overload resolution at build time, and nothing runs.
template <CURLoption O, class T>
concept Settable = requires(CURL* handle, T value) { set_option<O>(handle, value); };
template <CURLSHoption O, class T>
concept ShareSettable = requires(CURLSH* share, T value) { set_share_option<O>(share, value); };

// write_cb has the write callback signature, and wrong_cb differs from it only by returning int.
// lock_cb has the shape of a share lock callback.
std::size_t write_cb(char*, std::size_t, std::size_t, void*) { return 0; }
int wrong_cb(char*, std::size_t, std::size_t, void*) { return 0; }
void lock_cb(CURL*, curl_lock_data, curl_lock_access, void*) {}

// long options take a long and nothing else.
static_assert(Settable<CURLOPT_NOSIGNAL, long>);
// int and bool convert to long implicitly, yet they are refused, because the argument must be long
// itself.
static_assert(!Settable<CURLOPT_NOSIGNAL, int>);
static_assert(!Settable<CURLOPT_NOSIGNAL, bool>);
static_assert(!Settable<CURLOPT_TIMEOUT_MS, unsigned long>);
static_assert(!Settable<CURLOPT_TIMEOUT_MS, std::size_t>);
static_assert(!Settable<CURLOPT_TIMEOUT_MS, const char*>);
// curl_off_t options take a curl_off_t.
static_assert(Settable<CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t>);
static_assert(!Settable<CURLOPT_POSTFIELDSIZE_LARGE, int>);
static_assert(!Settable<CURLOPT_POSTFIELDSIZE_LARGE, std::size_t>);
// Pointer options take pointers to objects.
static_assert(Settable<CURLOPT_URL, const char*>);
// A string literal, here a four-char array, is accepted where a character pointer is expected;
// std::string below is not.
static_assert(Settable<CURLOPT_URL, const char (&)[4]>);
static_assert(Settable<CURLOPT_WRITEDATA, int*>);
static_assert(Settable<CURLOPT_HTTPHEADER, curl_slist*>);
static_assert(Settable<CURLOPT_SHARE, CURLSH*>);
// A null pointer constant is accepted for an object-pointer option.
static_assert(Settable<CURLOPT_PRIVATE, std::nullptr_t>);
static_assert(!Settable<CURLOPT_URL, std::string>);
static_assert(!Settable<CURLOPT_URL, long>);
static_assert(!Settable<CURLOPT_URL, int>);
// A function pointer is refused where an object pointer is expected.
static_assert(!Settable<CURLOPT_WRITEDATA, decltype(&write_cb)>);
// Callback options take their own callback type.
static_assert(Settable<CURLOPT_WRITEFUNCTION, decltype(&write_cb)>);
static_assert(Settable<CURLOPT_HEADERFUNCTION, curl_write_callback>);
static_assert(!Settable<CURLOPT_WRITEFUNCTION, decltype(&wrong_cb)>);
static_assert(!Settable<CURLOPT_WRITEFUNCTION, void*>);
static_assert(!Settable<CURLOPT_WRITEFUNCTION, long>);
// Share options.
static_assert(ShareSettable<CURLSHOPT_SHARE, curl_lock_data>);
static_assert(!ShareSettable<CURLSHOPT_SHARE, int>);
static_assert(ShareSettable<CURLSHOPT_LOCKFUNC, decltype(&lock_cb)>);
// The same function type fits the lock option but not the unlock option, so each share callback
// option has its own type.
static_assert(!ShareSettable<CURLSHOPT_UNLOCKFUNC, decltype(&lock_cb)>);
static_assert(ShareSettable<CURLSHOPT_USERDATA, int*>);
static_assert(!ShareSettable<CURLSHOPT_USERDATA, long>);

// curl_option_type classifies an option by its number, which libcurl builds as an offset added to
// a base for each argument type. One option from each base is checked against its CurlOptionType.
TEST(CurlOptions, OptionTypesFollowTheNumberRanges) {
  EXPECT_EQ(curl_option_type(CURLOPT_NOSIGNAL), CurlOptionType::Long);
  EXPECT_EQ(curl_option_type(CURLOPT_URL), CurlOptionType::ObjectPointer);
  EXPECT_EQ(curl_option_type(CURLOPT_WRITEFUNCTION), CurlOptionType::FunctionPointer);
  EXPECT_EQ(curl_option_type(CURLOPT_POSTFIELDSIZE_LARGE), CurlOptionType::OffT);
  EXPECT_EQ(curl_option_type(CURLOPT_SSLCERT_BLOB), CurlOptionType::Blob);
}

}  // namespace
}  // namespace qelvarn::net
