// Keeps the library non-empty until the first detector source lands.
