// The preset commands through the headless program against the orchestrator
// test double: the requests they send, the results they write, their
// failure texts, and the WTF snapshot folder after a delete.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "headless_program.h"
#include "json/uuid.h"

namespace qelvarn {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::Answer;
using testing::SignedInProgram;
using TReply = testing::Reply;

// Every API failure text starts with this prefix, followed either by the operation name and HTTP
// status or by the client's own text. kDecode is the one text expected for any body that fails to
// decode, so the cases below compare whole strings.
const std::string kApi = "orchestrator API error: ";
const std::string kDecode = kApi + "error decoding response body";

#ifdef QELVARN_HEADLESS_BIN
// When QELVARN_HEADLESS_BIN is defined this expands to nothing and the test runs. Otherwise it
// skips the test where it is called, so each test calls it before any setup.
#define REQUIRE_HEADLESS()
#else
#define REQUIRE_HEADLESS() GTEST_SKIP() << "the headless program is not part of this build"
#endif

// A preset request as the editor sends it, with only the required keys.
json minimal_request() {
  // Talents, glyphs and consumables are left out so the save step can check that the program sends
  // them as null, null and [].
  return {{"name", "Arms"}, {"expansion", "wotlk"}, {"class", 1}, {"race", 2}, {"level", 80},
          {"gear", json::array({{{"slot", 15}, {"item_entry", 50730}, {"perm_enchant", 3789},
                                 {"gems", {40111, 40111, 40125}}}})}};
}

// Gear and consumables in their record order.
std::string gear_text(const json& gear) {
  // The text is built by hand rather than dumped, because nlohmann::json dumps object keys in
  // sorted order while the expected text keeps slot, item_entry, perm_enchant, gems.
  std::string s = "[";
  for (const auto& g : gear) {
    // A size above one means something follows the opening bracket, so a comma is due. An empty
    // list yields "[]".
    if (s.size() > 1) s += ",";
    // A missing perm_enchant is written as null and missing gems as [].
    s += "{\"slot\":" + g["slot"].dump() + ",\"item_entry\":" + g["item_entry"].dump() + ",\"perm_enchant\":" +
         g.value("perm_enchant", json()).dump() + ",\"gems\":" + g.value("gems", json::array()).dump() + "}";
  }
  return s + "]";
}
std::string consumables_text(const json& list) {
  std::string s = "[";
  for (const auto& c : list) {
    if (s.size() > 1) s += ",";
    // Keys are written in the order item_entry, then count.
    s += "{\"item_entry\":" + c["item_entry"].dump() + ",\"count\":" + c["count"].dump() + "}";
  }
  return s + "]";
}

// The compact preset text in the order the UI receives it.
std::string preset_text(json p) {
  // Records held without consumables still show them as an empty list, so the key is added to this
  // copy before formatting.
  if (!p.contains("consumables")) p["consumables"] = json::array();
  // p is a non-const copy, so p["talents"] on a missing key inserts null. opt then writes null for
  // both an absent and a null value.
  auto opt = [](const json& v) { return v.is_null() ? std::string("null") : v.dump(); };
  // The key order is id, player_id, the request fields, then created_at and updated_at. Any
  // reordering in the program's output fails the comparisons that use this.
  return "{\"id\":" + p["id"].dump() + ",\"player_id\":" + p["player_id"].dump() + ",\"name\":" + p["name"].dump() +
         ",\"expansion\":" + p["expansion"].dump() + ",\"class\":" + p["class"].dump() + ",\"race\":" +
         p["race"].dump() + ",\"level\":" + p["level"].dump() + ",\"gear\":" + gear_text(p["gear"]) + ",\"talents\":" +
         opt(p["talents"]) + ",\"glyphs\":" + opt(p["glyphs"]) + ",\"consumables\":" + consumables_text(p["consumables"]) +
         ",\"created_at\":" + p["created_at"].dump() + ",\"updated_at\":" + p["updated_at"].dump() + "}";
}

void expect_ok(const Answer& a, const std::string& what) {
  // Reports the program's error text, or "timed out" when no answer came, or "?" when neither is
  // set.
  EXPECT_TRUE(a.ok) << what << ": " << a.err.value_or(a.timed_out ? "timed out" : "?");
}

// One signed-in program runs all four commands in turn. The double's request log is cleared before
// each step, so each step sees only its own requests.
TEST(PresetCommandsTest, CreateListUpdateDeleteSendExactRequestsAndWriteRecordsInOrder) {
  REQUIRE_HEADLESS();
  SignedInProgram p;
  ASSERT_TRUE(p.signed_in);
  // Every preset request must carry the sign-in token as a bearer authorization header.
  const std::string bearer = "Bearer " + p.token;

  // save_preset: the body has every key in record order, absent ones null or [].
  Answer saved = p.app.call("save_preset", {{"req", minimal_request()}});
  expect_ok(saved, "save_preset");
  auto reqs = p.orch.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].target, "/v1/players/me/presets");
  EXPECT_EQ(reqs[0].header("authorization"), bearer);
  EXPECT_EQ(reqs[0].header("content-type"), "application/json");
  EXPECT_EQ(reqs[0].body,
            R"({"name":"Arms","expansion":"wotlk","class":1,"race":2,"level":80,)"
            R"("gear":[{"slot":15,"item_entry":50730,"perm_enchant":3789,"gems":[40111,40111,40125]}],)"
            R"("talents":null,"glyphs":null,"consumables":[]})");
  // The record the double stored for "thrall" is the reference. The command's result must equal
  // its compact text exactly.
  auto stored = p.orch.presets("thrall");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(*saved.ok, preset_text(stored[0]));
  // This is the canonical id form that the later PUT and DELETE targets must carry.
  const std::string id = stored[0]["id"];

  // update_preset: the id in another accepted form goes out canonical.
  std::string upper = id;
  // Uppercasing the id, then wrapping it in braces at the call, gives an accepted non-canonical
  // form. The PUT target must still carry the original lowercase id.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  json full = minimal_request();
  full["name"] = "Fury";
  // The talent string goes into the body as a quoted string, unchanged, so the expected body
  // splices it back in verbatim.
  full["talents"] = std::string(31, '0') + "3250030130231050135201051" + std::string(29, '0');
  // Null entries inside the glyph lists must reach the body as null, in place, not dropped.
  full["glyphs"] = {{"majors", {494, nullptr, 497}}, {"minors", {851, 853, nullptr}}};
  full["consumables"] = {{{"item_entry", 46377}, {"count", 5}}, {{"item_entry", 43015}, {"count", 20}}};
  p.orch.clear_requests();
  Answer updated = p.app.call("update_preset", {{"id", "{" + upper + "}"}, {"req", full}});
  expect_ok(updated, "update_preset");
  reqs = p.orch.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "PUT");
  EXPECT_EQ(reqs[0].target, "/v1/players/me/presets/" + id);
  EXPECT_EQ(reqs[0].header("authorization"), bearer);
  EXPECT_EQ(reqs[0].body,
            R"({"name":"Fury","expansion":"wotlk","class":1,"race":2,"level":80,)"
            R"("gear":[{"slot":15,"item_entry":50730,"perm_enchant":3789,"gems":[40111,40111,40125]}],)"
            R"("talents":")" + full["talents"].get<std::string>() +
                R"(","glyphs":{"majors":[494,null,497],"minors":[851,853,null]},)"
                R"("consumables":[{"item_entry":46377,"count":5},{"item_entry":43015,"count":20}]})");
  stored = p.orch.presets("thrall");
  EXPECT_EQ(*updated.ok, preset_text(stored[0]));

  // get_presets: the query only when an expansion is given, even empty.
  json tbc = minimal_request();
  // A second preset with a different expansion lets the filter cases tell the two records apart.
  // After this, stored holds both in the double's order.
  tbc["expansion"] = "tbc";
  p.orch.add_preset("thrall", tbc);
  stored = p.orch.presets("thrall");
  struct ListCase {
    json args;
    std::string target;
    std::string result;
  };
  // With no key or a null expansion, no query is sent and both records come back. "tbc" returns
  // only the second record. An empty string still sends "expansion=", and no record matches it, so
  // the result is [].
  const std::vector<ListCase> lists = {
      {json::object(), "/v1/players/me/presets", "[" + preset_text(stored[0]) + "," + preset_text(stored[1]) + "]"},
      {{{"expansion", nullptr}}, "/v1/players/me/presets",
       "[" + preset_text(stored[0]) + "," + preset_text(stored[1]) + "]"},
      {{{"expansion", "tbc"}}, "/v1/players/me/presets?expansion=tbc", "[" + preset_text(stored[1]) + "]"},
      {{{"expansion", ""}}, "/v1/players/me/presets?expansion=", "[]"},
  };
  for (const auto& c : lists) {
    p.orch.clear_requests();
    Answer a = p.app.call("get_presets", c.args);
    // The args dump labels each case in failure messages.
    expect_ok(a, c.args.dump());
    EXPECT_EQ(a.ok.value_or(""), c.result) << c.args.dump();
    auto r = p.orch.requests();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].method, "GET");
    EXPECT_EQ(r[0].target, c.target);
    EXPECT_EQ(r[0].header("authorization"), bearer);
  }

  // delete_preset: DELETE without a body, then the preset's snapshot goes
  // and another preset's snapshot stays.
  const fs::path wtf = p.config_dir() / "preset-wtf";
  // A file plus a nested folder means the delete must remove the whole tree under the id, not a
  // single file.
  testing::write_file(wtf / id / "config-cache.wtf", "SET gxResolution \"1920x1080\"\n");
  testing::write_file(wtf / id / "Interface" / "AddOns" / "x.lua", "-- x");
  const std::string other = stored[1]["id"];
  // The other preset's snapshot shows that removal is limited to the folder named by the deleted
  // id.
  testing::write_file(wtf / other / "config-cache.wtf", "keep");
  p.orch.clear_requests();
  Answer deleted = p.app.call("delete_preset", {{"id", id}});
  // A successful delete resolves with the JSON text null rather than with a record.
  EXPECT_EQ(deleted.ok, "null");
  reqs = p.orch.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "DELETE");
  EXPECT_EQ(reqs[0].target, "/v1/players/me/presets/" + id);
  EXPECT_EQ(reqs[0].header("authorization"), bearer);
  // The DELETE carries neither a content-type header nor a body.
  EXPECT_EQ(reqs[0].header_count("content-type"), 0u);
  EXPECT_TRUE(reqs[0].body.empty());
  EXPECT_FALSE(fs::exists(wtf / id));
  EXPECT_EQ(testing::read_file(wtf / other / "config-cache.wtf"), "keep");
  // Only the tbc preset remains on the double.
  EXPECT_EQ(p.orch.presets("thrall").size(), 1u);

  // Without a snapshot folder the delete still resolves with null.
  EXPECT_EQ(p.app.call("delete_preset", {{"id", other}}).ok, "null");
  EXPECT_FALSE(fs::exists(wtf / other));
  // Neither delete may have logged a snapshot-removal warning.
  EXPECT_EQ(p.app.log_text().find("wtf_snapshot delete failed"), std::string::npos);
}

