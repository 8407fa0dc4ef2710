#include "config/conf_print.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

void AddTextValue(dict_hash& dict, const char* key, const char* value) {
  dict_hash_add(dict, key, make_string_value(value));
}

std::unique_ptr<value_list> AbcList() {
  auto list = value_list_new();
  for (const char* s : {"a", "b", "c"})
    value_list_append(*list, value_list_node_new(make_string_value(s)));
  return list;
}

TEST(ConfPrint, PrintDict) {
  auto dict = dict_hash_new(8);
  AddTextValue(*dict, "a", "b");
  testing::internal::CaptureStdout();
  print_dict(*dict);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "key = a; value = b\n");

  auto root = dict_hash_new(16);
  dict_hash_add(*root, "SETUP", make_dict_value(dict_hash_new(8)));
  dict_hash* setup = dict_hash_find_typed(*root, "SETUP", ntDict)->dict();
  AddTextValue(*setup, "hash", "secret==");
  AddTextValue(*setup, "login", "me");
  auto list = value_list_new();
  value_list_append(*list, value_list_node_new(make_string_value("c")));
  dict_hash_add(*root, "L", make_list_value(std::move(list)));
  testing::internal::CaptureStdout();
  print_dict(*root);
  // The access hash is never shown in the clear.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "key = SETUP; value = ntDict\n"
            "key = login; value = me\n"
            "key = hash; value = ********\n"
            "key = L; value = ntList\n"
            "c\n");
}

TEST(ConfPrint, PrintNestedValues) {
  auto list = value_list_new();
  value_list_append(*list, value_list_node_new(make_string_value("a")));
  auto dict = dict_hash_new(8);
  dict_hash_add(*dict, "k", make_string_value("v"));
  value_list_append(*list, value_list_node_new(make_dict_value(std::move(dict))));
  value_list_append(*list, value_list_node_new(make_list_value(AbcList())));

  FILE* out = tmpfile();
  ASSERT_NE(out, nullptr);
  value_list_print(*list, out);
  rewind(out);
  std::string printed;
  for (int c; (c = fgetc(out)) != EOF;) printed.push_back(static_cast<char>(c));
  fclose(out);
  EXPECT_EQ(printed, "a\nk=v\n" + std::string(46, '-') + "\na\nb\nc\n");
  value_list_free(list);
  EXPECT_EQ(list, nullptr);
}

}  // namespace
