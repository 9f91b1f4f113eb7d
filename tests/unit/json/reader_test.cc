// The strict JSON reader: syntax errors with their positions, the nesting
// budget, numbers, strings, UUIDs, enumerations and the generic record
// mapping, on all three routes.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "json/ipc.h"
#include "json/json.h"
#include "model/expansion.h"

namespace qelvarn::json {

// A record exercising every presence rule of the field tables.
struct Probe {
  // Required: both the object form and the array form must supply it.
  std::uint8_t small = 0;
  // Optional without a default: it may be null or missing in the object form, but the array form
  // must still reach its position.
  std::optional<std::uint32_t> maybe;
  // Defaulted: a missing key gives an empty vector, but an explicit null is refused.
  std::vector<std::uint32_t> list;
  std::string name;
  // Optional with a default: it may also be left off the end of the array form.
  std::optional<std::string> tail;
  // The defaulted equality lets each test compare a whole decoded record with one expected value.
  bool operator==(const Probe&) const = default;
};

// The field tuple sets three things: the position of each element in the array form, the order in
// which the writer emits members, and the presence rule for each key.
template <>
struct Record<Probe> {
  using T = Probe;
  // This name appears in type and length errors, as in "expected struct Probe".
  static constexpr std::string_view expecting = "struct Probe";
  static constexpr auto fields =
      std::make_tuple(required("small", &T::small), optional("maybe", &T::maybe), defaulted("list", &T::list),
                      required("name", &T::name), optional_default("tail", &T::tail));
};

namespace {

// Reads straight from JSON text. An accepted input gives "<ok>"; otherwise the error display
// carries " at line L column C".
template <class T>
std::string text_error(std::string_view text) {
  auto r = from_text<T>(text);
  if (r) return "<ok>";
  return r.error().display();
}

template <class T>
std::string value_error(std::string_view text) {
  auto v = parse_value(text);
  // Parse failures are wrapped in "<parse: ...>" so they can never equal an expected conversion
  // error.
  if (!v) return "<parse: " + v.error().display() + ">";
  auto r = from_value<T>(*v);
  if (r) return "<ok>";
  EXPECT_EQ(r.error().line, 0u);
  return r.error().display();
}

// The IPC route: a free-form parse into `nlohmann::json`, then `read_ipc`. Its errors also carry
// no position.
template <class T>
std::string ipc_error(std::string_view text) {
  auto j = parse_free(text);
  if (!j) return "<parse: " + j.error().display() + ">";
  auto r = read_ipc<T>(*j);
  if (r) return "<ok>";
  EXPECT_EQ(r.error().line, 0u);
  return r.error().display();
}

// The column is the 1-based position of the last character read. In "[1,2,]" the trailing comma is
// reported at the `]` in column 6, and in "[{\"a\":1}] x" at the `x` in column 11. Empty input
// reports column 0, and a line break restarts the count.
TEST(JsonSyntax, ErrorsCarryTheirTextAndPosition) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"[{\"a\":1}] x", "trailing characters at line 1 column 11"},
      {"[1,2,]", "trailing comma at line 1 column 6"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[nul]", "expected ident at line 1 column 5"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"01", "invalid number at line 1 column 2"},
      {"-x", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"1e999", "number out of range at line 1 column 5"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u12\"", "unexpected end of hex escape at line 1 column 6"},
      {"\"\\ud800\"", "lone leading surrogate in hex escape at line 1 column 8"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\udc00\"", "invalid unicode code point at line 1 column 7"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
      {"?", "expected value at line 1 column 1"},
      {"{\n  \"a\": 1,\n}", "trailing comma at line 3 column 1"},
      {"[1]\n\n  ]", "trailing characters at line 3 column 3"},
  };
  // Every syntax case is read with `nlohmann::json` as the target, so no type rule can interfere.
  for (const auto& c : cases) EXPECT_EQ(text_error<nlohmann::json>(c.text), c.error) << c.text;
}

// 127 open containers are allowed; the 128th `[` fails at column 128.
TEST(JsonSyntax, NestingBudgetAllows127OpenContainers) {
  auto nested = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
  EXPECT_EQ(text_error<nlohmann::json>(nested(127)), "<ok>");
  EXPECT_EQ(text_error<nlohmann::json>(nested(128)), "recursion limit exceeded at line 1 column 128");
  // The same limit applies when the target is `Value`.
  EXPECT_EQ(text_error<Value>(nested(128)), "recursion limit exceeded at line 1 column 128");
  // A list of lists of numbers read into a typed value spends the budget too.
  using Nested = std::vector<std::vector<std::vector<int>>>;
  // Typed nested vectors go through the same budget check.
  EXPECT_EQ(text_error<Nested>("[[[1]]]"), "<ok>");
  // A skipped value spends nothing, however deep.
  std::string deep = "{\"small\":1,\"name\":\"n\",\"extra\":" + nested(500) + "}";
  // The unknown key "extra" is skipped even though it nests 500 levels deep, because skipping does
  // not count depth.
  EXPECT_EQ(text_error<Probe>(deep), "<ok>");
  // ...but its syntax is still checked.
  std::string broken = "{\"small\":1,\"name\":\"n\",\"extra\":[[1,]]}";
  // Column 35 is the `]` that follows "1,": {"small":1,"name":"n","extra": takes 30 characters,
  // then `[[1,` fills columns 31 to 34.
  EXPECT_EQ(text_error<Probe>(broken), "trailing comma at line 1 column 35");
}

// Unlike the text route, the IPC route also refuses depth inside a key it does not use. A
// 20000-level "extra" fails with a bare "recursion limit exceeded" and no position.
TEST(JsonIpc, DeeplyNestedArgumentsAreRefusedNotRecursedInto) {
  // Builds the nesting iteratively: each pass moves the previous value into a new one-element
  // array, so `levels` arrays wrap the number 1.
  auto nest = [](int levels) {
    nlohmann::json j = 1;
    for (int i = 0; i < levels; ++i) {
      nlohmann::json a = nlohmann::json::array();
      a.push_back(std::move(j));
      j = std::move(a);
    }
    return j;
  };
  EXPECT_TRUE(read_ipc<nlohmann::json>(nest(127)));
  auto r = read_ipc<nlohmann::json>(nest(128));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "recursion limit exceeded");
  nlohmann::json args = {{"small", 1}, {"name", "n"}, {"extra", nest(20000)}};
  auto p = read_ipc<Probe>(args);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().display(), "recursion limit exceeded");
}

