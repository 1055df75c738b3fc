#include "store/json.h"

#include <deque>
#include <vector>

namespace vellum {

namespace {

// The key under which an object records the first member name seen twice.
// It starts with a control character, which no sane member name does.
const std::string kDuplicateKey = std::string("\x01") + "duplicate";

// A DOM builder like nlohmann's own, except that a repeated member name is
// remembered instead of overwriting the first value.
class StrictDomBuilder : public nlohmann::json_sax<Json> {
 public:
  explicit StrictDomBuilder(Json& root) : root_(root) {}

  bool null() override { return put(Json(nullptr)); }
  bool boolean(bool v) override { return put(Json(v)); }
  bool number_integer(number_integer_t v) override { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t& /*unused*/) override { return put(Json(v)); }
  bool string(string_t& v) override { return put(Json(std::move(v))); }
  bool binary(binary_t& v) override { return put(Json::binary(std::move(v))); }

  bool start_object(std::size_t /*unused*/) override {
    if (too_deep()) return false;
    Json* obj = place(Json::object());
    stack_.push_back(obj);
    return true;
  }
  bool key(string_t& k) override {
    Json& obj = *stack_.back();
    if (k == kDuplicateKey) {
      // A member of that name in the text is an unknown member like any
      // other, and must not pass for the marker.
      discard_next_ = true;
    } else if (obj.contains(k)) {
      if (!obj.contains(kDuplicateKey)) obj[kDuplicateKey] = k;
      discard_next_ = true;
    } else {
      pending_key_ = k;
    }
    return true;
  }
  bool end_object() override {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t /*unused*/) override {
    if (too_deep()) return false;
    Json* arr = place(Json::array());
    stack_.push_back(arr);
    return true;
  }
  bool end_array() override {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t /*unused*/, const std::string& /*unused*/,
                   const nlohmann::detail::exception& ex) override {
    error_ = ex.what();
    return false;
  }

  [[nodiscard]] const std::string& error() const { return error_; }

 private:
  // Copying, printing and freeing a value recurse once per level, so a text
  // nested without bound could end the process on a full stack.
  bool too_deep() {
    if (stack_.size() < kMaxJsonDepth) return false;
    error_ = "JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels";
    return true;
  }

  bool put(Json v) {
    place(std::move(v));
    return true;
  }

  Json* place(Json v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Json& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    if (discard_next_) {
      // The value of a repeated member goes into scratch storage that is
      // thrown away; containers inside it still need a home while parsed.
      discard_next_ = false;
      scratch_.push_back(std::move(v));
      return &scratch_.back();
    }
    Json& slot = parent[pending_key_];
    slot = std::move(v);
    return &slot;
  }

  Json& root_;
  std::vector<Json*> stack_;
  std::string pending_key_;
  bool discard_next_ = false;
  std::deque<Json> scratch_;
  std::string error_;
};

std::string strip_nlohmann_prefix(std::string what) {
  // "[json.exception.parse_error.101] parse error at line 1, column 2: ..." -> from "parse error".
  if (auto pos = what.find("] "); pos != std::string::npos && what.starts_with("[json.exception")) {
    what.erase(0, pos + 2);
  }
  return what;
}

}  // namespace

Result<Json> parse_json(std::string_view text) {
  Json root;
  StrictDomBuilder builder(root);
  const bool ok = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json, true);
  if (!ok) return fail(strip_nlohmann_prefix(builder.error().empty() ? "invalid JSON" : builder.error()));
  return root;
}

const std::string* duplicate_member(const Json& object) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(kDuplicateKey);
  if (it == object.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

std::string dump_pretty(const Json& value) { return value.dump(2, ' ', false, Json::error_handler_t::replace); }

std::string dump_line(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string describe_json_type(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case Json::value_t::string:
      return "string " + value.dump(-1, ' ', false, Json::error_handler_t::replace);
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

}  // namespace vellum
