/*
 * Gives the tests one shared, parsed copy of the fixture manifest and looks up its cases and error
 * kinds. The parsed tree, the id list and the kind table are function statics, built on first use
 * and kept until the program ends. Lookups answer null for an unknown name.
 */
#include "support/fixture_manifest.h"

#include <map>

#include "support/test_data.h"
#include "zorerid/errors.h"

namespace testsupport {

const std::vector<std::string>& fixtureCaseIds() {
  static const std::vector<std::string> ids{"s01", "s02", "s03", "s04", "s05", "s06", "s07", "s08",
                                            "s09", "s10", "s11", "s12", "s13", "s14", "s15", "s16",
                                            "s17", "s18", "s19", "s20", "s21", "s22"};
  return ids;
}

const Json& fixtureManifest() {
  static const Json m = [] {
    const auto bytes = readTestFile("fixtures/manifest.json");
    return Json::parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }();
  return m;
}

const Json* fixtureCase(const std::string& id) {
  for (const Json& c : fixtureManifest()["cases"].items()) {
    // Matching goes through operator[], so it also marks the ids it passes as read in the shared
    // tree.
    if (c["id"].str() == id) return &c;
  }
  return nullptr;
}

const errs::ErrorKind* engineErrorKind(const std::string& name) {
  // The table holds addresses, so a result is the engine's own object and not a copy.
  static const std::map<std::string, const errs::ErrorKind*> kinds{
      {"ErrInvalidContainer", &zorerid::ErrInvalidContainer},
      {"ErrUnsupportedVersion", &zorerid::ErrUnsupportedVersion},
      {"ErrModeMismatch", &zorerid::ErrModeMismatch},
      {"ErrEmptyPassphrase", &zorerid::ErrEmptyPassphrase},
      {"ErrResourceLimit", &zorerid::ErrResourceLimit},
      {"ErrAuthFailed", &zorerid::ErrAuthFailed}};
  auto it = kinds.find(name);
  return it == kinds.end() ? nullptr : it->second;
}

}  // namespace testsupport
