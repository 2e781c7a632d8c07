/*
 * Gathers the profile key strings in one place; changing a string makes its readers look up a
 * different entry, so a value stored under the old one is no longer found.
 */
#pragma once

// The upgrade module's profile keys.

namespace marl::compact::upgrade {

inline constexpr const char* kUpgradeEnableKey = "general.devman.upgrade.enable";
inline constexpr const char* kRegisterEnableKey = "general.devman.register.enable";
inline constexpr const char* kPromptModeKey = "general.upgrade_prompt_mode";
inline constexpr const char* kPromptFrequencyKey = "general.upgrade_prompt_frequency";
inline constexpr const char* kNoticeVersionKey = "general.upgrade_notice_version";
inline constexpr const char* kNoticeTimestampKey = "general.upgrade_notice_timestamp";
inline constexpr const char* kCheckIntervalKey = "general.upgrade_check_interval";
inline constexpr const char* kStorePackageKey = "general.upgrade.store_package";
inline constexpr const char* kExternalStorageKey = "general.fusion_transfer.external_storage_path";
// Its value becomes the peer name that the slave's IPC client sends requests to.
inline constexpr const char* kControllerAppKey = "general.controller_rpc_app_name";

}  // namespace marl::compact::upgrade
