// Chained hash table from text keys to typed values. Its iteration order
// (bucket 0 upward, each chain from its head) decides the order of lines in
// zarv.conf and of request parameters, so hashing, bucket selection, head
// insertion and the growth rule must not change.
#ifndef ZARV_CONTAINERS_DICT_HASH_H_
#define ZARV_CONTAINERS_DICT_HASH_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "containers/node_value.h"

using dict_hash_fn = uint32_t (*)(const char* key);
using dict_compare_fn = int (*)(const char* a, const char* b);

struct dict_hash_node {
  std::unique_ptr<dict_hash_node> next;
  std::string key;
  node_value value;  // value.type is the entry's node_type
};

struct dict_hash {
  dict_hash() = default;
  ~dict_hash();  // releases chains one entry at a time: no deep recursion
  dict_hash(const dict_hash&) = delete;
  dict_hash& operator=(const dict_hash&) = delete;

  std::vector<std::unique_ptr<dict_hash_node>> node_table;
  uint32_t size = 0;
  uint32_t count = 0;
  uint32_t mask = 0;
  dict_hash_fn hash_fn = nullptr;
  dict_compare_fn compare_fn = nullptr;
};

struct dict_hash_iter {
  const dict_hash_node* node = nullptr;
  uint32_t bucket = 0;
};

// The hash every dictionary of zarv uses: bytes sign-extended, shifted by
// 0, 1, 2, 3, 0, ... bits and XORed together.
uint32_t dict_hash_string(const char* key);
// Byte-wise comparison, 0 when equal (strcmp).
int dict_hash_compare(const char* a, const char* b);

// `size` must be a non-zero power of two; broken preconditions abort.
std::unique_ptr<dict_hash> dict_hash_new(uint32_t size, dict_hash_fn hash_fn = dict_hash_string,
                                         dict_compare_fn compare_fn = dict_hash_compare);

// Inserts at the head of the key's chain, never checking for an equal key.
// When the count reaches 90 % of the buckets the dictionary doubles in place:
// its entries are relinked in the order a fresh insertion of each, in
// iteration order, would give. The dictionary and every entry keep their
// addresses, so pointers to them (and to values) stay valid.
void dict_hash_add(dict_hash& dict, std::string key, node_value value);

// Removes and releases the first entry of the key's chain with an equal key.
// The key must be present.
void dict_hash_remove(dict_hash& dict, const char* key);

// First entry with an equal key (and type) whose value is not null. A const
// dictionary hands out const values.
const node_value* dict_hash_find(const dict_hash& dict, const char* key);
node_value* dict_hash_find(dict_hash& dict, const char* key);
const node_value* dict_hash_find_typed(const dict_hash& dict, const char* key, int type);
node_value* dict_hash_find_typed(dict_hash& dict, const char* key, int type);

// Sets the value of the first entry with an equal key and value.type. The
// previous value is released. Nothing happens when no entry matches.
void dict_hash_replace(dict_hash& dict, const char* key, node_value value);

// One step of iteration. `cursor` is null before the first step; it is
// created here and reset to null when the end is reached.
const dict_hash_node* dict_hash_next(const dict_hash& dict,
                                     std::unique_ptr<dict_hash_iter>& cursor);

// Releases every entry with its key and value; the dictionary stays usable.
void dict_hash_deep_empty(dict_hash& dict);
// Releases the dictionary with everything in it; the handle becomes null.
// Scope exit of the handle does the same.
void dict_hash_free(std::unique_ptr<dict_hash>& dict);

#endif  // ZARV_CONTAINERS_DICT_HASH_H_
