// Test-only helpers: reading files under tests/data and hex conversion.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// Bytes of tests/data/<relative>; fails the current test when missing.
std::vector<uint8_t> readTestFile(const std::string& relative);
// The text of tests/data/<relative>; a name ending in ".gz" is inflated first.
std::string readTestText(const std::string& relative);
std::string testDataPath(const std::string& relative);
std::vector<uint8_t> fromHex(std::string_view hex);
std::string toHex(const uint8_t* p, std::size_t n);
inline std::string toHex(const std::vector<uint8_t>& v) { return toHex(v.data(), v.size()); }
std::vector<uint8_t> bytesOf(std::string_view s);

}  // namespace testsupport
