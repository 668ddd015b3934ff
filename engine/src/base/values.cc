// CefValue, CefListValue and CefDictionaryValue.
//
// Containers hold their list and dictionary children by reference, so that a child returned by
// GetList/GetDictionary can be changed in place and the change shows in its parent. A child
// belongs to at most one parent: setting a child that already has a parent, or one that would
// make a container contain itself, stores a deep copy instead. None of these objects is thread
// safe; share one between threads only when nobody changes it.
#include <map>
#include <vector>

#include "include/cef_values.h"

namespace {

// Declared ahead because Item refers to both containers while both containers store Items.
class ListValueImpl;
class DictionaryValueImpl;

// One stored value of any type.
struct Item {
  // Says which one of the fields below counts; the others keep their defaults. A default Item is a
  // null value, and that is what the gaps in a grown list hold.
  CefValueType type = VTYPE_NULL;
  bool bool_value = false;
  int int_value = 0;
  double double_value = 0;
  CefString string_value;
  CefRefPtr<ListValueImpl> list;
  CefRefPtr<DictionaryValueImpl> dict;
};

Item CopyItem(const Item& item, bool exclude_empty_children);
// Item holding |list| or |dict| (whichever the value is) ready to be stored inside |parent|.
Item AdoptList(CefRefPtr<CefListValue> list, const void* parent);
Item AdoptDictionary(CefRefPtr<CefDictionaryValue> dict, const void* parent);
void Detach(Item& item);

// A growable array of Items. Typed setters build an Item and pass it to Store; typed getters go
// through Find and give false, 0, an empty string or a null reference when the index or the type
// does not fit.
class ListValueImpl : public CefListValue {
 public:
  ListValueImpl() = default;

  bool IsValid() override { return true; }
  CefRefPtr<CefListValue> Copy() override { return DeepCopy(false); }
  bool SetSize(size_t size) override {
    if (size > kMaxItems)
      return false;
    // Children that are cut off are released from this parent first, so that a caller still
    // holding one can put it into another container without a copy. Growing adds null values.
    if (size < items_.size()) {
      for (size_t i = size; i < items_.size(); ++i)
        Detach(items_[i]);
    }
    items_.resize(size);
    return true;
  }
  size_t GetSize() override { return items_.size(); }
  bool Clear() override { return SetSize(0); }
  // Later items move down by one: after index 1 is removed from three items, the former index 2 is
  // at index 1.
  bool Remove(size_t index) override {
    if (index >= items_.size())
      return false;
    Detach(items_[index]);
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
    return true;
  }
  // VTYPE_INVALID means there is no such index; an existing slot that holds nothing is VTYPE_NULL.
  CefValueType GetType(size_t index) override {
    return index < items_.size() ? items_[index].type : VTYPE_INVALID;
  }
  CefRefPtr<CefValue> GetValue(size_t index) override;
  bool GetBool(size_t index) override {
    const Item* item = Find(index, VTYPE_BOOL);
    return item ? item->bool_value : false;
  }
  int GetInt(size_t index) override {
    const Item* item = Find(index, VTYPE_INT);
    return item ? item->int_value : 0;
  }
  double GetDouble(size_t index) override {
    // Integers can be read as doubles, but not the other way round: GetInt on 2.5 gives 0.
    if (index < items_.size() && items_[index].type == VTYPE_INT)
      return items_[index].int_value;
    const Item* item = Find(index, VTYPE_DOUBLE);
    return item ? item->double_value : 0;
  }
  CefString GetString(size_t index) override {
    const Item* item = Find(index, VTYPE_STRING);
    return item ? item->string_value : CefString();
  }
  CefRefPtr<CefDictionaryValue> GetDictionary(size_t index) override;
  CefRefPtr<CefListValue> GetList(size_t index) override {
    const Item* item = Find(index, VTYPE_LIST);
    return item ? CefRefPtr<CefListValue>(item->list.get()) : nullptr;
  }
  bool SetValue(size_t index, CefRefPtr<CefValue> value) override;
  // Like the other setters this grows the list when the index lies beyond its end.
  bool SetNull(size_t index) override { return Store(index, Item()); }
  bool SetBool(size_t index, bool value) override {
    Item item;
    item.type = VTYPE_BOOL;
    item.bool_value = value;
    return Store(index, std::move(item));
  }
  bool SetInt(size_t index, int value) override {
    Item item;
    item.type = VTYPE_INT;
    item.int_value = value;
    return Store(index, std::move(item));
  }
  bool SetDouble(size_t index, double value) override {
    Item item;
    item.type = VTYPE_DOUBLE;
    item.double_value = value;
    return Store(index, std::move(item));
  }
  bool SetString(size_t index, const CefString& value) override {
    Item item;
    item.type = VTYPE_STRING;
    item.string_value = value;
    return Store(index, std::move(item));
  }
  bool SetDictionary(size_t index, CefRefPtr<CefDictionaryValue> value) override {
    if (!value)
      return false;
    return Store(index, AdoptDictionary(value, this));
  }
  bool SetList(size_t index, CefRefPtr<CefListValue> value) override {
    if (!value)
      return false;
    // AdoptList runs before Store lets go of the old item. Putting a child back into the slot it
    // came from therefore finds it still attached and stores a deep copy.
    return Store(index, AdoptList(value, this));
  }

