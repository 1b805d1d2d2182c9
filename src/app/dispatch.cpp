// The command table.
