// Owns the one precompiled header that every Asio-using target reuses.
