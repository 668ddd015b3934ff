#include "src/browser/browser_value_json.h"

namespace dzengine {
namespace {

// Deep structures are cut off here rather than overflowing the stack.
constexpr int kMaxDepth = 64;

nlohmann::json ListToJson(CefRefPtr<CefListValue> list, int depth);

nlohmann::json ValueToJson(CefRefPtr<CefValue> value, int depth) {
  if (!value || depth > kMaxDepth)
    return nullptr;
  switch (value->GetType()) {
    case VTYPE_BOOL:
      return value->GetBool();
    case VTYPE_INT:
      return value->GetInt();
    case VTYPE_DOUBLE:
      return value->GetDouble();
    case VTYPE_STRING:
      return value->GetString().ToString();
    case VTYPE_DICTIONARY: {
      nlohmann::json out = nlohmann::json::object();
      CefRefPtr<CefDictionaryValue> dictionary = value->GetDictionary();
      if (!dictionary)
        return out;
      CefDictionaryValue::KeyList keys;
      dictionary->GetKeys(keys);
      for (const auto& key : keys)
        out[key.ToString()] = ValueToJson(dictionary->GetValue(key), depth + 1);
      return out;
    }
    case VTYPE_LIST:
      return ListToJson(value->GetList(), depth + 1);
    default:
      return nullptr;
  }
}

nlohmann::json ListToJson(CefRefPtr<CefListValue> list, int depth) {
  nlohmann::json out = nlohmann::json::array();
  if (!list || depth > kMaxDepth)
    return out;
  const size_t size = list->GetSize();
  for (size_t i = 0; i < size; ++i)
    out.push_back(ValueToJson(list->GetValue(i), depth + 1));
  return out;
}

}  // namespace

nlohmann::json DictionaryToJson(CefRefPtr<CefDictionaryValue> dictionary) {
  nlohmann::json out = nlohmann::json::object();
  if (!dictionary)
    return out;
  CefDictionaryValue::KeyList keys;
  dictionary->GetKeys(keys);
  for (const auto& key : keys)
    out[key.ToString()] = ValueToJson(dictionary->GetValue(key), 1);
  return out;
}

}  // namespace dzengine
