// Keeps the library non-empty until the first device-information source lands.
