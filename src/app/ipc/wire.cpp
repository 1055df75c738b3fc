/*
 * Parses one request text into a WireRequest according to a RequestShape, and builds the answer
 * and event messages both bridges send. parse_request() fills id_out before its later checks, so
 * those failures can still be answered under the request's id.
 */
#include "app/ipc/wire.h"

#include "app/messages.h"

namespace vellum {

Result<WireRequest> parse_request(std::string_view text, const RequestShape& shape, Json& id_out) {
  auto parsed = parse_json(text);
  if (!parsed) return fail(app_messages::invalid_request(parsed.error()));
  if (!parsed->is_object()) return fail(app_messages::invalid_request(app_messages::kNotAnObject));
  const Json& obj = *parsed;
  if (auto it = obj.find("id"); it != obj.end()) {
    // The page shape accepts only non-negative integers, the stdio shape any number or string; any
    // other id leaves id_out untouched, so {"id":-1} under kPageRequest stays null and fails the
    // next check.
    if (shape.numeric_id ? it->is_number_unsigned() : (it->is_number() || it->is_string())) id_out = *it;
  }
  // Assumes id_out comes in null, as serve_json_lines passes it.
  if (shape.numeric_id && id_out.is_null()) return fail(app_messages::invalid_request(app_messages::kNoNumericId));
  if (const auto* dup = duplicate_member(obj))
    return fail(app_messages::invalid_request(app_messages::duplicate_field(*dup)));
  WireRequest request{id_out, {}, {}, Json::object()};
  if (shape.has_type) {
    const auto type = obj.find("type");
    if (type == obj.end() || !type->is_string())
      return fail(app_messages::invalid_request(app_messages::missing_string("type")));
    request.type = type->get<std::string>();
  }
  const auto name = obj.find(std::string(shape.name_key));
  if (name == obj.end() || !name->is_string()) {
    return fail(app_messages::invalid_request(app_messages::missing_string(shape.name_key)));
  }
  request.name = name->get<std::string>();
  // An "args" of null counts as absent and leaves the empty object.
  if (auto it = obj.find("args"); it != obj.end() && !it->is_null()) {
    if (!it->is_object()) return fail(app_messages::invalid_request(app_messages::kArgsNotAnObject));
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
  // The name goes through dump_line so any quote or backslash in it is escaped.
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
