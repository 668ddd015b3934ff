// CefValue, CefListValue and CefDictionaryValue.
#include <gtest/gtest.h>

#include <cstdint>

#include "include/cef_values.h"

namespace {

// Checks how CEF's value containers store, convert, copy and share data, using containers built in
// memory. Each test makes its own through Create(), so no state passes from one test to another.
// Reads of a wrong type, key or index are expected to give a zero value or a null pointer, while
// refused writes return false. The later tests cover ownership: a container holds its children by
// reference, and setting a child that already has a parent, or a container into itself, stores a
// copy.
TEST(ValuesTest, ScalarsRoundTripAndTypeMismatchesGiveZeroValues) {
  CefRefPtr<CefDictionaryValue> dict = CefDictionaryValue::Create();
  dict->SetBool("b", true);
  dict->SetInt("i", -42);
  dict->SetDouble("d", 2.5);
  dict->SetString("s", L"\u4e2d\u6587 text");
  dict->SetNull("n");

  EXPECT_EQ(dict->GetType("b"), VTYPE_BOOL);
  EXPECT_EQ(dict->GetType("i"), VTYPE_INT);
  EXPECT_EQ(dict->GetType("d"), VTYPE_DOUBLE);
  EXPECT_EQ(dict->GetType("s"), VTYPE_STRING);
  EXPECT_EQ(dict->GetType("n"), VTYPE_NULL);
  // A missing key gives VTYPE_INVALID and a stored null gives VTYPE_NULL, so the type is what
  // tells absence from null.
  EXPECT_EQ(dict->GetType("missing"), VTYPE_INVALID);
  EXPECT_TRUE(dict->GetBool("b"));
  EXPECT_EQ(dict->GetInt("i"), -42);
  EXPECT_DOUBLE_EQ(dict->GetDouble("d"), 2.5);
  EXPECT_EQ(dict->GetString("s").ToWString(), L"\u4e2d\u6587 text");

  // An int reads as a double; nothing else converts.
  EXPECT_DOUBLE_EQ(dict->GetDouble("i"), -42.0);
  // 2.5 is not cut to 2: the mismatch gives 0, and only GetType() can tell that from a stored 0.
  EXPECT_EQ(dict->GetInt("d"), 0);
  EXPECT_EQ(dict->GetString("i").ToWString(), L"");
  EXPECT_FALSE(dict->GetBool("s"));
  // Object getters answer a null pointer for a wrong type as well as for a missing key, so callers
  // must test before they dereference.
  EXPECT_EQ(dict->GetDictionary("s"), nullptr);
  EXPECT_EQ(dict->GetList("missing"), nullptr);
  EXPECT_EQ(dict->GetValue("missing"), nullptr);
}

TEST(ValuesTest, DictionaryKeysAreSortedAndRemovable) {
  CefRefPtr<CefDictionaryValue> dict = CefDictionaryValue::Create();
  dict->SetInt("b", 1);
  dict->SetInt("a", 2);
  dict->SetInt("c", 3);
  dict->SetInt("a", 4);  // replaces
  CefDictionaryValue::KeyList keys;
  // The keys went in as b, a, c and come back as a, b, c. Four sets leave three keys because the
  // second "a" overwrote the first.
  ASSERT_TRUE(dict->GetKeys(keys));
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_EQ(keys[0].ToString(), "a");
  EXPECT_EQ(keys[1].ToString(), "b");
  EXPECT_EQ(keys[2].ToString(), "c");
  EXPECT_EQ(dict->GetInt("a"), 4);
  EXPECT_TRUE(dict->Remove("b"));
  // The first call took the entry, so the second finds nothing and says so with false.
  EXPECT_FALSE(dict->Remove("b"));
  EXPECT_FALSE(dict->HasKey("b"));
  EXPECT_EQ(dict->GetSize(), 2u);
  EXPECT_TRUE(dict->Clear());
  EXPECT_EQ(dict->GetSize(), 0u);
}

TEST(ValuesTest, ListGrowsOnSetAndAnswersZeroValuesOutOfRange) {
  CefRefPtr<CefListValue> list = CefListValue::Create();
  // Setting index 3 of an empty list makes it 4 entries long. The entries skipped over are real
  // ones, so index 0 reads as null and not as invalid.
  EXPECT_TRUE(list->SetString(3, "x"));
  ASSERT_EQ(list->GetSize(), 4u);
  EXPECT_EQ(list->GetType(0), VTYPE_NULL);
  EXPECT_EQ(list->GetType(3), VTYPE_STRING);
  EXPECT_EQ(list->GetType(4), VTYPE_INVALID);
  EXPECT_EQ(list->GetInt(100), 0);
  EXPECT_EQ(list->GetString(100).ToString(), "");
  EXPECT_EQ(list->GetValue(100), nullptr);
  // Index 4 equals the size, so it is the first one past the end.
  EXPECT_FALSE(list->Remove(4));
  EXPECT_TRUE(list->Remove(0));
  // Removing entry 0 moves the later ones down, so "x" goes from index 3 to index 2.
  EXPECT_EQ(list->GetString(2).ToString(), "x");
  EXPECT_TRUE(list->SetSize(1));
  EXPECT_EQ(list->GetSize(), 1u);
}

TEST(ValuesTest, AbsurdListIndexesAndSizesAreRefusedAndChangeNothing) {
  CefRefPtr<CefListValue> list = CefListValue::Create();
  ASSERT_TRUE(list->SetInt(0, 7));
  // SIZE_MAX is here because index + 1 wraps to 0, which would pass a plain size check. One
  // billion does not wrap in that way, but growing to it would ask for a huge amount of memory.
  for (size_t index : {SIZE_MAX, SIZE_MAX - 1, size_t{1000000000}}) {
    EXPECT_FALSE(list->SetInt(index, 1)) << index;
    EXPECT_FALSE(list->SetNull(index)) << index;
    EXPECT_FALSE(list->SetSize(index)) << index;
  }
  EXPECT_EQ(list->GetSize(), 1u);
  EXPECT_EQ(list->GetInt(0), 7);
}

TEST(ValuesTest, ChildrenAreReferencedSoChangesShowInTheParent) {
  CefRefPtr<CefDictionaryValue> root = CefDictionaryValue::Create();
  root->SetDictionary("child", CefDictionaryValue::Create());
  root->SetList("items", CefListValue::Create());

  // Each getter call is separate, so the value is seen two lines down only if the getters hand out
  // the stored child and not a copy.
  root->GetDictionary("child")->SetInt("x", 7);
  root->GetList("items")->SetString(0, "first");
  EXPECT_EQ(root->GetDictionary("child")->GetInt("x"), 7);
  EXPECT_EQ(root->GetList("items")->GetString(0).ToString(), "first");

  // A CefValue made from a container's entry views the same child.
  CefRefPtr<CefValue> view = root->GetValue("child");
  ASSERT_EQ(view->GetType(), VTYPE_DICTIONARY);
  view->GetDictionary()->SetBool("seen", true);
  EXPECT_TRUE(root->GetDictionary("child")->GetBool("seen"));
}

TEST(ValuesTest, CopyIsDeep) {
  CefRefPtr<CefDictionaryValue> root = CefDictionaryValue::Create();
  CefRefPtr<CefListValue> list = CefListValue::Create();
  CefRefPtr<CefDictionaryValue> inner = CefDictionaryValue::Create();
  inner->SetString("k", "v");
  list->SetDictionary(0, inner);
  root->SetList("list", list);

  // The copy is taken before the two changes below, which reach into the original at different
  // depths: one inside the inner dictionary, one in the list around it.
  CefRefPtr<CefDictionaryValue> copy = root->Copy(false);
  root->GetList("list")->GetDictionary(0)->SetString("k", "changed");
  root->GetList("list")->SetInt(1, 5);
  EXPECT_EQ(copy->GetList("list")->GetDictionary(0)->GetString("k").ToString(), "v");
  EXPECT_EQ(copy->GetList("list")->GetSize(), 1u);

  CefRefPtr<CefValue> value = CefValue::Create();
  EXPECT_EQ(value->GetType(), VTYPE_NULL);
  value->SetList(root->GetList("list"));
  CefRefPtr<CefValue> value_copy = value->Copy();
  // This overwrites the dictionary at index 0 with an int. The copy made just before must still
  // hold a dictionary there.
  value->GetList()->SetInt(0, 1);
  EXPECT_EQ(value_copy->GetList()->GetType(0), VTYPE_DICTIONARY);
}

TEST(ValuesTest, CopyCanLeaveOutEmptyChildren) {
  CefRefPtr<CefDictionaryValue> root = CefDictionaryValue::Create();
  root->SetDictionary("empty", CefDictionaryValue::Create());
  root->SetList("empty_list", CefListValue::Create());
  // This dictionary has one entry, but that entry is empty. Leaving the entry out makes the parent
  // empty too, so it must go as well: pruning works from the inside out.
  CefRefPtr<CefDictionaryValue> only_empty = CefDictionaryValue::Create();
  only_empty->SetDictionary("e", CefDictionaryValue::Create());
  root->SetDictionary("nested_empty", only_empty);
  root->SetInt("kept", 1);

  CefRefPtr<CefDictionaryValue> copy = root->Copy(true);
  EXPECT_EQ(copy->GetSize(), 1u);
  EXPECT_TRUE(copy->HasKey("kept"));
  EXPECT_EQ(root->Copy(false)->GetSize(), 4u);
}

TEST(ValuesTest, SettingAContainerIntoItselfStoresACopyInsteadOfACycle) {
  CefRefPtr<CefListValue> list = CefListValue::Create();
  list->SetInt(0, 1);
  EXPECT_TRUE(list->SetList(1, list));
  ASSERT_EQ(list->GetType(1), VTYPE_LIST);
  // The stored entry is another object, a copy of the list that starts with the same 1. Storing
  // the list itself would make it its own child.
  EXPECT_NE(list->GetList(1).get(), list.get());
  EXPECT_EQ(list->GetList(1)->GetInt(0), 1);

  // a holds b; setting a into b must not make a cycle either.
  CefRefPtr<CefDictionaryValue> a = CefDictionaryValue::Create();
  CefRefPtr<CefDictionaryValue> b = CefDictionaryValue::Create();
  a->SetDictionary("b", b);
  // Here a has no parent yet, so checking for a parent is not enough. That a already contains b
  // must be noticed as well.
  b->SetDictionary("a", a);
  CefRefPtr<CefDictionaryValue> copy = a->Copy(false);  // would never end with a cycle
  EXPECT_TRUE(copy->GetDictionary("b")->HasKey("a"));
}

TEST(ValuesTest, AChildThatHasAParentIsCopiedWhenSetElsewhere) {
  CefRefPtr<CefDictionaryValue> first = CefDictionaryValue::Create();
  CefRefPtr<CefDictionaryValue> second = CefDictionaryValue::Create();
  first->SetDictionary("child", CefDictionaryValue::Create());
  second->SetDictionary("child", first->GetDictionary("child"));
  second->GetDictionary("child")->SetInt("only_in_second", 1);
  EXPECT_FALSE(first->GetDictionary("child")->HasKey("only_in_second"));

  // Once removed from its parent it can be adopted again.
  CefRefPtr<CefDictionaryValue> loose = first->GetDictionary("child");
  // Removal ends the tie to the parent, while loose keeps the child alive.
  first->Remove("child");
  second->SetDictionary("adopted", loose);
  // Written through loose after the set, so it shows in second only if the child itself was
  // stored.
  loose->SetInt("later", 2);
  EXPECT_EQ(second->GetDictionary("adopted")->GetInt("later"), 2);
}

TEST(ValuesTest, NullArgumentsAreRefused) {
  CefRefPtr<CefDictionaryValue> dict = CefDictionaryValue::Create();
  CefRefPtr<CefListValue> list = CefListValue::Create();
  CefRefPtr<CefValue> value = CefValue::Create();
  EXPECT_FALSE(dict->SetDictionary("x", nullptr));
  EXPECT_FALSE(dict->SetValue("x", nullptr));
  EXPECT_FALSE(list->SetList(0, nullptr));
  EXPECT_FALSE(value->SetDictionary(nullptr));
  // A refused set must leave no trace: no key "x", and no list grown to size 1 for index 0.
  EXPECT_EQ(dict->GetSize(), 0u);
  EXPECT_EQ(list->GetSize(), 0u);
}

}  // namespace
