/*
 * Pins down the hash values, the growth points and the iteration order, which together fix the
 * order of written output. Most cases build a small dictionary through AddText and compare either
 * its Keys in visiting order or a single FindText result. The others cover duplicates, typed
 * lookup, nested values, emptying and the aborts on broken preconditions. Expected orders depend
 * on the starting bucket count, so changing a size changes them.
 */
#include "containers/dict_hash.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "containers/value_list.h"

namespace {

// Walks to the end, where the cursor must have been reset to null.
std::vector<std::string> Keys(const dict_hash& dict) {
  std::vector<std::string> keys;
  std::unique_ptr<dict_hash_iter> cursor;
  while (const dict_hash_node* n = dict_hash_next(dict, cursor)) keys.push_back(n->key);
  EXPECT_EQ(cursor, nullptr);
  return keys;
}

void AddText(dict_hash& dict, const std::string& key, const std::string& value) {
  dict_hash_add(dict, key, make_string_value(value));
}

std::string FindText(const dict_hash& dict, const char* key) {
  const node_value* v = dict_hash_find_typed(dict, key, ntString);
  return v ? *v->text() : "<none>";
}

TEST(DictHashString, KnownValues) {
  // For "abc" the shifted bytes are 0x61, 0xC4 and 0x18C, which XOR to 0x129. The last two rows
  // fix the sign extension of bytes above 0x7F.
  struct Case {
    std::string key;
    uint32_t hash;
  } cases[] = {
      {"", 0},
      {"a", 0x61},
      {"abc", 0x129},
      {"SETUP", 0x371},
      {"TARGETS", 0x207},
      {"CHANNELS", 0xCB},
      {"JOBS", 0x344},
      {"login", 0x208},
      {"serial", 0x280},
      {"lastSync", 0xC3},
      {"\xE9", 0xFFFFFFE9},
      {"a\xE9", 0xFFFFFFB3},
  };
  for (const Case& c : cases) EXPECT_EQ(dict_hash_string(c.key.c_str()), c.hash) << c.key;
}

TEST(DictHash, GrowsAtNinetyPercent) {
  struct Case {
    // grows_at is 90 % of size rounded down: 64 * 90 / 100 = 57.
    uint32_t size;
    uint32_t grows_at;
  } cases[] = {{8, 7}, {16, 14}, {32, 28}, {64, 57}, {128, 115}};
  for (const Case& c : cases) {
    auto dict = dict_hash_new(c.size);
    dict_hash* before = dict.get();
    // Stops one entry short of the threshold, so the next add is the one that must double the
    // table.
    for (uint32_t i = 1; i < c.grows_at; ++i) AddText(*dict, "k" + std::to_string(i), "v");
    EXPECT_EQ(dict->size, c.size);
    AddText(*dict, "last", "v");
    EXPECT_EQ(dict->size, 2 * c.size) << c.size;
    EXPECT_EQ(dict->mask, 2 * c.size - 1);
    EXPECT_EQ(dict->count, c.grows_at);
    EXPECT_EQ(dict.get(), before);  // grown in place
    for (uint32_t i = 1; i < c.grows_at; ++i)
      EXPECT_EQ(FindText(*dict, ("k" + std::to_string(i)).c_str()), "v");
  }
}

TEST(DictHash, SectionOrderByBucketCount) {
  // With 32 buckets the four names fall into 17, 7, 11 and 4. With 16, only SETUP moves, from 17
  // to 1, and so goes from last to first.
  const char* sections[] = {"SETUP", "TARGETS", "CHANNELS", "JOBS"};
  auto big = dict_hash_new(32);
  auto small = dict_hash_new(16);
  for (const char* s : sections) {
    AddText(*big, s, "");
    AddText(*small, s, "");
  }
  EXPECT_THAT(Keys(*big), testing::ElementsAre("JOBS", "TARGETS", "CHANNELS", "SETUP"));
  EXPECT_THAT(Keys(*small), testing::ElementsAre("SETUP", "JOBS", "TARGETS", "CHANNELS"));
}

// Entries that share a new bucket come out of a growth in the reverse of
// their old visiting order, exactly as re-adding them one by one would.
TEST(DictHash, GrowthKeepsReaddingOrder) {
  // The seventh add, "initiator", triggers the growth. It then heads old bucket 0 in front of
  // "serial"; both land in new bucket 0, where "serial" is relinked last and comes out first.
  const char* params[] = {"doctype", "serial",  "target",   "account",
                          "access",  "product", "initiator"};
  auto dict = dict_hash_new(8);
  for (const char* p : params) AddText(*dict, p, p);
  EXPECT_EQ(dict->size, 16u);
  EXPECT_THAT(Keys(*dict), testing::ElementsAre("serial", "initiator", "access", "account",
                                                "doctype", "target", "product"));
}

// One bucket has threshold 0, so the table goes to 2; there the threshold is 1, which one entry
// reaches, so it goes to 4, with threshold 3.
TEST(DictHash, TinyTableGrowsTwice) {
  auto dict = dict_hash_new(1);
  AddText(*dict, "a", "1");
  EXPECT_EQ(dict->size, 4u);
  EXPECT_EQ(FindText(*dict, "a"), "1");
}

// Two entries stay below the threshold of 7, so no growth reverses the chain: the later value is
// found first, and removing it uncovers the earlier one.
TEST(DictHash, DuplicateKeys) {
  auto dict = dict_hash_new(8);
  AddText(*dict, "k", "1");
  AddText(*dict, "k", "2");
  EXPECT_EQ(dict->count, 2u);
  EXPECT_EQ(FindText(*dict, "k"), "2");
  dict_hash_remove(*dict, "k");
  EXPECT_EQ(FindText(*dict, "k"), "1");
  dict_hash_remove(*dict, "k");
  EXPECT_EQ(dict_hash_find(*dict, "k"), nullptr);
  EXPECT_EQ(dict->count, 0u);
}

TEST(DictHash, TypedLookupAndReplace) {
  auto dict = dict_hash_new(8);
  dict_hash_add(*dict, "sec", make_dict_value(dict_hash_new(8)));
  EXPECT_EQ(dict_hash_find_typed(*dict, "sec", ntString), nullptr);
  ASSERT_NE(dict_hash_find(*dict, "sec"), nullptr);
  EXPECT_NE(dict_hash_find_typed(*dict, "sec", ntDict), nullptr);

  dict_hash_replace(*dict, "absent", make_string_value("x"));
  // Replace never changes an entry's type, so the dictionary under "sec" must still be there.
  dict_hash_replace(*dict, "sec", make_string_value("x"));  // type differs: no match
  EXPECT_EQ(dict->count, 1u);
  EXPECT_EQ(dict_hash_find_typed(*dict, "sec", ntString), nullptr);

  AddText(*dict, "k", "old");
  dict_hash_replace(*dict, "k", make_string_value("new"));
  EXPECT_EQ(FindText(*dict, "k"), "new");
}

TEST(DictHash, NestedValuesSurviveGrowth) {
  auto dict = dict_hash_new(8);
  dict_hash_add(*dict, "inner", make_dict_value(dict_hash_new(8)));
  // The raw pointer is kept across the growth below to show that nested dictionaries do not move.
  dict_hash* inner = dict_hash_find_typed(*dict, "inner", ntDict)->dict();
  AddText(*inner, "x", "1");
  auto list = value_list_new();
  value_list_append(*list, value_list_node_new(make_string_value("cell")));
  dict_hash_add(*dict, "list", make_list_value(std::move(list)));
  for (int i = 0; i < 10; ++i) AddText(*dict, "k" + std::to_string(i), "v");
  // The twelve entries pass the threshold of 7 once but stay under the next one, 14.
  EXPECT_EQ(dict->size, 16u);
  EXPECT_EQ(dict_hash_find_typed(*dict, "inner", ntDict)->dict(), inner);
  EXPECT_EQ(FindText(*inner, "x"), "1");
  node_value* l = dict_hash_find_typed(*dict, "list", ntList);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(*value_list_get_string(l->list(), 0), "cell");
}

TEST(DictHash, EmptyIterationAndRelease) {
  auto dict = dict_hash_new(8);
  std::unique_ptr<dict_hash_iter> cursor;
  // Even on an empty dictionary the step creates a cursor and resets it before returning.
  EXPECT_EQ(dict_hash_next(*dict, cursor), nullptr);
  EXPECT_EQ(cursor, nullptr);
  AddText(*dict, "a", "b");
  dict_hash_deep_empty(*dict);
  EXPECT_EQ(dict->count, 0u);
  EXPECT_TRUE(Keys(*dict).empty());
  // Emptying must leave the table usable for new entries.
  AddText(*dict, "a", "c");
  EXPECT_EQ(FindText(*dict, "a"), "c");
  dict_hash_free(dict);
  EXPECT_EQ(dict, nullptr);
}

TEST(DictHashDeathTest, BrokenPreconditionsStop) {
  EXPECT_DEATH(dict_hash_new(0), "dicthash: dict_hash_new: .*\"size\"");
  EXPECT_DEATH(dict_hash_new(12), "dicthash: dict_hash_new: .*\"!\\(size & \\(size - 1\\)\\)\"");
  auto dict = dict_hash_new(8);
  // Bucket 1 is still empty, which trips the first check. Each death statement runs in a child
  // process, so dict stays intact here.
  EXPECT_DEATH(dict_hash_remove(*dict, "a"), "dicthash: dict_hash_remove: .*\"node\"");
  AddText(*dict, "a", "1");
  AddText(*dict, "i", "1");  // 0x69 shares bucket 1 with 0x61
  // 0x71 also falls into bucket 1, so the chain is walked to its end without a match and the
  // second check stops it.
  EXPECT_DEATH(dict_hash_remove(*dict, "q"), "dicthash: dict_hash_remove: .*\"removed\"");
}

}  // namespace