// Each case scripts one reply and checks either the exact result or the exact error. For listing,
// 299 succeeds and 300 fails. For save, 200 and 204 are rejected, while 201 reaches decoding. For
// update, 200 reaches decoding and 299 succeeds.
TEST(PresetCommandsTest, StatusesOutsideTheSuccessTestAndUndecodableBodiesFail) {
  REQUIRE_HEADLESS();
  SignedInProgram p;
  ASSERT_TRUE(p.signed_in);
  // One fixed id serves as both id and player_id of the scripted record.
  const std::string id = "0b7e4a1c-5d2f-4e8a-9c3b-1a2b3c4d5e6f";
  const std::string path = "/v1/players/me/presets";
  const json preset = {{"id", id}, {"player_id", id}, {"name", "n"}, {"expansion", "tbc"}, {"class", 1},
                       {"race", 1}, {"level", 70}, {"gear", json::array()}, {"created_at", 1}, {"updated_at", 2}};
  json dup_key = preset;
  std::string dup_body = preset.dump();
  // Inserting before the closing brace gives the record a second "name" key. The listing case
  // expects a decode error for this text.
  dup_body.insert(dup_body.size() - 1, ",\"name\":\"again\"");
  json wrong_level = preset;
  // One record with level 256 must make the whole list fail to decode, even though the record
  // before it is valid.
  wrong_level["level"] = 256;
  json no_id = preset;
  // A record without an id must likewise fail to decode.
  no_id.erase("id");

  struct Case {
    std::string cmd;
    json args;
    std::string method;
    std::string pattern;
    TReply reply;
    std::optional<std::string> ok;   // the expected result, or
    std::optional<std::string> err;  // the expected rejection
  };
  const json get = json::object();
  const json save = {{"req", minimal_request()}};
  const json update = {{"id", id}, {"req", minimal_request()}};
  const json del = {{"id", id}};
  // Statuses without a reason phrase show "<unknown status code>". Whitespace around the body is
  // accepted. Trailing text, an empty body, null, or an object where a list is due fail to decode.
  const std::vector<Case> cases = {
      {"get_presets", get, "GET", path, TReply::empty(404), {}, kApi + "list_presets 404 Not Found"},
      {"get_presets", get, "GET", path, TReply::json(404, json::array()), {}, kApi + "list_presets 404 Not Found"},
      {"get_presets", get, "GET", path, TReply::json(299, json::array()), "[]", {}},
      {"get_presets", get, "GET", path, TReply::json(300, json::array()), {}, kApi + "list_presets 300 Multiple Choices"},
      {"get_presets", get, "GET", path, TReply::empty(599), {}, kApi + "list_presets 599 <unknown status code>"},
      {"get_presets", get, "GET", path, TReply::empty(401), {}, kApi + "list_presets 401 Unauthorized"},
      {"get_presets", get, "GET", path, TReply::text(200, " \r\n\t[]\n "), "[]", {}},
      {"get_presets", get, "GET", path, TReply::text(200, ""), {}, kDecode},
      {"get_presets", get, "GET", path, TReply::text(200, "null"), {}, kDecode},
      {"get_presets", get, "GET", path, TReply::json(200, json::object()), {}, kDecode},
      {"get_presets", get, "GET", path, TReply::text(200, "[] x"), {}, kDecode},
      {"get_presets", get, "GET", path, TReply::text(200, "[" + dup_body + "]"), {}, kDecode},
      {"get_presets", get, "GET", path, TReply::json(200, json::array({preset, wrong_level})), {}, kDecode},
      {"get_presets", get, "GET", path, TReply::json(200, json::array({no_id})), {}, kDecode},
      {"save_preset", save, "POST", path, TReply::json(200, preset), {}, kApi + "create_preset 200 OK"},
      {"save_preset", save, "POST", path, TReply::json(204, preset), {}, kApi + "create_preset 204 No Content"},
      {"save_preset", save, "POST", path, TReply::empty(400), {}, kApi + "create_preset 400 Bad Request"},
      {"save_preset", save, "POST", path, TReply::json(201, json::array({preset})), {}, kDecode},
      {"update_preset", update, "PUT", path + "/*", TReply::empty(404), {}, kApi + "update_preset 404 Not Found"},
      {"update_preset", update, "PUT", path + "/*", TReply::empty(500), {}, kApi + "update_preset 500 Internal Server Error"},
      {"update_preset", update, "PUT", path + "/*", TReply::empty(200), {}, kDecode},
      {"update_preset", update, "PUT", path + "/*", TReply::json(299, preset), preset_text(preset), {}},
      {"delete_preset", del, "DELETE", path + "/*", TReply::empty(404), {}, kApi + "delete_preset 404 Not Found"},
      {"delete_preset", del, "DELETE", path + "/*", TReply::empty(302), {}, kApi + "delete_preset 302 Found"},
      // The reply to a delete is not read.
      {"delete_preset", del, "DELETE", path + "/*", TReply::text(200, "<html>not json"), "null", {}},
      // Nor is one whose body breaks off: the preset is deleted all the same.
      {"delete_preset", del, "DELETE", path + "/*", TReply::cut(200, "<html>broken off"), "null", {}},
  };
  const fs::path snapshot = p.config_dir() / "preset-wtf" / id;
  testing::write_file(snapshot / "config-wtf", "SET x 1");
  for (const auto& c : cases) {
    // This label names the command, status and body in every failure message.
    const std::string what = c.cmd + " " + std::to_string(c.reply.status) + " " + c.reply.body;
    if (c.cmd == "delete_preset") testing::write_file(snapshot / "config-wtf", "SET x 1");
    p.orch.script(c.method, c.pattern, c.reply);
    Answer a = p.app.call(c.cmd, c.args);
    // A timeout stops the loop, since later cases would run against a program that gave no answer.
    ASSERT_FALSE(a.timed_out) << what;
    EXPECT_EQ(a.ok, c.ok) << what;
    EXPECT_EQ(a.err, c.err) << what;
    // A failed delete leaves the snapshot where it was.
    if (c.cmd == "delete_preset" && c.err) EXPECT_TRUE(fs::exists(snapshot / "config-wtf")) << what;
    // A successful delete removes the whole snapshot folder, not only the file.
    if (c.cmd == "delete_preset" && c.ok) EXPECT_FALSE(fs::exists(snapshot)) << what;
  }
  EXPECT_FALSE(fs::exists(snapshot));  // removed by the last, successful delete
}

