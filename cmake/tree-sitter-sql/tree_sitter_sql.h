#pragma once
// Entry point of the SQL grammar compiled from the npm package.
#include <tree_sitter/api.h>

#ifdef __cplusplus
extern "C" {
#endif
const TSLanguage* tree_sitter_sql(void);
#ifdef __cplusplus
}
#endif
