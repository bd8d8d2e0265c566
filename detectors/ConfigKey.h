#pragma once

#include <QString>
#include <type_traits>

// One key of a configuration file, with its value type (int, bool or
// QString) and the value a read gives when the file or key is missing.
template <class T>
struct ConfigKey {
  const char* file;   // name in the configuration folder; nullptr: the per-user Settings store
  const char* group;  // nullptr: no group, i.e. the file's "General" section
  const char* name;
  T defaultValue;
};

// Each call opens the file anew. Values are written as their type (ints as
// integers, bools as "true"/"false", texts as strings) and synced; false when
// the file could not be written.
template <class T>
T readConfig(const ConfigKey<T>& key);
template <class T>
bool writeConfig(const ConfigKey<T>& key, const std::type_identity_t<T>& value);

extern template int readConfig(const ConfigKey<int>&);
extern template bool readConfig(const ConfigKey<bool>&);
extern template QString readConfig(const ConfigKey<QString>&);
extern template bool writeConfig(const ConfigKey<int>&, const int&);
extern template bool writeConfig(const ConfigKey<bool>&, const bool&);
extern template bool writeConfig(const ConfigKey<QString>&, const QString&);
