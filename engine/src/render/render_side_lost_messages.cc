/*
 * Salvages what it can from a Runtime.bindingCalled event of which just the start and the end are
 * left, so that the query it carried can be failed. ReadLostBindingCall scans the event as plain
 * text, because its JSON is broken in the middle, and unescapes the start of the page's own
 * message. ReadLostQuery then runs that start through a SAX reader that stops at the second id.
 * Nothing is kept between calls.
 */
#include "src/render/render_side_lost_messages.h"

#include <cstdint>
#include <limits>

#include <nlohmann/json.hpp>

#include "src/base/json_scan.h"

namespace dzengine {
namespace {

// Reads the first members of a message as far as they go, and stops once the two ids are known.
class QueryStartReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit QueryStartReader(LostQuery* out) : out_(out) {}

  bool done() const { return have_request_; }
  bool is_message() const { return kind_ == "m"; }

  bool null() override { return Value(); }
  bool boolean(bool) override { return Value(); }
  bool number_integer(number_integer_t value) override { return Number(value); }
  bool number_unsigned(number_unsigned_t value) override {
    // A number above the int64 range becomes -1, which the range check in Number refuses; a plain
    // cast could wrap it.
    return Number(value > static_cast<number_unsigned_t>(std::numeric_limits<int64_t>::max())
                      ? -1
                      : static_cast<int64_t>(value));
  }
  bool number_float(number_float_t, const string_t&) override { return Value(); }
  bool string(string_t& value) override {
    // Depth 1 is the message object itself, so members named "t" or "n" inside an argument are not
    // mistaken for these.
    if (depth_ == 1 && key_ == "t")
      kind_ = value;
    else if (depth_ == 1 && key_ == "n")
      out_->message_name = value;
    return Value();
  }
  bool binary(binary_t&) override { return Value(); }
  bool start_object(std::size_t) override {
    Value();
    ++depth_;
    return true;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    // The array counts as a value before the depth grows, so an array used as an argument still
    // moves the argument index on.
    Value();
    ++depth_;
    if (depth_ == 2 && key_ == "a")
      in_args_ = true;
    return true;
  }
  bool end_array() override {
    --depth_;
    if (depth_ == 1)
      in_args_ = false;
    return true;
  }
  bool key(string_t& value) override {
    if (depth_ == 1)
      key_ = value;
    arg_key_ = value;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;  // the end of what is left
  }

 private:
  // A value begins at the current depth: at depth 2 inside "a", the next argument.
  bool Value() {
    if (in_args_ && depth_ == 2)
      ++arg_;
    return true;
  }
  bool Number(int64_t value) {
    Value();
    // For {"t":"m","n":"qMsg","a":[{"i":3},{"i":7} the first object sets arg_ to 0 and the second
    // to 1, so 3 becomes the context and 7 the request. "t" and "n" must come before "a", as
    // nothing after the second id is read.
    if (in_args_ && depth_ == 3 && arg_key_ == "i" && value > 0 &&
        value <= std::numeric_limits<int>::max()) {
      if (arg_ == 0)
        out_->router_context = static_cast<int>(value);
      else if (arg_ == 1) {
        out_->request_id = static_cast<int>(value);
        have_request_ = true;
        return false;  // all that is needed
      }
    }
    return true;
  }

  LostQuery* out_;
  int depth_ = 0;
  std::string key_;
  std::string arg_key_;
  std::string kind_;
  bool in_args_ = false;
  int arg_ = -1;
  bool have_request_ = false;
};

}  // namespace

bool ReadLostBindingCall(const std::string& head, const std::string& tail, LostBindingCall* out) {
  static const std::string kStart = "{\"method\":\"Runtime.bindingCalled\",\"params\":{";
  if (head.compare(0, kStart.size(), kStart) != 0)
    return false;
  out->binding = json_scan::QuotedValueAfter(head, "{\"name\":\"");
  if (out->binding.empty())
    out->binding = json_scan::QuotedValueAfter(head, ",\"name\":\"");
  int64_t context = 0;
  if (json_scan::IntegerAfter(tail, ",\"executionContextId\":", &context, true) ||
      json_scan::IntegerAfter(head, "{\"executionContextId\":", &context) ||
      json_scan::IntegerAfter(head, ",\"executionContextId\":", &context)) {
    out->context_id = static_cast<int>(context);
  }
  const char kPayload[] = "\"payload\":\"";
  size_t payload = head.find(std::string(",") + kPayload);
  if (payload == std::string::npos)
    payload = head.find(std::string("{") + kPayload);
  // |payload| is the index of the comma or brace; one for it and 11 for the key with its opening
  // quote lead to the first character of the text.
  if (payload != std::string::npos)
    out->message_start = json_scan::UnescapedStringStart(head, payload + 1 + sizeof(kPayload) - 1);
  return !out->binding.empty();
}

bool ReadLostQuery(const std::string& message_start, LostQuery* out) {
  *out = LostQuery();
  QueryStartReader reader(out);
  // The result is ignored, since a deliberate stop and a text that breaks off both give false; the
  // reader's state decides.
  nlohmann::json::sax_parse(message_start, &reader, nlohmann::json::input_format_t::json, false);
  return reader.is_message() && reader.done() && !out->message_name.empty() &&
         out->router_context > 0;
}

}  // namespace dzengine
