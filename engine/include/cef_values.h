// Values exchanged with the engine: variant, list and dictionary, reference counted.
#pragma once

#include <vector>

#include "include/cef_base.h"
#include "include/internal/cef_string.h"

// Defines the tagged value model through which structured data passes to and from the engine: a
// variant and two containers, all abstract and reference counted. Each is obtained from its static
// Create, and the three nest, since a variant can hold a list or dictionary and both containers
// can hold either. GetType yields one of these tags, which tells a reader which typed getter fits.
// VTYPE_INVALID is zero and distinct from VTYPE_NULL, so "no usable value" and "an explicit null"
// stay apart.
enum cef_value_type_t {
  VTYPE_INVALID = 0,
  VTYPE_NULL,
  VTYPE_BOOL,
  VTYPE_INT,
  VTYPE_DOUBLE,
  VTYPE_STRING,
  VTYPE_BINARY,
  VTYPE_DICTIONARY,
  VTYPE_LIST,
};
using CefValueType = cef_value_type_t;

// Declared ahead because CefValue names both containers in its signatures before they are defined.
class CefListValue;
class CefDictionaryValue;

// A variant holding one value of any type; copies of lists and dictionaries are deep.
class CefValue : public virtual CefBaseRefCounted {
 public:
  static CefRefPtr<CefValue> Create();

  virtual bool IsValid() = 0;
  virtual CefRefPtr<CefValue> Copy() = 0;
  virtual CefValueType GetType() = 0;
  virtual bool GetBool() = 0;
  // Limited to the range of int: 3000000000 does not fit, while a double holds it exactly.
  virtual int GetInt() = 0;
  virtual double GetDouble() = 0;
  virtual CefString GetString() = 0;
  virtual CefRefPtr<CefDictionaryValue> GetDictionary() = 0;
  virtual CefRefPtr<CefListValue> GetList() = 0;
  virtual bool SetNull() = 0;
  virtual bool SetBool(bool value) = 0;
  virtual bool SetInt(int value) = 0;
  virtual bool SetDouble(double value) = 0;
  virtual bool SetString(const CefString& value) = 0;
  virtual bool SetDictionary(CefRefPtr<CefDictionaryValue> value) = 0;
  virtual bool SetList(CefRefPtr<CefListValue> value) = 0;
};

// An ordered list of values. Getters of a missing index answer the type's zero value.
class CefListValue : public virtual CefBaseRefCounted {
 public:
  static CefRefPtr<CefListValue> Create();

  virtual bool IsValid() = 0;
  virtual CefRefPtr<CefListValue> Copy() = 0;
  virtual bool SetSize(size_t size) = 0;
  virtual size_t GetSize() = 0;
  virtual bool Clear() = 0;
  virtual bool Remove(size_t index) = 0;
  // Tells a stored zero from a missing entry: GetInt answers 0 for both, so check the type or
  // GetSize first when the difference matters.
  virtual CefValueType GetType(size_t index) = 0;
  virtual CefRefPtr<CefValue> GetValue(size_t index) = 0;
  virtual bool GetBool(size_t index) = 0;
  virtual int GetInt(size_t index) = 0;
  virtual double GetDouble(size_t index) = 0;
  virtual CefString GetString(size_t index) = 0;
  virtual CefRefPtr<CefDictionaryValue> GetDictionary(size_t index) = 0;
  virtual CefRefPtr<CefListValue> GetList(size_t index) = 0;
  // Setters grow the list as needed.
  virtual bool SetValue(size_t index, CefRefPtr<CefValue> value) = 0;
  virtual bool SetNull(size_t index) = 0;
  virtual bool SetBool(size_t index, bool value) = 0;
  // Writing at index 2 of an empty list makes it grow to reach that index, so GetSize afterwards
  // is no longer a count of the values set.
  virtual bool SetInt(size_t index, int value) = 0;
  virtual bool SetDouble(size_t index, double value) = 0;
  virtual bool SetString(size_t index, const CefString& value) = 0;
  virtual bool SetDictionary(size_t index, CefRefPtr<CefDictionaryValue> value) = 0;
  virtual bool SetList(size_t index, CefRefPtr<CefListValue> value) = 0;
};

// A dictionary of values keyed by text, iterated in key order.
class CefDictionaryValue : public virtual CefBaseRefCounted {
 public:
  using KeyList = std::vector<CefString>;
  static CefRefPtr<CefDictionaryValue> Create();

  virtual bool IsValid() = 0;
  // Unlike the other two Copy methods, this one makes the caller choose whether empty children are
  // carried over.
  virtual CefRefPtr<CefDictionaryValue> Copy(bool exclude_empty_children) = 0;
  virtual size_t GetSize() = 0;
  virtual bool Clear() = 0;
  // Separates an absent key from one that holds null, false or zero.
  virtual bool HasKey(const CefString& key) = 0;
  // Hands the keys back through the caller's vector; the order is that of text, not of numbers, so
  // "10" comes before "9".
  virtual bool GetKeys(KeyList& keys) = 0;
  virtual bool Remove(const CefString& key) = 0;
  virtual CefValueType GetType(const CefString& key) = 0;
  virtual CefRefPtr<CefValue> GetValue(const CefString& key) = 0;
  virtual bool GetBool(const CefString& key) = 0;
  virtual int GetInt(const CefString& key) = 0;
  virtual double GetDouble(const CefString& key) = 0;
  virtual CefString GetString(const CefString& key) = 0;
  virtual CefRefPtr<CefDictionaryValue> GetDictionary(const CefString& key) = 0;
  virtual CefRefPtr<CefListValue> GetList(const CefString& key) = 0;
  virtual bool SetValue(const CefString& key, CefRefPtr<CefValue> value) = 0;
  virtual bool SetNull(const CefString& key) = 0;
  virtual bool SetBool(const CefString& key, bool value) = 0;
  virtual bool SetInt(const CefString& key, int value) = 0;
  virtual bool SetDouble(const CefString& key, double value) = 0;
  virtual bool SetString(const CefString& key, const CefString& value) = 0;
  virtual bool SetDictionary(const CefString& key, CefRefPtr<CefDictionaryValue> value) = 0;
  virtual bool SetList(const CefString& key, CefRefPtr<CefListValue> value) = 0;
};
