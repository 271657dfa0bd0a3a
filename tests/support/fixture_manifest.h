// The shared fixture manifest (tests/data/fixtures/manifest.json): the cases
// of containers made by an independent encryptor and what each should give.
#pragma once

#include <string>
#include <vector>

#include "errs/error.h"
#include "support/json.h"

namespace testsupport {

// The ids of the cases every fixture test runs, in manifest order; the tests
// check that the manifest lists exactly these.
const std::vector<std::string>& fixtureCaseIds();

// The whole manifest, read once.
const Json& fixtureManifest();

// The manifest case with this id, or null when there is none.
const Json* fixtureCase(const std::string& id);

// The engine error kind a case's "error_kind" names, or null for any other name.
const errs::ErrorKind* engineErrorKind(const std::string& name);

}  // namespace testsupport
