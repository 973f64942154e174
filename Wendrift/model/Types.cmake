# Model value types shared with the store rows (SessionTab, TabKind, ...).
