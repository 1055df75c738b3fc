// Any line either bridge could receive gives a request or an
// "invalid request: ..." text, never a crash however deep it nests, and a
// request read once reads the same from its own one-line form.
#include "app/ipc/wire.h"
#include "fuzz_support.h"

namespace {

using namespace vellum;

void check_shape(std::string_view text, const RequestShape& shape) {
  Json id;
  auto request = parse_request(text, shape, id);
  if (!request) {
    fuzz::require(request.error().starts_with("invalid request: "), "a refused request says it is invalid");
    return;
  }
  fuzz::require(request->args.is_object(), "arguments are always an object");
  Json line = Json::object();
  line["id"] = request->id;
  if (shape.has_type) line["type"] = request->type;
  line[std::string(shape.name_key)] = request->name;
  line["args"] = request->args;
  Json again_id;
  auto again = parse_request(dump_line(line), shape, again_id);
  fuzz::require(again.has_value() && again->name == request->name && again->args == request->args,
                "a request reads the same from its own line");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = fuzz::as_text(data, size);
  check_shape(text, kStdioRequest);
  check_shape(text, kPageRequest);
  return 0;
}
