/*
 * Defines the parts of node_value that need the full dict_hash and value_list types, which its
 * header only declares: destroying or moving the owning pointers, and building values from them.
 */
#include "containers/node_value.h"

#include "containers/dict_hash.h"
#include "containers/value_list.h"

node_value::node_value() = default;
node_value::node_value(node_value&&) noexcept = default;
// A moved-from value keeps its type: one that held a dictionary still reports ntDict, but dict()
// is then null.
node_value& node_value::operator=(node_value&&) noexcept = default;
node_value::~node_value() = default;

const dict_hash* node_value::dict() const {
  const auto* held = std::get_if<std::unique_ptr<dict_hash>>(&held_);
  return held ? held->get() : nullptr;
}

dict_hash* node_value::dict() {
  auto* held = std::get_if<std::unique_ptr<dict_hash>>(&held_);
  return held ? held->get() : nullptr;
}

const value_list* node_value::list() const {
  const auto* held = std::get_if<std::unique_ptr<value_list>>(&held_);
  return held ? held->get() : nullptr;
}

value_list* node_value::list() {
  auto* held = std::get_if<std::unique_ptr<value_list>>(&held_);
  return held ? held->get() : nullptr;
}

node_value make_string_value(std::string text) {
  node_value v;
  v.held_ = std::move(text);
  return v;
}

node_value make_dict_value(std::unique_ptr<dict_hash> dict) {
  node_value v;
  // Without this test a null pointer would be stored as ntDict, and is_null() would be false.
  if (dict) v.held_ = std::move(dict);
  return v;
}

node_value make_list_value(std::unique_ptr<value_list> list) {
  node_value v;
  if (list) v.held_ = std::move(list);
  return v;
}