// The free-form reader sorts object keys and keeps only the last value of a repeated key. Integers
// beyond u64 and any text with an exponent or sign-only zero become floats: "-0" comes out as
// -0.0, 1E2 as 100.0 and 1e-400 underflows to 0.0.
TEST(JsonFreeForm, ObjectsComeOutSortedWithTheLastRepeatedKey) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"{\"zeta\":1,\"alpha\":2}", "{\"alpha\":2,\"zeta\":1}"},
      {"{\"a\":1,\"a\":2}", "{\"a\":2}"},
      {" [ 1 , -2 , 1.5 , 1e20 , 0.5e-7, true, null, \"x\" ] ", "[1,-2,1.5,1e+20,5e-8,true,null,\"x\"]"},
      {"{\"b\":{\"d\":[],\"c\":{}},\"a\":\"\\u00e9\\t\"}", "{\"a\":\"\xc3\xa9\\t\",\"b\":{\"c\":{},\"d\":[]}}"},
      {"18446744073709551616", "1.8446744073709552e+19"},
      {"-0", "-0.0"},
      {"[1E2,1e-400]", "[100.0,0.0]"},
  };
  for (const auto& c : cases) {
    auto v = parse_free(c.in);
    ASSERT_TRUE(v) << c.in << ": " << v.error().display();
    EXPECT_EQ(to_compact(*v), c.out);
  }
}