// Every case fails inside the program, so the double's request count stays at zero and both
// planted files survive.
TEST(PresetCommandsTest, BadArgumentsAndIdsAreRefusedBeforeAnyRequest) {
  REQUIRE_HEADLESS();
  SignedInProgram p;
  ASSERT_TRUE(p.signed_in);
  // Files a hostile id might aim at stay untouched.
  testing::write_file(p.config_dir() / "preset-wtf" / "keep" / "f", "x");
  testing::write_file(p.home.path() / "outside" / "f", "x");

  // The expected text for an id that fails UUID parsing comes from the same parser's display text,
  // so it is not written out here.
  auto uuid_text = [](const std::string& s) { return qelvarn::json::parse_uuid(s).error().display(); };
  struct Case {
    std::string cmd;
    json args;
    std::string err;
  };
  const json req = minimal_request();
  json bad_req = req;
  bad_req["expansion"] = "cataclysm";
  const std::vector<Case> cases = {
      {"update_preset", {{"id", "abc"}, {"req", req}},
       "invalid length: expected length 32 for simple format, found 3"},
      {"update_preset", {{"id", ""}, {"req", req}}, "invalid length: expected length 32 for simple format, found 0"},
      {"delete_preset", {{"id", "../../outside"}}, uuid_text("../../outside")},
      {"delete_preset", {{"id", "keep"}}, uuid_text("keep")},
      {"delete_preset", {{"id", "0b7e4a1c-5d2f-4e8a-9c3b-1a2b3c4d5e6f/.."}},
       uuid_text("0b7e4a1c-5d2f-4e8a-9c3b-1a2b3c4d5e6f/..")},
      {"delete_preset", {{"id", " 0b7e4a1c-5d2f-4e8a-9c3b-1a2b3c4d5e6f"}},
       uuid_text(" 0b7e4a1c-5d2f-4e8a-9c3b-1a2b3c4d5e6f")},
      // Every argument is read before the id is parsed.
      {"update_preset", {{"id", "abc"}},
       "invalid args `req` for command `update_preset`: command update_preset missing required key req"},
      {"update_preset", {{"req", req}},
       "invalid args `id` for command `update_preset`: command update_preset missing required key id"},
      {"delete_preset", json::object(),
       "invalid args `id` for command `delete_preset`: command delete_preset missing required key id"},
      {"save_preset", json::object(),
       "invalid args `req` for command `save_preset`: command save_preset missing required key req"},
      {"save_preset", {{"req", nullptr}}, "invalid args `req` for command `save_preset`: invalid type: "},
      {"save_preset", {{"req", bad_req}}, "invalid args `req` for command `save_preset`: "},
      {"get_presets", {{"expansion", 5}}, "invalid args `expansion` for command `get_presets`: invalid type: "},
      {"delete_preset", {{"id", 5}}, "invalid args `id` for command `delete_preset`: invalid type: "},
  };
  for (const auto& c : cases) {
    Answer a = p.app.call(c.cmd, c.args);
    ASSERT_TRUE(a.err) << c.cmd << " " << c.args.dump();
    // rfind with position 0 returns 0 only when the error starts with the expected text.
    if (c.err.back() == ' ') EXPECT_EQ(a.err->rfind(c.err, 0), 0u) << *a.err;
    else EXPECT_EQ(*a.err, c.err) << c.args.dump();
    // No argument or id failure may be reported as an API error.
    EXPECT_EQ(a.err->find("orchestrator API error"), std::string::npos) << *a.err;
  }
  EXPECT_EQ(p.orch.request_count(), 0u);
  EXPECT_TRUE(fs::exists(p.config_dir() / "preset-wtf" / "keep" / "f"));
  EXPECT_TRUE(fs::exists(p.home.path() / "outside" / "f"));
}

