// Reading protocol JSON without exceptions: a missing member or one of another type reads as
// the given default.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace dzengine {
namespace json_read {

// Anything but an object, such as an array or null, reads as having no members. The pointer leads
// into |object| and is good only while that lives and the member stays in place.
inline const nlohmann::json* Member(const nlohmann::json& object, const char* name) {
  if (!object.is_object())
    return nullptr;
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

// The shared empty object makes lookups chainable: a missing level reads as an object without
// members, and the next read yields its default. Otherwise the result refers into |object|, so do
// not keep it beyond that.
inline const nlohmann::json& Object(const nlohmann::json& object, const char* name) {
  static const nlohmann::json empty = nlohmann::json::object();
  const nlohmann::json* member = Member(object, name);
  return member && member->is_object() ? *member : empty;
}

inline std::string String(const nlohmann::json& object,
                          const char* name,
                          const std::string& fallback = std::string()) {
  const nlohmann::json* member = Member(object, name);
  return member && member->is_string() ? member->get<std::string>() : fallback;
}

// Fractions are cut toward zero: 2.9 reads as 2 and -2.9 as -2. Numbers written as strings give
// the fallback.
inline int64_t Int(const nlohmann::json& object, const char* name, int64_t fallback = 0) {
  const nlohmann::json* member = Member(object, name);
  if (!member || !member->is_number())
    return fallback;
  if (member->is_number_integer())
    return member->get<int64_t>();
  return static_cast<int64_t>(member->get<double>());
}

inline double Double(const nlohmann::json& object, const char* name, double fallback = 0) {
  const nlohmann::json* member = Member(object, name);
  return member && member->is_number() ? member->get<double>() : fallback;
}

// Only true and false count; 0, 1 and "true" give the fallback.
inline bool Bool(const nlohmann::json& object, const char* name, bool fallback = false) {
  const nlohmann::json* member = Member(object, name);
  return member && member->is_boolean() ? member->get<bool>() : fallback;
}

}  // namespace json_read
}  // namespace dzengine
