#include "bridge/query_dispatch.h"

#include <exception>
#include <memory>
#include <mutex>

namespace dz {

namespace bridge {

namespace {

// One reader for every request: building a reader costs more than parsing a typical request.
// The reader starts afresh with each document; the lock keeps one document at a time.
class RequestReader {
 public:
  RequestReader() {
    Json::CharReaderBuilder builder;
    builder["allowComments"] = true;
    builder["collectComments"] = false;
    reader_.reset(builder.newCharReader());
  }

  bool Parse(const std::string& text, Json::Value* root, std::string* error) {
    std::lock_guard<std::mutex> guard(lock_);
    const char* begin = text.data();
    return reader_->parse(begin, begin + text.size(), root, error);
  }

 private:
  std::mutex lock_;
  std::unique_ptr<Json::CharReader> reader_;
};

}  // namespace

ParsedRequest ParseRequest(const std::string& utf8_request) {
  static RequestReader reader;
  ParsedRequest parsed;
  try {
    if (!reader.Parse(utf8_request, &parsed.root, &parsed.error)) {
      parsed.kind = ParsedRequest::Kind::kNotJson;
      parsed.root = Json::Value();
      return parsed;
    }
  } catch (const std::exception& e) {
    // The reader throws for documents nested beyond its limit.
    parsed.kind = ParsedRequest::Kind::kInvalid;
    parsed.root = Json::Value();
    parsed.error = e.what();
    return parsed;
  }
  if (parsed.root.isObject() || parsed.root.isNull()) {
    parsed.kind = ParsedRequest::Kind::kDocument;
  } else {
    parsed.kind = ParsedRequest::Kind::kInvalid;
    parsed.error = "the request is not a JSON object";
  }
  return parsed;
}

int SessionIdOf(const Json::Value& root) {
  if (!root.isObject())
    return 0;
  const Json::Value* session = root.find("sessionId", "sessionId" + 9);
  // isInt() holds for integral numbers in range, written with a fraction or not ("7.0").
  if (!session || !session->isNumeric() || !session->isInt())
    return 0;
  return session->asInt();
}

bool SplitMethod(const Json::Value& root, std::string* object_name, std::string* method_name) {
  if (!root.isObject())
    return false;
  const Json::Value* method = root.find("method", "method" + 6);
  if (!method || !method->isString())
    return false;
  const std::string text = method->asString();
  const size_t dot = text.find('.');
  if (dot == std::string::npos || text.find('.', dot + 1) != std::string::npos)
    return false;
  *object_name = text.substr(0, dot);
  *method_name = text.substr(dot + 1);
  return true;
}

}  // namespace bridge

}  // namespace dz
