// A typed value as held by a dictionary entry or a list node: nothing, a
// text, a dictionary or a list. The holder owns the value; dictionaries and
// lists can nest inside each other.
#ifndef ZARV_CONTAINERS_NODE_VALUE_H_
#define ZARV_CONTAINERS_NODE_VALUE_H_

#include <memory>
#include <string>
#include <variant>

enum node_type : int {
  ntNone = 0,
  ntString = 1,
  ntDict = 2,
  ntList = 3,
};

struct dict_hash;
struct value_list;

class node_value {
 public:
  node_value();  // holds nothing
  node_value(node_value&&) noexcept;
  node_value& operator=(node_value&&) noexcept;
  ~node_value();

  node_type type() const { return static_cast<node_type>(held_.index()); }
  bool is_null() const { return type() == ntNone; }

  // The held value of that type, else null.
  const std::string* text() const { return std::get_if<std::string>(&held_); }
  std::string* text() { return std::get_if<std::string>(&held_); }
  const dict_hash* dict() const;
  dict_hash* dict();
  const value_list* list() const;
  value_list* list();

 private:
  friend node_value make_string_value(std::string text);
  friend node_value make_dict_value(std::unique_ptr<dict_hash> dict);
  friend node_value make_list_value(std::unique_ptr<value_list> list);

  // Alternatives in node_type order, so index() is the type.
  std::variant<std::monostate, std::string, std::unique_ptr<dict_hash>, std::unique_ptr<value_list>>
      held_;
};

// A value of each kind; a null dictionary or list gives a value holding
// nothing.
node_value make_string_value(std::string text);
node_value make_dict_value(std::unique_ptr<dict_hash> dict);
node_value make_list_value(std::unique_ptr<value_list> list);

#endif  // ZARV_CONTAINERS_NODE_VALUE_H_
