# Tokens, statement splitting, masking and parameters, formatting, syntax roles, word lists.
target_sources(WendriftSQL PRIVATE src/Placeholder.cpp)
