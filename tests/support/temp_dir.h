// A fixture that gives each test its own empty directory in the temporary folder and
// removes it, with everything in it, when the test ends.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace testsupport {

class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
#if defined(_WIN32)
    std::random_device rd;
    const auto base = std::filesystem::temp_directory_path();
    for (int i = 0; i < 100 && dir_.empty(); ++i) {
      const auto p = base / ("kavrin-dec-test-" + std::to_string(rd()));
      if (std::filesystem::create_directory(p)) dir_ = p.generic_string();
    }
    ASSERT_FALSE(dir_.empty());
#else
    char tmpl[] = "/tmp/kavrin-dec-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
#endif
  }
  void TearDown() override {
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }
  // Writes `content` to a new file in the directory and gives its path.
  std::string writeFile(const std::string& name, const std::string& content) const {
    const std::string p = dir_ + "/" + name;
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }

  std::string dir_;
};

}  // namespace testsupport
