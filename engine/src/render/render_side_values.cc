/*
 * Converts CEF values to tagged JSON and back. Encoding enters at a public function and recurses
 * between EncodeEntry, which picks the form by stored type, and the two container encoders, with a
 * depth count passed along. Decoding runs the other way: DecodeInto dispatches on the JSON type
 * and writes its result through a Slot, so the same code fills list indexes and dictionary keys. A
 * decoding failure writes null and notes an error, then the remaining values are still decoded;
 * the public decoders turn a noted error into their failure result.
 */
#include "src/render/render_side_values.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace dzengine {
namespace {

using Json = nlohmann::json;

// JSON has no literals for NaN and the infinities, and the library would write them as null, so
// they travel as strings under the same tag.
Json EncodeDouble(double value) {
  if (std::isnan(value))
    return Json{{"d", "NaN"}};
  if (std::isinf(value))
    return Json{{"d", value > 0 ? "Infinity" : "-Infinity"}};
  // The tag stays even for whole numbers: 3.0 comes back as a double, while a bare 3 would be
  // decoded as an int.
  return Json{{"d", value}};
}

Json EncodeListAt(CefRefPtr<CefListValue> list, int depth);
Json EncodeDictionaryAt(CefRefPtr<CefDictionaryValue> dict, int depth);

// One entry of a container, read through the container's typed getters.
template <typename Container, typename Key>
Json EncodeEntry(Container& container, const Key& key, int depth) {
  switch (container->GetType(key)) {
    case VTYPE_BOOL:
      return container->GetBool(key);
    case VTYPE_INT:
      return Json{{"i", container->GetInt(key)}};
    case VTYPE_DOUBLE:
      return EncodeDouble(container->GetDouble(key));
    case VTYPE_STRING:
      return container->GetString(key).ToString();
    case VTYPE_LIST:
      return EncodeListAt(container->GetList(key), depth + 1);
    case VTYPE_DICTIONARY:
      return EncodeDictionaryAt(container->GetDictionary(key), depth + 1);
    default:
      return nullptr;
  }
}

// A null list, or one nested beyond kMaxValueDepth, still gives {"l": []}, so the reader sees the
// right type. Counting from 0 in EncodeList, a list at depth 64 is filled and one at depth 65
// comes out empty, which ends the recursion.
Json EncodeListAt(CefRefPtr<CefListValue> list, int depth) {
  Json items = Json::array();
  if (list && depth <= kMaxValueDepth) {
    const size_t size = list->GetSize();
    for (size_t i = 0; i < size; ++i)
      items.push_back(EncodeEntry(list, i, depth));
  }
  return Json{{"l", std::move(items)}};
}

Json EncodeDictionaryAt(CefRefPtr<CefDictionaryValue> dict, int depth) {
  Json members = Json::object();
  if (dict && depth <= kMaxValueDepth) {
    CefDictionaryValue::KeyList keys;
    dict->GetKeys(keys);
    for (const auto& key : keys)
      members[key.ToString()] = EncodeEntry(dict, key, depth);
  }
  return Json{{"m", std::move(members)}};
}

// Keeps the first error: later failures in the same decode do not overwrite it. A null |error| is
// accepted.
void Fail(std::string* error, const std::string& text) {
  if (error && error->empty())
    *error = text;
}

// Where a decoded value goes: an index of a list or a key of a dictionary.
class Slot {
 public:
  Slot(CefRefPtr<CefListValue> list, size_t index) : list_(list), index_(index) {}
  Slot(CefRefPtr<CefDictionaryValue> dict, CefString key) : dict_(dict), key_(std::move(key)) {}

