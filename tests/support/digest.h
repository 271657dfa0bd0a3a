// SHA-256 in hex, for comparing test outputs with recorded digests.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace testsupport {

std::string sha256Hex(std::span<const uint8_t> data);

}  // namespace testsupport
