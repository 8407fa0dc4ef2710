// Ordered list of typed values with constant-time append: the cells of one
// parsed CSV line, or a list nested in a dictionary.
#ifndef ZARV_CONTAINERS_VALUE_LIST_H_
#define ZARV_CONTAINERS_VALUE_LIST_H_

#include <cstdint>
#include <memory>

#include "containers/node_value.h"

struct value_list_node {
  node_value value;  // value.type is the node's node_type
  std::unique_ptr<value_list_node> next;
};

struct value_list {
  value_list();
  ~value_list();
  uint32_t count = 0;
  std::unique_ptr<value_list_node> head;
  value_list_node* tail = nullptr;
};

std::unique_ptr<value_list> value_list_new();
std::unique_ptr<value_list_node> value_list_node_new(node_value value);
void value_list_append(value_list& list, std::unique_ptr<value_list_node> node);
// The value at `position` when the node there has `type`, else null.
const node_value* value_list_get(const value_list* list, uint32_t position, int type);
// Text of an ntString node at `position`, else null.
const std::string* value_list_get_string(const value_list* list, uint32_t position);
// Releases the list with its nodes and values; the handle becomes null. Scope
// exit of the handle does the same.
void value_list_free(std::unique_ptr<value_list>& list);

#endif  // ZARV_CONTAINERS_VALUE_LIST_H_
