// Debug listings of the containers on standard output, for the verbose
// echo: the configuration's tree, with the access hash and a proxy's
// password never shown, and the cells of a value list.
#ifndef ZARV_CONFIG_CONF_PRINT_H_
#define ZARV_CONFIG_CONF_PRINT_H_

#include <cstdio>

#include "containers/dict_hash.h"
#include "containers/value_list.h"

void print_dict(const dict_hash& dict);
void value_list_print(const value_list& list, FILE* out);

#endif  // ZARV_CONFIG_CONF_PRINT_H_
