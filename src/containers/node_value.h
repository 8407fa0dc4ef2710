// A typed value as held by a dictionary entry or a list node. The holder owns
// the value; dictionaries and lists can nest inside each other.
#ifndef ZARV_CONTAINERS_NODE_VALUE_H_
#define ZARV_CONTAINERS_NODE_VALUE_H_

#include <memory>
#include <string>

enum node_type : int {
  ntString = 1,
  ntDict = 2,
  ntList = 3,
};

struct dict_hash;
struct value_list;

struct node_value {
  node_value();
  node_value(node_value&&) noexcept;
  node_value& operator=(node_value&&) noexcept;
  ~node_value();

  // Holds nothing when all three are null. A value of a type other than the
  // three above keeps its bytes in `text`, like a string.
  int type = 0;
  std::unique_ptr<std::string> text;
  std::unique_ptr<dict_hash> dict;
  std::unique_ptr<value_list> list;

  bool is_null() const { return !text && !dict && !list; }
};

node_value make_string_value(std::string text);
node_value make_dict_value(std::unique_ptr<dict_hash> dict);
node_value make_list_value(std::unique_ptr<value_list> list);

#endif  // ZARV_CONTAINERS_NODE_VALUE_H_
