#include "containers/node_value.h"

#include "containers/dict_hash.h"
#include "containers/value_list.h"

node_value::node_value() = default;
node_value::node_value(node_value&&) noexcept = default;
node_value& node_value::operator=(node_value&&) noexcept = default;
node_value::~node_value() = default;

node_value make_string_value(std::string text) {
  node_value v;
  v.type = ntString;
  v.text = std::make_unique<std::string>(std::move(text));
  return v;
}

node_value make_dict_value(std::unique_ptr<dict_hash> dict) {
  node_value v;
  v.type = ntDict;
  v.dict = std::move(dict);
  return v;
}

node_value make_list_value(std::unique_ptr<value_list> list) {
  node_value v;
  v.type = ntList;
  v.list = std::move(list);
  return v;
}