// Makes a file undeletable for the scope (immutable attribute as root,
// a read-only folder otherwise); false when neither works here.
class Undeletable {
 public:
  // As root, chattr +i makes the file immutable, and ok_ follows whether the command exited with
  // 0. Otherwise the parent folder keeps only read and execute for the owner, which stops a
  // non-root owner from unlinking entries in it.
  explicit Undeletable(fs::path file) : file_(std::move(file)) {
    if (geteuid() == 0) {
      // The path is wrapped in single quotes for the shell, and chattr's error output is
      // discarded.
      immutable_ = run("chattr +i '" + file_.string() + "' 2>/dev/null");
      ok_ = immutable_;
    } else {
      fs::permissions(file_.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
      ok_ = true;
    }
  }
  // Undoes both measures so the test's folders can be removed afterwards. The error_code overload
  // keeps a failing permission change from throwing out of the destructor.
  ~Undeletable() {
    if (immutable_) run("chattr -i '" + file_.string() + "' 2>/dev/null");
    std::error_code ec;
    // perm_options::add restores the owner's read, write and execute bits on top of the current
    // ones.
    fs::permissions(file_.parent_path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  bool ok() const { return ok_; }

 private:
  // std::system returns 0 when the shell reports that the command succeeded.
  static bool run(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }
  fs::path file_;
  bool immutable_ = false;
  bool ok_ = false;
};

// The preset must be gone from the double and the call must resolve with null, while the stuck
// file stays and is reported only as a WARN line in the log.
TEST(PresetCommandsTest, AFailedSnapshotRemovalIsAWarningNotAFailure) {
  REQUIRE_HEADLESS();
  SignedInProgram p;
  ASSERT_TRUE(p.signed_in);
  json preset = p.orch.add_preset("thrall", minimal_request());
  const std::string id = preset["id"];
  const fs::path file = p.config_dir() / "preset-wtf" / id / "SavedVariables" / "Recount.lua";
  testing::write_file(file, "Recount = {}");
  Undeletable guard(file);
  // If chattr failed as root, there is no way to pin the file, so the test is skipped.
  if (!guard.ok()) GTEST_SKIP() << "no way to make a file undeletable on this file system";

  Answer a = p.app.call("delete_preset", {{"id", id}});
  EXPECT_EQ(a.ok, "null") << a.err.value_or("");
  EXPECT_TRUE(p.orch.presets("thrall").empty());
  EXPECT_TRUE(fs::exists(file));
  // The log is polled until the warning appears, rather than assuming it is written before the
  // call answers.
  ASSERT_TRUE(testing::wait_for([&] { return p.app.log_text().find("wtf_snapshot delete failed") != std::string::npos; }));
  const std::string log = p.app.log_text();
  // Finds the start of the warning's line: the position after the previous newline. With no
  // earlier newline, rfind gives npos, and npos + 1 wraps to 0, the start of the log.
  const auto line_start = log.rfind('\n', log.find("wtf_snapshot delete failed")) + 1;
  // If no newline follows, npos minus line_start is still large, so substr takes the rest of the
  // log.
  const std::string line = log.substr(line_start, log.find('\n', line_start) - line_start);
  EXPECT_NE(line.find("WARN"), std::string::npos) << line;
  EXPECT_NE(line.find("qelvarn_lib::preset_commands"), std::string::npos) << line;
  EXPECT_NE(line.find(id), std::string::npos) << line;
  EXPECT_NE(line.find("io error: "), std::string::npos) << line;
}

TEST(PresetCommandsTest, ValuesCannotChangeThePathOrAddParameters) {
  REQUIRE_HEADLESS();
  // The base URL "/" is kept as given, so the request target begins with "//".
  SignedInProgram p("/");  // stored with a trailing slash: kept, not trimmed
  ASSERT_TRUE(p.signed_in);
  // The value holds &, =, #, a space, /, .. and %, each of which would change the path, the
  // fragment or the parameters if sent raw.
  Answer a = p.app.call("get_presets", {{"expansion", "wotlk&class=1#x y/../%"}});
  expect_ok(a, "get_presets");
  EXPECT_EQ(a.ok, "[]");
  auto reqs = p.orch.requests();
  ASSERT_EQ(reqs.size(), 1u);
  // Each character is percent-encoded: & as %26, = as %3D, # as %23, space as %20, / as %2F and %
  // as %25. Dots stay as they are.
  EXPECT_EQ(reqs[0].target, "//v1/players/me/presets?expansion=wotlk%26class%3D1%23x%20y%2F..%2F%25");
  EXPECT_EQ(reqs[0].query_param("class"), std::nullopt);
}

TEST(PresetCommandsTest, TransportFailureCarriesTheClientText) {
  REQUIRE_HEADLESS();
  testing::TempDir home;
  // Starting a double and then stopping it gives a URL with no listener, so sending fails at the
  // transport.
  testing::HttpDouble closed;
  const std::string base = closed.base_url();
  closed.stop();
  // The program is pointed at that URL through its environment and is not signed in.
  testing::HeadlessProgram app(home.path(), {"QELVARN_ORCHESTRATOR_URL=" + base});
  EXPECT_EQ(app.call("get_presets", {{"expansion", "tbc"}}).err,
            kApi + "error sending request for url (" + base + "/v1/players/me/presets?expansion=tbc)");
  // The uppercase id without hyphens appears canonical in the failed URL, which shows it is parsed
  // and normalized before the request is sent.
  EXPECT_EQ(app.call("delete_preset", {{"id", "0B7E4A1C5D2F4E8A9C3B1A2B3C4D5E6F"}}).err,
            kApi + "error sending request for url (" + base +
                "/v1/players/me/presets/0b7e4a1c-5d2f-4e8a-9c3b-1a2b3c4d5e6f)");
}

}  // namespace
}  // namespace qelvarn
