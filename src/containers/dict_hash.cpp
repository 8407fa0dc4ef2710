/*
 * Keeps owned nodes in singly linked chains hung from a bucket table whose size is a power of two.
 * Adding links a node at its chain's head and may double the table, which relinks the same nodes
 * without copying them. Lookup, replace and remove hash the key the same way and walk that one
 * chain, taking the first match from the head. Iteration keeps its place in a cursor held by the
 * caller.
 */
#include "containers/dict_hash.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Broken preconditions stop the process in every build type.
void Check(bool ok, const char* operation, const char* condition) {
  if (ok) return;
  fprintf(stderr, "dicthash: %s: assertion \"%s\" failed\n", operation, condition);
  abort();
}

// The mask replaces a modulo, which works only for a power-of-two size: hash 0x371 in 32 buckets
// gives 0x371 & 31 = 17.
uint32_t Bucket(const dict_hash& dict, const char* key) {
  return dict.hash_fn(key) & dict.mask;
}

// Doubles the bucket count. Each entry, taken in the old iteration order, is
// linked in front of its new chain: the order re-adding it would give.
void Grow(dict_hash& dict) {
  std::vector<std::unique_ptr<dict_hash_node>> old = std::move(dict.node_table);
  dict.size *= 2;
  // Bucket reads the mask, so it must be set before the entries are relinked.
  dict.mask = dict.size - 1;
  dict.node_table = std::vector<std::unique_ptr<dict_hash_node>>(dict.size);
  for (std::unique_ptr<dict_hash_node>& head : old) {
    std::unique_ptr<dict_hash_node> node = std::move(head);
    while (node) {
      // Taken off first, because node->next is overwritten with the new chain.
      std::unique_ptr<dict_hash_node> rest = std::move(node->next);
      std::unique_ptr<dict_hash_node>& slot = dict.node_table[Bucket(dict, node->key.c_str())];
      node->next = std::move(slot);
      // Entries that stay together swap order. This includes equal keys: a chain 2, 1 becomes 1,
      // 2, so lookup then meets the older one first.
      slot = std::move(node);
      node = std::move(rest);
    }
  }
}

// Threshold of a table: it grows once count reaches 90 % of its buckets.
bool AtThreshold(const dict_hash& dict) {
  // The division rounds down: 8 buckets give 720 / 100 = 7, and one bucket gives 0.
  return dict.count >= static_cast<uint32_t>(dict.size * 90u / 100u);
}

// dict_hash_find_typed's type for dict_hash_find: any.
constexpr int kAnyType = -1;

// Releases a chain iteratively, so long chains cannot exhaust the stack.
void ReleaseChain(std::unique_ptr<dict_hash_node>& head) {
  while (head) head = std::move(head->next);
}

}  // namespace

dict_hash::~dict_hash() {
  for (std::unique_ptr<dict_hash_node>& head : node_table) ReleaseChain(head);
}

uint32_t dict_hash_string(const char* key) {
  uint32_t h = 0;
  unsigned shift = 0;
  for (const char* p = key; *p; ++p) {
    // Going through signed char gives the same hash whether plain char is signed or not: byte 0xE9
    // becomes 0xFFFFFFE9.
    uint32_t byte = static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*p)));
    h ^= byte << shift;
    shift = (shift + 1) % 4;
  }
  return h;
}

int dict_hash_compare(const char* a, const char* b) {
  return strcmp(a, b);
}

std::unique_ptr<dict_hash> dict_hash_new(uint32_t size, dict_hash_fn hash_fn,
                                         dict_compare_fn compare_fn) {
  // Zero needs its own check, since 0 & (0 - 1) is 0 and would pass the next one. A size of 12
  // fails there: 12 & 11 is 8.
  Check(size != 0, "dict_hash_new", "size");
  Check(!(size & (size - 1)), "dict_hash_new", "!(size & (size - 1))");
  auto dict = std::make_unique<dict_hash>();
  dict->node_table.resize(size);
  dict->size = size;
  dict->mask = size - 1;
  // Keys that compare equal must also hash alike, or lookup walks the wrong chain.
  dict->hash_fn = hash_fn;
  dict->compare_fn = compare_fn;
  return dict;
}

