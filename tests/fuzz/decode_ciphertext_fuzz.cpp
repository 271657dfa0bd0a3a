// DecodeCiphertext over any text: it returns container bytes or an error of
// kind ErrInvalidContainer, and never reads past the input or throws.
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz_support.h"
#include "zorerid/armor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using fuzzsupport::require;
  const std::span<const uint8_t> input(data, size);
  auto decoded = zorerid::DecodeCiphertext(input);
  if (!decoded) {
    require(decoded.error().is(zorerid::ErrInvalidContainer), "error of another kind");
    return 0;
  }
  require(!decoded->empty(), "empty container accepted");
  // Raw input is taken as it is; every text form decodes to fewer bytes.
  require(decoded->size() <= size, "decoded bytes outgrow the input");
  return 0;
}
