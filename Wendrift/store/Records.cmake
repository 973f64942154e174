# Row records and their table mapping over SQLite.