void dict_hash_add(dict_hash& dict, std::string key, node_value value) {
  auto node = std::make_unique<dict_hash_node>();
  node->key = std::move(key);
  node->value = std::move(value);
  // Hashes the node's key, because the parameter has already been moved from.
  std::unique_ptr<dict_hash_node>& slot = dict.node_table[Bucket(dict, node->key.c_str())];
  node->next = std::move(slot);
  slot = std::move(node);
  ++dict.count;
  // A table of one bucket grows twice in a row; the loop keeps that.
  while (AtThreshold(dict)) Grow(dict);
}

void dict_hash_remove(dict_hash& dict, const char* key) {
  // Points at the pointer that owns the entry, either the bucket slot or a predecessor's next, so
  // removing a head needs no special case.
  std::unique_ptr<dict_hash_node>* link = &dict.node_table[Bucket(dict, key)];
  Check(*link != nullptr, "dict_hash_remove", "node");
  while (*link && dict.compare_fn((*link)->key.c_str(), key) != 0) link = &(*link)->next;
  Check(*link != nullptr, "dict_hash_remove", "removed");
  std::unique_ptr<dict_hash_node> removed = std::move(*link);
  *link = std::move(removed->next);
  --dict.count;
}

const node_value* dict_hash_find_typed(const dict_hash& dict, const char* key, int type) {
  for (const dict_hash_node* n = dict.node_table[Bucket(dict, key)].get(); n; n = n->next.get()) {
    // Entries holding nothing are passed over, so even a search for ntNone returns null.
    if (dict.compare_fn(n->key.c_str(), key) == 0 && !n->value.is_null() &&
        (type == kAnyType || n->value.type() == type))
      return &n->value;
  }
  return nullptr;
}

node_value* dict_hash_find_typed(dict_hash& dict, const char* key, int type) {
  // The const reference selects the const overload; passing dict itself would call this function
  // again without end.
  const dict_hash& view = dict;
  return const_cast<node_value*>(dict_hash_find_typed(view, key, type));
}

const node_value* dict_hash_find(const dict_hash& dict, const char* key) {
  return dict_hash_find_typed(dict, key, kAnyType);
}

node_value* dict_hash_find(dict_hash& dict, const char* key) {
  return dict_hash_find_typed(dict, key, kAnyType);
}

void dict_hash_replace(dict_hash& dict, const char* key, node_value value) {
  for (dict_hash_node* n = dict.node_table[Bucket(dict, key)].get(); n; n = n->next.get()) {
    // An equal key of another type does not end the search. The matching node stays in its place,
    // so iteration order is unchanged.
    if (dict.compare_fn(n->key.c_str(), key) == 0 && n->value.type() == value.type()) {
      n->value = std::move(value);
      return;
    }
  }
}

// Do not add or remove entries between steps: the cursor holds a raw node pointer that a removal
// can leave dangling, and growth makes its bucket number stale.
const dict_hash_node* dict_hash_next(const dict_hash& dict,
                                     std::unique_ptr<dict_hash_iter>& cursor) {
  if (!cursor) cursor = std::make_unique<dict_hash_iter>();
  if (cursor->node) {
    if (cursor->node->next) {
      cursor->node = cursor->node->next.get();
      return cursor->node;
    }
    ++cursor->bucket;
  }
  for (; cursor->bucket < dict.size; ++cursor->bucket) {
    if (dict.node_table[cursor->bucket]) {
      cursor->node = dict.node_table[cursor->bucket].get();
      return cursor->node;
    }
  }
  // A further call with this cursor starts again at bucket 0.
  cursor.reset();
  return nullptr;
}

void dict_hash_deep_empty(dict_hash& dict) {
  for (std::unique_ptr<dict_hash_node>& head : dict.node_table) ReleaseChain(head);
  // The table keeps its grown size, so refilling it can give another order than a new, smaller
  // table.
  dict.count = 0;
}

void dict_hash_free(std::unique_ptr<dict_hash>& dict) {
  dict.reset();
}
