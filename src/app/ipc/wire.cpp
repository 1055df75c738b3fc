#include "app/ipc/wire.h"

namespace vellum {

Result<WireRequest> parse_request(std::string_view text, const RequestShape& shape, Json& id_out) {
  auto parsed = parse_json(text);
  if (!parsed) return fail("invalid request: " + parsed.error());
  if (!parsed->is_object()) return fail("invalid request: expected a JSON object");
  const Json& obj = *parsed;
  if (auto it = obj.find("id"); it != obj.end()) {
    if (shape.numeric_id ? it->is_number_unsigned() : (it->is_number() || it->is_string())) id_out = *it;
  }
  if (shape.numeric_id && id_out.is_null()) return fail("invalid request: missing numeric `id`");
  if (const auto* dup = duplicate_member(obj)) return fail("invalid request: duplicate field `" + *dup + "`");
  WireRequest request{id_out, {}, {}, Json::object()};
  if (shape.has_type) {
    const auto type = obj.find("type");
    if (type == obj.end() || !type->is_string()) return fail("invalid request: missing string `type`");
    request.type = type->get<std::string>();
  }
  const auto name = obj.find(std::string(shape.name_key));
  if (name == obj.end() || !name->is_string()) {
    return fail("invalid request: missing string `" + std::string(shape.name_key) + "`");
  }
  request.name = name->get<std::string>();
  if (auto it = obj.find("args"); it != obj.end() && !it->is_null()) {
    if (!it->is_object()) return fail("invalid request: `args` must be an object");
    request.args = *it;
  }
  return request;
}

Json command_response(const Json& id, const Result<Json>& result) {
  Json msg = Json::object();
  msg["id"] = id;
  if (result) {
    msg["ok"] = *result;
  } else {
    msg["error"] = result.error();
  }
  return msg;
}

std::string event_line(std::string_view event, const Json& payload) {
  std::string line = R"({"event":)";
  line += dump_line(Json(event));
  line += R"(,"payload":)";
  line += dump_line(payload);
  line.push_back('}');
  return line;
}

Json answer_message(const Json& id, const Result<Json>& result) {
  Json msg = command_response(id, result);
  msg["kind"] = "answer";
  return msg;
}

Json event_message(std::string_view event, const Json& payload) {
  Json msg = Json::object();
  msg["kind"] = "event";
  msg["event"] = event;
  msg["payload"] = payload;
  return msg;
}

}  // namespace vellum
