// Any bytes read as config.json give a configuration or an error text, and
// a configuration survives being written and read again.
#include "fuzz_support.h"
#include "store/codec.h"
#include "store/config_store.h"
#include "store/model.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vellum;
  auto json = parse_json(fuzz::as_text(data, size));
  fuzz::require_reason(json, "a JSON error has a text");
  if (!json) return 0;
  auto config = app_config_from_json(*json);
  fuzz::require_reason(config, "a configuration error has a text");
  if (!config) return 0;
  fuzz::require_round_trip(*config, encode_config_text, app_config_from_json);
  return 0;
}