  // Both arms are cast to void, so whatever the container's setter reports is dropped here and in
  // the setters below.
  void Null() { list_ ? (void)list_->SetNull(index_) : (void)dict_->SetNull(key_); }
  void Bool(bool v) { list_ ? (void)list_->SetBool(index_, v) : (void)dict_->SetBool(key_, v); }
  void Int(int v) { list_ ? (void)list_->SetInt(index_, v) : (void)dict_->SetInt(key_, v); }
  void Double(double v) {
    list_ ? (void)list_->SetDouble(index_, v) : (void)dict_->SetDouble(key_, v);
  }
  void String(const std::string& v) {
    list_ ? (void)list_->SetString(index_, v) : (void)dict_->SetString(key_, v);
  }
  void List(CefRefPtr<CefListValue> v) {
    list_ ? (void)list_->SetList(index_, v) : (void)dict_->SetList(key_, v);
  }
  void Dictionary(CefRefPtr<CefDictionaryValue> v) {
    list_ ? (void)list_->SetDictionary(index_, v) : (void)dict_->SetDictionary(key_, v);
  }

 private:
  // The constructor used decides whether list_ or dict_ is set, and a set list_ is what selects
  // the list in every setter. The caller must pass a non-null container.
  CefRefPtr<CefListValue> list_;
  size_t index_ = 0;
  CefRefPtr<CefDictionaryValue> dict_;
  CefString key_;
};

void DecodeInto(const Json& json, Slot slot, int depth, std::string* error);

void DecodeNumber(const Json& json, Slot& slot) {
  if (json.is_number_integer()) {
    // An unsigned value above INT64_MAX is clamped before the cast. Otherwise 18446744073709551615
    // would turn into -1 and pass the int range test below.
    const int64_t v =
        json.is_number_unsigned()
            ? static_cast<int64_t>(std::min<uint64_t>(json.get<uint64_t>(), INT64_MAX))
            : json.get<int64_t>();
    if (v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max()) {
      slot.Int(static_cast<int>(v));
      return;
    }
    slot.Double(static_cast<double>(v));
    return;
  }
  const double d = json.get<double>();
  // An integral float counts as an int: 3.0 is stored as int 3, while 2.5 and 3000000000.0 (beyond
  // the int range) stay doubles. The range is tested before the cast, because converting an
  // out-of-range double to int is undefined.
  if (std::nearbyint(d) == d && d >= std::numeric_limits<int>::min() &&
      d <= std::numeric_limits<int>::max()) {
    slot.Int(static_cast<int>(d));
    return;
  }
  slot.Double(d);
}

// Stores a double whatever the number looks like, so {"d": 3} is not turned into an int as a bare
// 3 is. On false the slot is untouched, and DecodeTagged writes the null.
bool DecodeTaggedDouble(const Json& v, Slot& slot) {
  if (v.is_number()) {
    slot.Double(v.get<double>());
    return true;
  }
  if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    if (s == "NaN") {
      slot.Double(std::numeric_limits<double>::quiet_NaN());
      return true;
    }
    if (s == "Infinity" || s == "-Infinity") {
      const double inf = std::numeric_limits<double>::infinity();
      slot.Double(s[0] == '-' ? -inf : inf);
      return true;
    }
  }
  return false;
}

bool DecodeTaggedInt(const Json& v, Slot& slot) {
  if (!v.is_number())
    return false;
  // A double holds every 32-bit integer exactly, so one test serves all number forms: 12 and 12.0
  // give 12, while 1.5 and 2147483648 are refused.
  const double d = v.get<double>();
  if (std::nearbyint(d) != d || d < std::numeric_limits<int>::min() ||
      d > std::numeric_limits<int>::max())
    return false;
  slot.Int(v.is_number_integer() ? static_cast<int>(v.get<int64_t>()) : static_cast<int>(d));
  return true;
}

