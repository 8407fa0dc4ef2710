/*
 * Prints the configuration containers as plain text by walking them recursively. print_dict writes
 * to standard output and hands list values to value_list_print, which writes to the stream it is
 * given. Entries come out in bucket order, and nested levels are not indented.
 */
#include "config/conf_print.h"

#include <cstdio>

#include "base/text.h"
#include "config/conf_keys.h"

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
          // text() is null for a value that is not a string, so a container inside this dictionary
          // shows as "NULL" and is not descended into.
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

void print_dict(const dict_hash& dict) {
  std::unique_ptr<dict_hash_iter> cursor;
  while (const dict_hash_node* n = dict_hash_next(dict, cursor)) {
    // Leaves the line open; the case for the value's type finishes it.
    printf("key = %s; ", n->key.c_str());
    const node_value& v = n->value;
    switch (v.type()) {
      case ntDict:
        printf("value = ntDict\n");
        // The nested entries follow directly, with nothing to mark where they end.
        print_dict(*v.dict());
        break;
      case ntList:
        printf("value = ntList\n");
        value_list_print(*v.list(), stdout);
        break;
      case ntString:
        // The access hash stands in for the password: never echo it; nor
        // the password a proxy host may hold.
        if (n->key == kHashKey) {
          printf("value = ********\n");
        } else if (n->key == kProxyHostKey) {
          printf("value = %s\n", MaskCredentials(*v.text()).c_str());
        } else {
          printf("value = %s\n", v.text()->c_str());
        }
        break;
      case ntNone:
        printf("value = ntUnknown\n");
        break;
    }
  }
}
