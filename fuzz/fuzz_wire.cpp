// The reading child's answer as the parent decodes it, from any bytes: no
// crash, no allocation sized by a length whose bytes are not there, and
// whatever decodes encodes back to exactly the bytes given (one encoding per
// answer, nothing ignored).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "model/model.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  umbra::Status status;
  umbra::Model model;
  if (!umbra::DecodeImportResult(bytes, status, model)) return 0;
  if (umbra::EncodeImportResult(status, model) != bytes) std::abort();
  return 0;
}