  // Engine side.
  CefRefPtr<ListValueImpl> DeepCopy(bool exclude_empty_children) const;
  bool Contains(const void* container) const;
  bool IsEmpty() const { return items_.empty(); }
  // Set when a container takes this object as a child and cleared by Detach. AdoptList reads it to
  // decide between sharing and copying.
  bool attached_ = false;

 private:
  // The pointer leads into the vector, so it is good only until the list is changed.
  const Item* Find(size_t index, CefValueType type) const {
    return index < items_.size() && items_[index].type == type ? &items_[index] : nullptr;
  }
  // Children in |item| must have been adopted already; nothing here checks for a second parent or
  // a cycle.
  bool Store(size_t index, Item item) {
    if (index >= kMaxItems)
      return false;
    // Storing at index 5 in a list of two gives six items, with null values at 2 to 4. The largest
    // index allowed gives exactly the largest size that SetSize accepts.
    if (index >= items_.size())
      items_.resize(index + 1);
    // The old child must be released before it is overwritten. Otherwise it would go on counting
    // as owned, and the next container to receive it would store a copy.
    Detach(items_[index]);
    items_[index] = std::move(item);
    return true;
  }

  // Far beyond any real list: a larger index or size is a caller's mistake, not a request to
  // allocate gigabytes (or, at SIZE_MAX, to wrap around).
  static constexpr size_t kMaxItems = size_t{1} << 24;

  std::vector<Item> items_;

  IMPLEMENT_REFCOUNTING(ListValueImpl);
};

// The keyed counterpart of ListValueImpl, with the same rules for typed reads, adoption and
// release. Items live in an ordered map, so GetKeys lists them in key order and not in the order
// they were set.
class DictionaryValueImpl : public CefDictionaryValue {
 public:
  DictionaryValueImpl() = default;