// The float writer appends ".0" to whole values. Positional form is used up to 1e12 and down to
// 0.000001; beyond that range it switches to exponent form, and every non-finite value is written
// as null.
TEST(JsonWriter, FloatForm) {
  struct Case {
    float value;
    std::string text;
  };
  const Case cases[] = {
      {1.0f, "1.0"},         {0.1f, "0.1"},        {1e13f, "1e+13"},     {1e12f, "1000000000000.0"},
      {0.000001f, "0.000001"}, {1e-7f, "1e-7"},    {1.5e20f, "1.5e+20"}, {2.5e-9f, "2.5e-9"},
      {0.0f, "0.0"},         {-0.0f, "-0.0"},      {1500.0f, "1500.0"},  {-2.5f, "-2.5"},
      {0.5f, "0.5"},         {123.456f, "123.456"}, {INFINITY, "null"},   {-INFINITY, "null"},
      {NAN, "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_compact(c.value), c.text) << c.value;
}

TEST(JsonWriter, StringEscapes) {
  EXPECT_EQ(to_compact(std::string("\t\"\xc3\xa9/\x01\\\b\f\n\r\x1f")), "\"\\t\\\"\xc3\xa9/\\u0001\\\\\\b\\f\\n\\r\\u001f\"");
}

// The pretty form uses two-space indents and ": " separators, writes each empty container as "{}"
// or "[]" on one line, and emits keys in sorted order.
TEST(JsonWriter, PrettyForm) {
  auto v = parse_free("{\"orchestrator_url\":\"https://x\",\"config_version\":1,\"e\":{},\"l\":[1,{\"k\":null}]}");
  ASSERT_TRUE(v);
  EXPECT_EQ(to_pretty(*v),
            "{\n  \"config_version\": 1,\n  \"e\": {},\n  \"l\": [\n    1,\n    {\n      \"k\": null\n    }\n  ],\n"
            "  \"orchestrator_url\": \"https://x\"\n}");
}

// Each case runs on all three routes. The text route must start with the expected message and add
// a position, while the two tree routes must match it exactly.
TEST(JsonScalars, IntegersFloatsStringsOnEveryRoute) {
  struct Case {
    std::string text;
    std::string error;  // without position; "<ok>" when accepted
  };
  auto check = [](auto tag, const std::vector<Case>& cases) {
    using T = decltype(tag);
    for (const auto& c : cases) {
      std::string text = text_error<T>(c.text);
      if (c.error == "<ok>") {
        EXPECT_EQ(text, "<ok>") << c.text;
      } else {
        EXPECT_EQ(text.substr(0, c.error.size()), c.error) << c.text;
        EXPECT_NE(text.find(" at line 1 column "), std::string::npos) << text;
      }
      EXPECT_EQ(value_error<T>(c.text), c.error) << c.text;
      EXPECT_EQ(ipc_error<T>(c.text), c.error) << c.text;
    }
  };
  // "1.0" and "-0" are read as floating point, so they are refused as the wrong type rather than
  // as out of range.
  check(std::uint8_t{}, {
                            {"255", "<ok>"},
                            {"256", "invalid value: integer `256`, expected u8"},
                            {"-1", "invalid value: integer `-1`, expected u8"},
                            {"1.0", "invalid type: floating point `1.0`, expected u8"},
                            {"-0", "invalid type: floating point `-0.0`, expected u8"},
                            {"\"5\"", "invalid type: string \"5\", expected u8"},
                            {"null", "invalid type: null, expected u8"},
                            {"true", "invalid type: boolean `true`, expected u8"},
                            {"[]", "invalid type: sequence, expected u8"},
                            {"{}", "invalid type: map, expected u8"},
                        });
  check(std::uint16_t{}, {{"65535", "<ok>"}, {"65536", "invalid value: integer `65536`, expected u16"}});
  check(std::uint32_t{}, {{"4294967295", "<ok>"}, {"4294967296", "invalid value: integer `4294967296`, expected u32"}});
  // 2^64 does not fit in u64, so it is read as a float and reported as a type error.
  check(std::uint64_t{}, {{"18446744073709551615", "<ok>"},
                          {"18446744073709551616", "invalid type: floating point `1.8446744073709552e+19`, expected u64"}});
  check(std::int32_t{}, {{"-2147483648", "<ok>"}, {"2147483648", "invalid value: integer `2147483648`, expected i32"},
                         {"-2147483649", "invalid value: integer `-2147483649`, expected i32"}});
  // 1e2 is refused as floating point even though its value is whole, because the exponent makes it
  // a float.
  check(std::int64_t{}, {{"-9223372036854775808", "<ok>"},
                         {"9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64"},
                         {"1e2", "invalid type: floating point `100.0`, expected i64"},
                         {"1e20", "invalid type: floating point `1e+20`, expected i64"}});
  // 1e39 exceeds the f32 range yet is accepted; the next test shows that it becomes infinity.
  check(float{}, {{"1", "<ok>"}, {"1e39", "<ok>"}, {"-1.5e-3", "<ok>"}, {"\"1.5\"", "invalid type: string \"1.5\", expected f32"},
                  {"null", "invalid type: null, expected f32"}});
  check(bool{}, {{"false", "<ok>"}, {"0", "invalid type: integer `0`, expected a boolean"}});
  check(std::string{}, {{"\"\"", "<ok>"}, {"5", "invalid type: integer `5`, expected a string"},
                        {"\"a\"", "<ok>"}});
  // A null list is refused, and a bad element is reported with the element's own type (u32).
  check(std::vector<std::uint32_t>{}, {{"[]", "<ok>"}, {"null", "invalid type: null, expected a sequence"},
                                       {"[1,null]", "invalid type: null, expected u32"},
                                       {"{\"a\":1}", "invalid type: map, expected a sequence"}});
  // An optional target accepts null, but a present value is still range-checked.
  check(std::optional<std::uint32_t>{}, {{"null", "<ok>"}, {"7", "<ok>"}, {"-7", "invalid value: integer `-7`, expected u32"}});
}

// Narrowing to float turns 1e39 into +infinity and -1e39 into a negative value. Infinity is
// written back as null, so such values do not survive a round trip. 3.4028235e38 is the largest
// finite f32 and converts exactly.
TEST(JsonScalars, FloatValuesNarrowToFloat32) {
  EXPECT_EQ(*from_text<float>("1"), 1.0f);
  EXPECT_EQ(*from_text<float>("0.1"), 0.1f);
  EXPECT_TRUE(std::isinf(*from_text<float>("1e39")));
  EXPECT_LT(*from_text<float>("-1e39"), 0.0f);
  EXPECT_EQ(to_compact(*from_text<float>("1e39")), "null");
  EXPECT_EQ(*from_text<float>("3.4028235e38"), 3.4028235e38f);
}

TEST(JsonScalars, StringsDecodeEscapes) {
  EXPECT_EQ(*from_text<std::string>("\"a\\\"\\\\\\/\\b\\f\\n\\r\\t\\u00e9\\ud83d\\ude00\""),
            "a\"\\/\b\f\n\r\t\xc3\xa9\xf0\x9f\x98\x80");
  EXPECT_EQ(*from_text<std::string>("\"\xe2\x82\xac plain\""), "\xe2\x82\xac plain");
}

// Five spellings are accepted: uppercase, 32-hex simple, braced, urn:uuid: and hyphenated.
// `to_string` and the writer always give lowercase hyphenated form.
TEST(JsonUuid, FormsAndParserTexts) {
  const std::string canonical = "3f2c8a4e-0b1d-4c5e-9f7a-2d6e8b1c0a93";
  for (std::string form : {std::string("3F2C8A4E-0B1D-4C5E-9F7A-2D6E8B1C0A93"), std::string("3f2c8a4e0b1d4c5e9f7a2d6e8b1c0a93"),
                           "{" + canonical + "}", "urn:uuid:" + canonical, canonical}) {
    auto u = parse_uuid(form);
    ASSERT_TRUE(u) << form << ": " << u.error().display();
    EXPECT_EQ(u->to_string(), canonical);
    EXPECT_EQ(to_compact(*from_text<Uuid>("\"" + form + "\"")), "\"" + canonical + "\"");
  }
  struct Case {
    std::string text;
    std::string error;
  };
  // Character positions count from 1 and include a leading brace: `g` is the last of 36 characters
  // after `{`, so it is at 37. Text without hyphens gets the simple-format length check, and the
  // urn: prefix requires the hyphenated form, so a simple body after it counts as one group.
  const Case cases[] = {
      {"3f2c8a4e-0b1d-4c5e-9f7a", "invalid group count: expected 5, found 4"},
      {"xyz", "invalid character: found `x` at 1"},
      {"3f2c8a4e0b1d", "invalid length: expected length 32 for simple format, found 12"},
      {"", "invalid length: expected length 32 for simple format, found 0"},
      {"3f2c8a4e-0b1d-4c5e-9f7a-2d6e8b1c0a9", "invalid group length in group 4: expected 12, found 11"},
      {"3f2c8a4-e0b1d-4c5e-9f7a-2d6e8b1c0a93", "invalid group length in group 0: expected 8, found 7"},
      {"{3f2c8a4e-0b1d-4c5e-9f7a-2d6e8b1c0a9g}", "invalid character: found `g` at 37"},
      {"urn:uuid:3f2c8a4e0b1d4c5e9f7a2d6e8b1c0a93", "invalid group count: expected 5, found 1"},
      {"3f2c8a4e-0b1d-4c5e-9f7a-2d6e8b1c0a9\xc3\xa9", "invalid character: found `\xc3\xa9` at 36"},
      {"\xff", "non-UTF8 input"},
  };
  for (const auto& c : cases) {
    auto u = parse_uuid(c.text);
    ASSERT_FALSE(u) << c.text;
    EXPECT_EQ(u.error().display(), c.error) << c.text;
  }
  // The text route prefixes "UUID parsing failed: " and places the position after the closing
  // quote. The IPC route reports a non-string value as a type error.
  EXPECT_EQ(text_error<Uuid>("\"xyz\""), "UUID parsing failed: invalid character: found `x` at 1 at line 1 column 5");
  EXPECT_EQ(ipc_error<Uuid>("5"), "invalid type: integer `5`, expected a formatted UUID string");
}

// A variant is read either from its string or from a one-key map whose value is null. The writer
// always emits the string form.
TEST(JsonEnum, RouteDifferences) {
  using model::Expansion;
  EXPECT_EQ(*from_text<Expansion>("\"tbc\""), Expansion::Tbc);
  EXPECT_EQ(*from_text<Expansion>(" {\"wotlk\" : null } "), Expansion::Wotlk);
  EXPECT_EQ(*read_ipc<Expansion>(nlohmann::json::parse("{\"vanilla\":null}")), Expansion::Vanilla);
  EXPECT_EQ(to_compact(Expansion::Wotlk), "\"wotlk\"");
  struct Case {
    std::string text;
    std::string text_error;  // JSON text route, with position
    std::string tree_error;  // parsed value and IPC argument
  };
  // The error lists the variants in the order vanilla, tbc, wotlk. Matching is exact, so "TBC" and
  // " tbc" both fail.
  const std::string unknown = "unknown variant `TBC`, expected one of `vanilla`, `tbc`, `wotlk`";
  const Case cases[] = {
      {"\"TBC\"", unknown + " at line 1 column 5", unknown},
      {"\" tbc\"", "unknown variant ` tbc`, expected one of `vanilla`, `tbc`, `wotlk` at line 1 column 6",
       "unknown variant ` tbc`, expected one of `vanilla`, `tbc`, `wotlk`"},
      {"2", "expected value at line 1 column 1", "invalid type: integer `2`, expected string or map"},
      {"null", "expected value at line 1 column 1", "invalid type: null, expected string or map"},
      {"{}", "expected value at line 1 column 2", "invalid value: map, expected map with a single key"},
      {"{\"tbc\":null,\"wotlk\":null}", "expected value at line 1 column 11",
       "invalid value: map, expected map with a single key"},
      {"{\"tbc\":1}", "invalid type: integer `1`, expected unit at line 1 column 8",
       "invalid type: integer `1`, expected unit"},
      {"{\"cataclysm\":null}", "unknown variant `cataclysm`, expected one of `vanilla`, `tbc`, `wotlk` at line 1 column 12",
       "unknown variant `cataclysm`, expected one of `vanilla`, `tbc`, `wotlk`"},
  };
  // On the text route an integer, null or malformed map gives a syntax-style "expected value"
  // error. The tree routes give type or value errors for the same inputs.
  for (const auto& c : cases) {
    EXPECT_EQ(text_error<Expansion>(c.text), c.text_error) << c.text;
    EXPECT_EQ(value_error<Expansion>(c.text), c.tree_error) << c.text;
    EXPECT_EQ(ipc_error<Expansion>(c.text), c.tree_error) << c.text;
  }
}

// Missing optional fields read as nullopt and a missing list reads as empty; the unknown key "x"
// is ignored. The writer always emits all five members in table order, nulls included, and its
// output reads back equal.
TEST(JsonRecord, ObjectFormPresenceRules) {
  Probe p = *from_text<Probe>("{\"name\":\"n\",\"small\":3}");
  EXPECT_EQ(p, (Probe{3, std::nullopt, {}, "n", std::nullopt}));
  EXPECT_EQ(to_compact(p), "{\"small\":3,\"maybe\":null,\"list\":[],\"name\":\"n\",\"tail\":null}");
  EXPECT_EQ(*from_text<Probe>("{\"name\":\"n\",\"small\":3,\"maybe\":null,\"tail\":null}"), p);
  Probe full = *from_text<Probe>("{\"tail\":\"t\",\"list\":[1,2],\"maybe\":9,\"name\":\"n\",\"small\":3,\"x\":{\"y\":[1]}}");
  EXPECT_EQ(full, (Probe{3, 9u, {1, 2}, "n", "t"}));
  EXPECT_EQ(to_compact(full), "{\"small\":3,\"maybe\":9,\"list\":[1,2],\"name\":\"n\",\"tail\":\"t\"}");

  struct Case {
    std::string text;
    std::string text_error;
    std::string tree_error;
  };
  // Key matching is case-sensitive: "Small" leaves `small` missing.
  const Case cases[] = {
      {"{}", "missing field `small` at line 1 column 2", "missing field `small`"},
      {"{\"small\":1}", "missing field `name` at line 1 column 11", "missing field `name`"},
      {"{\"small\":1,\"name\":\"n\",\"list\":null}", "invalid type: null, expected a sequence at line 1 column 33",
       "invalid type: null, expected a sequence"},
      {"{\"Small\":1,\"name\":\"n\"}", "missing field `small` at line 1 column 22", "missing field `small`"},
      // Values are checked before missing fields, in document order.
      {"{\"small\":300}", "invalid value: integer `300`, expected u8 at line 1 column 12",
       "invalid value: integer `300`, expected u8"},
      {"5", "invalid type: integer `5`, expected struct Probe at line 1 column 1",
       "invalid type: integer `5`, expected struct Probe"},
      {"\"x\"", "invalid type: string \"x\", expected struct Probe at line 1 column 3",
       "invalid type: string \"x\", expected struct Probe"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_error<Probe>(c.text), c.text_error) << c.text;
    EXPECT_EQ(value_error<Probe>(c.text), c.tree_error) << c.text;
    EXPECT_EQ(ipc_error<Probe>(c.text), c.tree_error) << c.text;
  }
}

// The IPC route reads the last value because the free-form parse has already collapsed the
// repeated key, as shown in the sorted-object test.
TEST(JsonRecord, RepeatedKeysAndMemberOrderDependOnTheRoute) {
  // Text and parsed value: a repeated known key fails, even after null.
  const std::string twice = "{\"small\":1,\"maybe\":null,\"name\":\"n\",\"maybe\":2}";
  EXPECT_EQ(text_error<Probe>(twice), "duplicate field `maybe` at line 1 column 42");
  EXPECT_EQ(value_error<Probe>(twice), "duplicate field `maybe`");
  // IPC argument: the last value is the one read.
  EXPECT_EQ(read_ipc<Probe>(*parse_free(twice))->maybe, 2u);
  // IPC argument: members are read in ascending key order, so `list` fails
  // before `small` although it comes later in the text.
  const std::string two_faults = "{\"small\":-1,\"name\":\"n\",\"list\":\"x\"}";
  // The value route reads members in document order, so the -1 for `small` is reported first.
  EXPECT_EQ(value_error<Probe>(two_faults), "invalid value: integer `-1`, expected u8");
  EXPECT_EQ(ipc_error<Probe>(two_faults), "invalid type: string \"x\", expected a sequence");
}

// In the array form, element positions follow the field table order: small, maybe, list, name,
// tail.
TEST(JsonRecord, ArrayForm) {
  EXPECT_EQ(*from_text<Probe>("[1,null,[2],\"n\",\"t\"]"), (Probe{1, std::nullopt, {2}, "n", "t"}));
  // A trailing optional field with a default may be left out.
  EXPECT_EQ(*from_text<Probe>("[1,5,[],\"n\"]"), (Probe{1, 5u, {}, "n", std::nullopt}));
  struct Case {
    std::string text;
    std::string text_error;
    std::string value_error;
    std::string ipc_error;
  };
  // Over-length input differs by route. The text route stops at the sixth element, the `7` in
  // column 21, as trailing characters; the value and IPC routes report the count with their own
  // wording.
  const Case cases[] = {
      // An optional field without a default must be present in the array form.
      {"[1]", "invalid length 1, expected struct Probe with 5 elements at line 1 column 3",
       "invalid length 1, expected struct Probe with 5 elements", "invalid length 1, expected struct Probe with 5 elements"},
      // The defaulted list may be missing, the required name after it not:
      // the count is the name's position.
      {"[1,null]", "invalid length 3, expected struct Probe with 5 elements at line 1 column 8",
       "invalid length 3, expected struct Probe with 5 elements", "invalid length 3, expected struct Probe with 5 elements"},
      {"[1,null,[],\"n\",null,7]", "trailing characters at line 1 column 21", "invalid length 6, expected 5 elements in sequence",
       "invalid length 6, expected fewer elements in array"},
      {"[1,null,[],\"n\",null,]", "trailing comma at line 1 column 21", "<parse>", "<parse>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_error<Probe>(c.text), c.text_error) << c.text;
    // An input that fails to parse has no tree, so its value and IPC checks are skipped.
    if (c.value_error == "<parse>") continue;
    EXPECT_EQ(value_error<Probe>(c.text), c.value_error) << c.text;
    EXPECT_EQ(ipc_error<Probe>(c.text), c.ipc_error) << c.text;
  }
}

// A fixed array needs exactly three elements. Its nulls round-trip, and each element is
// range-checked against u16.
TEST(JsonRecord, FixedArrays) {
  using Slots = std::array<std::optional<std::uint16_t>, 3>;
  EXPECT_EQ(to_compact(*from_text<Slots>("[43,null,null]")), "[43,null,null]");
  struct Case {
    std::string text;
    std::string text_error;
    std::string value_error;
    std::string ipc_error;
  };
  const Case cases[] = {
      {"[1,2]", "invalid length 2, expected an array of length 3 at line 1 column 5",
       "invalid length 2, expected an array of length 3", "invalid length 2, expected an array of length 3"},
      {"[1,2,3,4]", "trailing characters at line 1 column 8", "invalid length 4, expected 3 elements in sequence",
       "invalid length 4, expected fewer elements in array"},
      {"[1,2,70000,4]", "invalid value: integer `70000`, expected u16 at line 1 column 10",
       "invalid value: integer `70000`, expected u16", "invalid value: integer `70000`, expected u16"},
      {"{}", "invalid type: map, expected an array of length 3 at line 1 column 0",
       "invalid type: map, expected an array of length 3", "invalid type: map, expected an array of length 3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_error<Slots>(c.text), c.text_error) << c.text;
    EXPECT_EQ(value_error<Slots>(c.text), c.value_error) << c.text;
    EXPECT_EQ(ipc_error<Slots>(c.text), c.ipc_error) << c.text;
  }
}

}  // namespace
}  // namespace qelvarn::json
