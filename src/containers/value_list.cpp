#include "containers/value_list.h"

#include "containers/dict_hash.h"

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

void value_list_append(value_list& list, std::unique_ptr<value_list_node> node) {
  ++list.count;
  value_list_node* raw = node.get();
  if (!list.tail) {
    list.head = std::move(node);
  } else {
    list.tail->next = std::move(node);
  }
  list.tail = raw;
}

const node_value* value_list_get(const value_list* list, uint32_t position, int type) {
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

void value_list_print(const value_list& list, FILE* out) {
  for (const value_list_node* node = list.head.get(); node; node = node->next.get()) {
    const node_value& v = node->value;
    switch (v.type()) {
      case ntString:
        fprintf(out, "%s\n", v.text()->c_str());
        break;
      case ntDict: {
        std::unique_ptr<dict_hash_iter> cursor;
        while (const dict_hash_node* n = dict_hash_next(*v.dict(), cursor)) {
          const std::string* text = n->value.text();
          fprintf(out, "%s=%s\n", n->key.c_str(), text ? text->c_str() : "NULL");
        }
        fprintf(out, "----------------------------------------------\n");
        break;
      }
      case ntList:
        value_list_print(*v.list(), out);
        break;
      case ntNone:
        break;
    }
  }
}
