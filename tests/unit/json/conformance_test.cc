// The free-form reader against the shared JSON conformance files: every
// y_ file is accepted, every n_ file refused, and the i_ files (where
// readers may differ) neither crash nor hang it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "json/json.h"
#include "test_support.h"

namespace qelvarn::json {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> files_with_prefix(const fs::path& dir, char prefix) {
  std::vector<fs::path> out;
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    if (entry.is_regular_file() && name.size() > 2 && name[0] == prefix && name[1] == '_' &&
        entry.path().extension() == ".json")
      out.push_back(entry.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

class JsonConformance : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(QELVARN_SHARED_TESTDATA) / "json-conformance";
    if (!fs::is_directory(dir_))
      GTEST_SKIP() << "conformance files not found at " << dir_ << " (the shared test data sits beside the checkout)";
  }
  fs::path dir_;
};

TEST_F(JsonConformance, AcceptsEveryValidText) {
  auto files = files_with_prefix(dir_, 'y');
  ASSERT_FALSE(files.empty());
  for (const auto& f : files) {
    std::string text = testing::read_file(f);
    auto v = parse_free(text);
    EXPECT_TRUE(v) << f.filename() << ": " << (v ? "" : v.error().display());
    auto ordered = parse_value(text);
    EXPECT_TRUE(ordered) << f.filename();
  }
}

TEST_F(JsonConformance, RefusesEveryInvalidText) {
  auto files = files_with_prefix(dir_, 'n');
  ASSERT_FALSE(files.empty());
  for (const auto& f : files) {
    std::string text = testing::read_file(f);
    auto v = parse_free(text);
    EXPECT_FALSE(v) << f.filename() << " was accepted";
    if (!v) EXPECT_GT(v.error().line, 0u) << f.filename();
    EXPECT_FALSE(parse_value(text)) << f.filename();
  }
}

TEST_F(JsonConformance, SurvivesTextsLeftToTheReader) {
  auto files = files_with_prefix(dir_, 'i');
  ASSERT_FALSE(files.empty());
  for (const auto& f : files) {
    std::string text = testing::read_file(f);
    auto v = parse_free(text);
    // Whatever the verdict, an accepted text writes out and reads back the same.
    if (v) {
      std::string written = to_compact(*v);
      auto again = parse_free(written);
      ASSERT_TRUE(again) << f.filename();
      EXPECT_EQ(to_compact(*again), written) << f.filename();
    }
  }
}

}  // namespace
}  // namespace qelvarn::json
