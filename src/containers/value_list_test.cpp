/*
 * Checks that values keep their append order and that a get with a null list, an index past the
 * end or the wrong type yields null.
 */
#include "containers/value_list.h"

#include <gtest/gtest.h>

#include "containers/dict_hash.h"

namespace {

// Three strings, so 0 to 2 are the valid indexes and 3 is the first past the end.
std::unique_ptr<value_list> Abc() {
  auto list = value_list_new();
  for (const char* s : {"a", "b", "c"})
    value_list_append(*list, value_list_node_new(make_string_value(s)));
  return list;
}

TEST(ValueList, AppendAndGet) {
  auto empty = value_list_new();
  EXPECT_EQ(empty->count, 0u);
  EXPECT_EQ(value_list_get(empty.get(), 0, ntString), nullptr);
  EXPECT_EQ(value_list_get(nullptr, 0, ntString), nullptr);

  auto list = Abc();
  EXPECT_EQ(list->count, 3u);
  EXPECT_EQ(*value_list_get_string(list.get(), 0), "a");
  EXPECT_EQ(*value_list_get_string(list.get(), 2), "c");
  EXPECT_EQ(value_list_get(list.get(), 3, ntString), nullptr);
  EXPECT_EQ(value_list_get(list.get(), 0, ntDict), nullptr);
}

}  // namespace