  bool IsValid() override { return true; }
  CefRefPtr<CefDictionaryValue> Copy(bool exclude_empty_children) override {
    return DeepCopy(exclude_empty_children);
  }
  size_t GetSize() override { return items_.size(); }
  // Children are released before the map lets go of them, as a caller may still hold some.
  bool Clear() override {
    for (auto& entry : items_)
      Detach(entry.second);
    items_.clear();
    return true;
  }
  bool HasKey(const CefString& key) override { return items_.count(key) != 0; }
  bool GetKeys(KeyList& keys) override {
    keys.clear();
    keys.reserve(items_.size());
    for (const auto& entry : items_)
      keys.push_back(entry.first);
    return true;
  }
  bool Remove(const CefString& key) override {
    auto it = items_.find(key);
    if (it == items_.end())
      return false;
    Detach(it->second);
    items_.erase(it);
    return true;
  }
  // A key holding null gives VTYPE_NULL, a missing one VTYPE_INVALID.
  CefValueType GetType(const CefString& key) override {
    auto it = items_.find(key);
    return it == items_.end() ? VTYPE_INVALID : it->second.type;
  }
  CefRefPtr<CefValue> GetValue(const CefString& key) override;
  bool GetBool(const CefString& key) override {
    const Item* item = Find(key, VTYPE_BOOL);
    return item ? item->bool_value : false;
  }
  int GetInt(const CefString& key) override {
    const Item* item = Find(key, VTYPE_INT);
    return item ? item->int_value : 0;
  }
  double GetDouble(const CefString& key) override {
    // As in lists, an integer is also readable as a double.
    if (const Item* item = Find(key, VTYPE_INT))
      return item->int_value;
    const Item* item = Find(key, VTYPE_DOUBLE);
    return item ? item->double_value : 0;
  }
  CefString GetString(const CefString& key) override {
    const Item* item = Find(key, VTYPE_STRING);
    return item ? item->string_value : CefString();
  }
  CefRefPtr<CefDictionaryValue> GetDictionary(const CefString& key) override {
    const Item* item = Find(key, VTYPE_DICTIONARY);
    return item ? CefRefPtr<CefDictionaryValue>(item->dict.get()) : nullptr;
  }
  CefRefPtr<CefListValue> GetList(const CefString& key) override {
    const Item* item = Find(key, VTYPE_LIST);
    return item ? CefRefPtr<CefListValue>(item->list.get()) : nullptr;
  }
  bool SetValue(const CefString& key, CefRefPtr<CefValue> value) override;
  bool SetNull(const CefString& key) override { return Store(key, Item()); }
  bool SetBool(const CefString& key, bool value) override {
    Item item;
    item.type = VTYPE_BOOL;
    item.bool_value = value;
    return Store(key, std::move(item));
  }
  bool SetInt(const CefString& key, int value) override {
    Item item;
    item.type = VTYPE_INT;
    item.int_value = value;
    return Store(key, std::move(item));
  }
  bool SetDouble(const CefString& key, double value) override {
    Item item;
    item.type = VTYPE_DOUBLE;
    item.double_value = value;
    return Store(key, std::move(item));
  }
  bool SetString(const CefString& key, const CefString& value) override {
    Item item;
    item.type = VTYPE_STRING;
    item.string_value = value;
    return Store(key, std::move(item));
  }
  bool SetDictionary(const CefString& key, CefRefPtr<CefDictionaryValue> value) override {
    if (!value)
      return false;
    return Store(key, AdoptDictionary(value, this));
  }
  bool SetList(const CefString& key, CefRefPtr<CefListValue> value) override {
    if (!value)
      return false;
    return Store(key, AdoptList(value, this));
  }

  // Engine side.
  CefRefPtr<DictionaryValueImpl> DeepCopy(bool exclude_empty_children) const {
    CefRefPtr<DictionaryValueImpl> copy(new DictionaryValueImpl());
    for (const auto& entry : items_) {
      const Item& item = entry.second;
      // Spares copying a child that is plainly empty. The second test below works on the copy: in
      // {"a": {"b": {}}} "b" is dropped first, which leaves "a" empty, so "a" is dropped as well
      // and the result is {}.
      if (exclude_empty_children && ((item.type == VTYPE_LIST && item.list->IsEmpty()) ||
                                     (item.type == VTYPE_DICTIONARY && item.dict->IsEmpty()))) {
        continue;
      }
      Item c = CopyItem(item, exclude_empty_children);
      if (exclude_empty_children && ((c.type == VTYPE_LIST && c.list->IsEmpty()) ||
                                     (c.type == VTYPE_DICTIONARY && c.dict->IsEmpty()))) {
        continue;  // became empty once its own empty children were left out
      }
      // CopyItem returns children without a parent. They are about to be stored in |copy|, so they
      // are marked as its own, while |copy| itself stays free for a container to adopt.
      if (c.list)
        c.list->attached_ = true;
      if (c.dict)
        c.dict->attached_ = true;
      copy->items_.emplace(entry.first, std::move(c));
    }
    return copy;
  }
  bool Contains(const void* container) const;
  bool IsEmpty() const { return items_.empty(); }
  bool attached_ = false;

