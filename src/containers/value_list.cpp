/*
 * Implements a singly linked list that owns its nodes from head onward, with a raw tail pointer
 * for appending; reading by position walks from the head.
 */
#include "containers/value_list.h"

value_list::value_list() = default;

// Iterative, so that a long list cannot exhaust the stack.
value_list::~value_list() {
  while (head) head = std::move(head->next);
}

std::unique_ptr<value_list> value_list_new() {
  return std::make_unique<value_list>();
}

std::unique_ptr<value_list_node> value_list_node_new(node_value value) {
  auto node = std::make_unique<value_list_node>();
  node->value = std::move(value);
  return node;
}

// The node must be non-null and not linked to others, since count and tail advance by exactly one
// node.
void value_list_append(value_list& list, std::unique_ptr<value_list_node> node) {
  ++list.count;
  // Taken before the move, which leaves node null.
  value_list_node* raw = node.get();
  if (!list.tail) {
    list.head = std::move(node);
  } else {
    list.tail->next = std::move(node);
  }
  list.tail = raw;
}

const node_value* value_list_get(const value_list* list, uint32_t position, int type) {
  // A null list reads as empty, so callers need not test for it.
  if (!list || position >= list->count) return nullptr;
  const value_list_node* node = list->head.get();
  for (uint32_t i = 0; node && i < position; ++i) node = node->next.get();
  if (!node || node->value.type() != type) return nullptr;
  return &node->value;
}

const std::string* value_list_get_string(const value_list* list, uint32_t position) {
  const node_value* v = value_list_get(list, position, ntString);
  return v ? v->text() : nullptr;
}

void value_list_free(std::unique_ptr<value_list>& list) {
  list.reset();
}
