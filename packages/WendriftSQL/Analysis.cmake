# Referenced relations, statement analysis, completion.