 private:
  const Item* Find(const CefString& key, CefValueType type) const {
    auto it = items_.find(key);
    return it != items_.end() && it->second.type == type ? &it->second : nullptr;
  }
  // Unlike the list version this has no limit to check and always succeeds. A replaced child is
  // released first; a new key has nothing to release.
  bool Store(const CefString& key, Item item) {
    auto it = items_.find(key);
    if (it != items_.end()) {
      Detach(it->second);
      it->second = std::move(item);
    } else {
      items_.emplace(key, std::move(item));
    }
    return true;
  }

  std::map<CefString, Item> items_;

  IMPLEMENT_REFCOUNTING(DictionaryValueImpl);
};

// A variant value. Its list or dictionary is shared, never owned: a value made by GetValue is a
// view of a container's child, and changing its list or dictionary changes the container.
class ValueImpl : public CefValue {
 public:
  ValueImpl() = default;
  // Takes the item as it is. Children in it stay shared with whoever else holds them, and their
  // attached_ flags are left alone.
  explicit ValueImpl(Item item) : item_(std::move(item)) {}

  bool IsValid() override { return true; }
  // A deep copy, so unlike a value from GetValue the result no longer shares its list or
  // dictionary with a container.
  CefRefPtr<CefValue> Copy() override {
    CefRefPtr<ValueImpl> copy(new ValueImpl(CopyItem(item_, false)));
    return copy.get();
  }
  CefValueType GetType() override { return item_.type; }
  bool GetBool() override { return item_.type == VTYPE_BOOL && item_.bool_value; }
  int GetInt() override { return item_.type == VTYPE_INT ? item_.int_value : 0; }
  double GetDouble() override {
    if (item_.type == VTYPE_INT)
      return item_.int_value;
    return item_.type == VTYPE_DOUBLE ? item_.double_value : 0;
  }
  CefString GetString() override {
    return item_.type == VTYPE_STRING ? item_.string_value : CefString();
  }
  CefRefPtr<CefDictionaryValue> GetDictionary() override {
    return item_.type == VTYPE_DICTIONARY ? CefRefPtr<CefDictionaryValue>(item_.dict.get())
                                          : nullptr;
  }
  CefRefPtr<CefListValue> GetList() override {
    return item_.type == VTYPE_LIST ? CefRefPtr<CefListValue>(item_.list.get()) : nullptr;
  }
  bool SetNull() override { return Replace(Item()); }
  bool SetBool(bool value) override {
    Item item;
    item.type = VTYPE_BOOL;
    item.bool_value = value;
    return Replace(std::move(item));
  }
  bool SetInt(int value) override {
    Item item;
    item.type = VTYPE_INT;
    item.int_value = value;
    return Replace(std::move(item));
  }
  bool SetDouble(double value) override {
    Item item;
    item.type = VTYPE_DOUBLE;
    item.double_value = value;
    return Replace(std::move(item));
  }
  bool SetString(const CefString& value) override {
    Item item;
    item.type = VTYPE_STRING;
    item.string_value = value;
    return Replace(std::move(item));
  }
  bool SetDictionary(CefRefPtr<CefDictionaryValue> value) override {
    if (!value)
      return false;
    // With no parent the dictionary is not marked as owned, so a container that later receives
    // this value can still take it by reference. A dictionary that already sits in a container is
    // copied here, and the value then holds the copy.
    return Replace(AdoptDictionary(value, nullptr));
  }
  bool SetList(CefRefPtr<CefListValue> value) override {
    if (!value)
      return false;
    return Replace(AdoptList(value, nullptr));
  }

