#pragma once

#include <string>
#include <string_view>

#include "store/json.h"
#include "text/result.h"

namespace vellum {

// The one reader and writer of the messages the bridges carry. The stdio
// bridge and the page speak the same requests, answers and events; they
// differ only in how a request names its command and what its id may be.

// How one bridge spells a request.
struct RequestShape {
  std::string_view name_key;  // the member holding the command's name: "cmd" or "name"
  bool has_type = false;      // the page also says "invoke" or "host" in "type"
  bool numeric_id = false;    // the page's ids are non-negative integers and required
};

// {"id": n|"s", "cmd": ..., "args": {...}}
inline constexpr RequestShape kStdioRequest{"cmd", false, false};
// {"id": n, "type": "invoke"|"host", "name": ..., "args": {...}}
inline constexpr RequestShape kPageRequest{"name", true, true};

struct WireRequest {
  Json id;
  std::string type;  // empty for the stdio shape
  std::string name;
  Json args;  // always an object
};

// Reads one request text. On failure `id_out` holds the request's id when
// it had a usable one, so that the caller can still answer it; every error
// text starts with "invalid request: ".
[[nodiscard]] Result<WireRequest> parse_request(std::string_view text, const RequestShape& shape, Json& id_out);

// {"id": id, "ok": result} or {"id": id, "error": text}.
Json command_response(const Json& id, const Result<Json>& result);

// One event line of the stdio bridge: {"event": name, "payload": ...}.
// Spelled out rather than built as a Json object around the payload: a run
// sends one of these per item, and copying each payload adds up.
std::string event_line(std::string_view event, const Json& payload);

// The page's forms: the response with "kind":"answer" added, and
// {"kind":"event","event":...,"payload":...}.
Json answer_message(const Json& id, const Result<Json>& result);
Json event_message(std::string_view event, const Json& payload);

}  // namespace vellum
