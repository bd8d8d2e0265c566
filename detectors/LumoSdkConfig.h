#pragma once

#include <QString>

#include "platform/LumoConfig.h"

// Integer access to "lumosdk.ini" (group "settings") and "globalSetting" (no
// group); each call opens the file anew. Writes are synced and return false
// when the file could not be written.
int readLumoSdkInt(const QString& key, int defaultValue);
bool writeLumoSdkInt(const QString& key, int value);
bool writeGlobalSettingInt(const QString& key, int value);

// Copies "lumosdk.ini" to "lumosdk_detect_backup.ini" unless that backup
// already exists, so the backup keeps the configuration from before the first
// detection. Without a "lumosdk.ini" the backup is empty, which stands for "no
// keys". The backup appears whole or not at all. True when a backup is in place
// afterwards.
bool backup_current_config(const QString& configFolder = LumoConfig::path::getConfigPath());

// Puts the backup back as "lumosdk.ini"; afterwards no backup remains, so the
// next check takes a fresh one. True when the configuration was restored.
bool revert_detect_result(const QString& configFolder = LumoConfig::path::getConfigPath());