  // Lets SetValue of the containers read the stored item directly, whatever its type.
  const Item& item() const { return item_; }

 private:
  // Changes this value only. After GetValue(0) on a list, SetInt on the result leaves the list's
  // slot as it was; only changes made inside a shared list or dictionary show there. The old child
  // is not detached, because it may still belong to that container.
  bool Replace(Item item) {
    item_ = std::move(item);
    return true;
  }

  Item item_;

  IMPLEMENT_REFCOUNTING(ValueImpl);
};

// |exclude_empty_children| is passed on to nested dictionaries, but the list itself drops nothing,
// since that would shift the indexes: copying [{}, 1] with it still gives two items.
CefRefPtr<ListValueImpl> ListValueImpl::DeepCopy(bool exclude_empty_children) const {
  CefRefPtr<ListValueImpl> copy(new ListValueImpl());
  copy->items_.reserve(items_.size());
  for (const Item& item : items_) {
    Item c = CopyItem(item, exclude_empty_children);
    if (c.list)
      c.list->attached_ = true;
    if (c.dict)
      c.dict->attached_ = true;
    copy->items_.push_back(std::move(c));
  }
  return copy;
}

// Searches the whole tree below this list for a container by address. Lists and dictionaries are
// both compared as void pointers, so one search serves either kind; |container| must be the
// address of the implementation object. The recursion ends because adoption never lets a container
// into its own tree.
bool ListValueImpl::Contains(const void* container) const {
  for (const Item& item : items_) {
    if (item.list && (item.list.get() == container || item.list->Contains(container)))
      return true;
    if (item.dict && (item.dict.get() == container || item.dict->Contains(container)))
      return true;
  }
  return false;
}

bool DictionaryValueImpl::Contains(const void* container) const {
  for (const auto& entry : items_) {
    const Item& item = entry.second;
    if (item.list && (item.list.get() == container || item.list->Contains(container)))
      return true;
    if (item.dict && (item.dict.get() == container || item.dict->Contains(container)))
      return true;
  }
  return false;
}

// The plain assignment copies simple values but only shares children, so these are then replaced
// by deep copies. The result has no parent yet: a caller that stores it in a container must set
// attached_ on the child.
Item CopyItem(const Item& item, bool exclude_empty_children) {
  Item copy = item;
  if (item.list) {
    copy.list = item.list->DeepCopy(exclude_empty_children);
    copy.list->attached_ = false;
  }
  if (item.dict) {
    copy.dict = item.dict->DeepCopy(exclude_empty_children);
    copy.dict->attached_ = false;
  }
  return copy;
}

// Every CefListValue and CefDictionaryValue comes from this file, so the downcasts are exact.
Item AdoptList(CefRefPtr<CefListValue> list, const void* parent) {
  CefRefPtr<ListValueImpl> impl(static_cast<ListValueImpl*>(list.get()));
  // A copy is made when the list has a parent already, is the parent itself, or holds the parent
  // somewhere below. Storing the list [1] at index 0 of itself copies [1] first and ends as [[1]],
  // not as a cycle. The caller's object then stays separate from what was stored, and later
  // changes to it do not show in the container.
  if (impl->attached_ || impl.get() == parent || (parent && impl->Contains(parent)))
    impl = impl->DeepCopy(false);
  // Without a parent the list is only held by a CefValue and stays free to be adopted.
  if (parent)
    impl->attached_ = true;
  Item item;
  item.type = VTYPE_LIST;
  item.list = impl;
  return item;
}

// Follows the same steps as AdoptList. If x holds y under a key and x is then set inside y, y
// receives a copy of x together with a copy of y as it was before the call.
Item AdoptDictionary(CefRefPtr<CefDictionaryValue> dict, const void* parent) {
  CefRefPtr<DictionaryValueImpl> impl(static_cast<DictionaryValueImpl*>(dict.get()));
  if (impl->attached_ || impl.get() == parent || (parent && impl->Contains(parent)))
    impl = impl->DeepCopy(false);
  if (parent)
    impl->attached_ = true;
  Item item;
  item.type = VTYPE_DICTIONARY;
  item.dict = impl;
  return item;
}

// Only clears the flag; the reference goes when the caller erases or overwrites the item. Simple
// values have no child and are left untouched. Every path that removes an item from a container
// must come through here first.
void Detach(Item& item) {
  if (item.list)
    item.list->attached_ = false;
  if (item.dict)
    item.dict->attached_ = false;
}

// A CefValue over a stored item: simple values are copied, children are shared.
CefRefPtr<CefValue> ValueOf(const Item& item) {
  Item view = item;
  // The view holds its own reference, so the child outlives its removal from the container for as
  // long as the view exists.
  CefRefPtr<ValueImpl> value(new ValueImpl(std::move(view)));
  return value.get();
}

CefRefPtr<CefValue> ListValueImpl::GetValue(size_t index) {
  // An index beyond the end gives a null reference, while a slot holding null gives a value of
  // type VTYPE_NULL.
  if (index >= items_.size())
    return nullptr;
  return ValueOf(items_[index]);
}

// Defined here because the conversion to CefDictionaryValue needs the complete
// DictionaryValueImpl, which follows the list class.
CefRefPtr<CefDictionaryValue> ListValueImpl::GetDictionary(size_t index) {
  const Item* item = Find(index, VTYPE_DICTIONARY);
  return item ? CefRefPtr<CefDictionaryValue>(item->dict.get()) : nullptr;
}

bool ListValueImpl::SetValue(size_t index, CefRefPtr<CefValue> value) {
  if (!value)
    return false;
  // The downcast holds because the values made in this file are all ValueImpl objects. |source|
  // refers into |value|, which the parameter keeps alive during the call.
  const Item& source = static_cast<ValueImpl*>(value.get())->item();
  // Children go through the typed setters so that the rules of adoption apply. A value read from
  // another container with GetValue holds an attached child, so this list receives a deep copy;
  // one built around a fresh list hands that list over by reference.
  if (source.list)
    return SetList(index, source.list.get());
  if (source.dict)
    return SetDictionary(index, source.dict.get());
  // Simple values are copied into the parameter of Store and keep no tie to |value|.
  return Store(index, source);
}

CefRefPtr<CefValue> DictionaryValueImpl::GetValue(const CefString& key) {
  auto it = items_.find(key);
  // Lets a caller tell a missing key from one that holds null, which gives a value.
  if (it == items_.end())
    return nullptr;
  return ValueOf(it->second);
}

bool DictionaryValueImpl::SetValue(const CefString& key, CefRefPtr<CefValue> value) {
  if (!value)
    return false;
  const Item& source = static_cast<ValueImpl*>(value.get())->item();
  // As for lists, nested containers must be adopted and not stored directly; otherwise one child
  // could end up under two parents.
  if (source.list)
    return SetList(key, source.list.get());
  if (source.dict)
    return SetDictionary(key, source.dict.get());
  return Store(key, source);
}

}  // namespace

// The new value is of type VTYPE_NULL until one of its setters is called.
CefRefPtr<CefValue> CefValue::Create() {
  CefRefPtr<ValueImpl> value(new ValueImpl());
  return value.get();
}

// The list starts empty and without a parent, so the first container it is set into normally
// shares it and does not copy it.
CefRefPtr<CefListValue> CefListValue::Create() {
  CefRefPtr<ListValueImpl> list(new ListValueImpl());
  return list.get();
}

// Starts empty and unattached as well; changes made through this reference after it has been
// adopted without a copy show in the parent.
CefRefPtr<CefDictionaryValue> CefDictionaryValue::Create() {
  CefRefPtr<DictionaryValueImpl> dict(new DictionaryValueImpl());
  return dict.get();
}