void DecodeTagged(const Json& json, Slot& slot, int depth, std::string* error) {
  // This also guards begin() below: an empty object has no first member to read.
  if (json.size() != 1) {
    Fail(error, "an object value must have exactly one tag");
    slot.Null();
    return;
  }
  const auto it = json.begin();
  const std::string& tag = it.key();
  const Json& v = it.value();
  if (tag == "i") {
    if (!DecodeTaggedInt(v, slot)) {
      Fail(error, "\"i\" needs an integer in the 32-bit range");
      slot.Null();
    }
  } else if (tag == "d") {
    if (!DecodeTaggedDouble(v, slot)) {
      Fail(error, "\"d\" needs a number");
      slot.Null();
    }
  } else if (tag == "l" && v.is_array()) {
    CefRefPtr<CefListValue> list = CefListValue::Create();
    size_t index = 0;
    for (const auto& item : v)
      DecodeInto(item, Slot(list, index++), depth + 1, error);
    // Attached only once filled, so the result does not depend on whether the container keeps this
    // list or copies it.
    slot.List(list);
  } else if (tag == "m" && v.is_object()) {
    CefRefPtr<CefDictionaryValue> dict = CefDictionaryValue::Create();
    for (auto member = v.begin(); member != v.end(); ++member)
      DecodeInto(member.value(), Slot(dict, CefString(member.key())), depth + 1, error);
    slot.Dictionary(dict);
  } else {
    // Also reached by "l" without an array and "m" without an object, since the branches above
    // test the content together with the tag.
    Fail(error, "unknown value tag \"" + tag + "\"");
    slot.Null();
  }
}

void DecodeInto(const Json& json, Slot slot, int depth, std::string* error) {
  // Bounds the mutual recursion with DecodeTagged. Scalars count too: any value at depth 65
  // becomes null, even a plain number.
  if (depth > kMaxValueDepth) {
    Fail(error, "values nested too deeply");
    slot.Null();
    return;
  }
  switch (json.type()) {
    case Json::value_t::null:
      slot.Null();
      return;
    case Json::value_t::boolean:
      slot.Bool(json.get<bool>());
      return;
    case Json::value_t::string:
      slot.String(json.get_ref<const std::string&>());
      return;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      DecodeNumber(json, slot);
      return;
    case Json::value_t::object:
      DecodeTagged(json, slot, depth, error);
      return;
    default:
      Fail(error, "a bare array is not a value (lists are {\"l\": [...]})");
      slot.Null();
      return;
  }
}

}  // namespace

Json EncodeValue(CefRefPtr<CefValue> value) {
  if (!value)
    return nullptr;
  // Through a one-element list, so that every type takes the same path.
  CefRefPtr<CefListValue> holder = CefListValue::Create();
  holder->SetValue(0, value);
  return EncodeEntry(holder, size_t{0}, 0);
}

Json EncodeList(CefRefPtr<CefListValue> list) {
  return EncodeListAt(list, 0);
}

Json EncodeDictionary(CefRefPtr<CefDictionaryValue> dict) {
  return EncodeDictionaryAt(dict, 0);
}

bool DecodeList(const Json& json, CefRefPtr<CefListValue> out, std::string* error) {
  if (!out)
    return false;
  // Cleared before the array check, so a rejected |json| leaves |out| empty rather than holding
  // old arguments.
  out->Clear();
  if (!json.is_array()) {
    Fail(error, "the argument list is not an array");
    return false;
  }
  // Errors are gathered in a fresh string because success is judged by its being empty. A null
  // |error|, or one that already holds text, therefore cannot change the result.
  std::string local;
  size_t index = 0;
  // Items start at depth 1, the argument list itself being level 0. A failed item still takes its
  // index as null, so later arguments do not shift.
  for (const auto& item : json)
    DecodeInto(item, Slot(out, index++), 1, &local);
  if (!local.empty()) {
    Fail(error, local);
    return false;
  }
  return true;
}

CefRefPtr<CefValue> DecodeValue(const Json& json, std::string* error) {
  CefRefPtr<CefListValue> holder = CefListValue::Create();
  std::string local;
  DecodeInto(json, Slot(holder, 0), 0, &local);
  if (!local.empty()) {
    Fail(error, local);
    return nullptr;
  }
  // A JSON null decodes without an error and gets here, unlike a failure, which has already
  // returned nullptr.
  return holder->GetValue(0);
}

std::string DumpForScript(const Json& json) {
  // The replace handler matters: with the default one, dump throws on invalid UTF-8.
  return json.dump(-1, ' ', true, Json::error_handler_t::replace);
}

}  // namespace dzengine
