#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "store/json.h"
#include "text/result.h"

namespace vellum::fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// A broken property is a crash for libFuzzer: it keeps the input and stops.
inline void require(bool holds, const char* property) {
  if (holds) return;
  std::fprintf(stderr, "property broken: %s\n", property);
  std::abort();
}

// A decoder either gives a record or says why not; an empty error text
// would leave the user with nothing to go on.
template <class T>
void require_reason(const Result<T>& result, const char* what) {
  if (!result) require(!result.error().empty(), what);
}

// Encoding a decoded record and decoding the text again must give the same
// record: what the program writes it must be able to read back unchanged.
template <class T, class Encode>
void require_round_trip(const T& record, Encode encode, Result<T> (*decode)(const Json&)) {
  const std::string text = encode(record);
  auto json = parse_json(text);
  require(json.has_value(), "an encoded record is valid JSON");
  auto again = decode(*json);
  require(again.has_value(), "an encoded record decodes");
  require(*again == record, "an encoded record decodes to itself");
}

}  // namespace vellum::fuzz
