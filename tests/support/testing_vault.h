// A vault whose cool-down clock and entry into the engine a test controls.
#pragma once

#include <chrono>
#include <functional>
#include <utility>

#include "decapp/vault.h"

namespace testsupport {

struct VaultSeams {
  // The cool-down's monotonic clock; the real one when empty.
  std::function<decapp::Vault::Clock::time_point()> now;
  // Run on the decrypting thread right before the engine starts, to hold a
  // decryption open.
  std::function<void()> beforeEngine;
};

class TestingVault final : public decapp::Vault {
 public:
  TestingVault(std::chrono::nanoseconds ttl, zorerid::Limits limits, VaultSeams seams = {})
      : Vault(ttl, limits), seams_(std::move(seams)) {}

 protected:
  Clock::time_point now() const override { return seams_.now ? seams_.now() : Vault::now(); }
  void engineStarting() override {
    if (seams_.beforeEngine) seams_.beforeEngine();
  }

 private:
  const VaultSeams seams_;
};

}  // namespace testsupport
