/*
 * Holds the built-in English texts as one constant array of key and text pairs and serves them two
 * ways: pairs() hands out the array itself in listed order, while find() goes through a hash table
 * that table() builds from the array on first use. The table's keys are views of the array's
 * string literals, so they stay valid for the whole run and no key is copied; only the texts are
 * converted to QString, once each. After the first call, lookups touch only the finished table,
 * which is never changed once built.
 */
#include "i18n/LanguageEn.h"

#include <iterator>

namespace I18n {

namespace {

// clang-format off
constexpr TextPair kPairs[] = {
  {"pc_test_again", "Test again"},
  {"open", "Open"},
  {"pc_recommended_to_restart", "An error occurred. Modify graphic card settings and open Zendra again."},
  {"pc_graphics_card_settings_not_support_details",
   "The graphic card settings doesn't meet Zendra requirements. To better play the "
   "videos, restart the software after modifying graphic card system settings. Otherwise, "
   "it may cause problems such as black screen or blurry screen."},
  {"pc_your_computer_can_use_clipping_smoothly", "Your computer can run Zendra smoothly"},
  {"pc_error_detection", "An error occurred in environment testing."},
  {"pc_problem_detected", "Error"},
  {"pc_there_is_a_problem_with_turning_on_the_hardware_acceleration",
   "There is a problem with turning on the hardware acceleration on your computer. There "
   "may be problems such as lagging and blurry screen."},
  {"pc_rendering_environment_exception_detected", "Render environment error"},
  {"pc_clip_profession_edition_not_display",
   "Couldn't run Zendra. Update graphics card driver or try with another computer."},
  {"pc_reset_graphic_card", "Reset"},
  {"pc_resetting_graphic_card_driver", "Resetting graphic card driver..."},
  {"pc_graphic_card_reset_succeeded", "Graphic card reset"},
  {"pc_restarting_zendra...", "Restarting Zendra..."},
  {"pc_graphic_card_reset_failed", "Couldn't reset graphic card"},
  {"pc_restart_failed", "Couldn't restart Zendra (error code: %1). Report this problem."},
  {"pc_tip_it_takes_a_long_time_to_install_patiently",
   "Note: installing the driver might cost a while. It is normal if there is no response "
   "for a short time. Wait patiently. Quitting X or closing the window during "
   "installation may cause problems like blue screen, computer unable to be turned on, "
   "and more."},
  {"pc_graphics_card_model", "Graphics card model"},
  {"pc_driver_version", "Driver version"},
  {"pc_drive_date", "Drive date"},
  {"pc_file_size", "File size"},
  {"cancel", "Cancel"},
  {"sure", "Confirm"},
  {"pc_diskspace_insufficient", "Insufficient disk space. Clean up the disk, and try again."},
  {"pc_need_10gb_free_disk_space", "At least 10GB disk space needed."},
  {"pc_clean_up_recycle_bin", "Method 1: Clean up the recycle bin"},
  {"pc_clean", "Clear"},
  {"pc_method_two_delete_temporary_files",
   "Method 2: Delete temporary files. It doesn't affect the use of Zendra."},
  {"pc_use_tools_delete_useless_files",
   "Method 3: Use 360 Security Guard, Computer Manager, SpaceSniffer and other tools to "
   "delete useless files"},
  {"retry_new", "Try again"},
  {"pc_detector_insufficient_disk_free_space", "At least %1GB disk storage needed"},
  {"pc_system_disk_has_at_least_%1GB_free_space", "At least %1GB disk space needed"},
  {"pc_driver_download", "Downloading driver"},
  {"pc_download_ing", "Downloading..."},
  {"downloading_succeed", "Downloaded"},
  {"pc_error_occurred", "An error occurred"},
  {"pc_download_error", "Downloading error"},
  {"download_now", "Install"},
  {"pc_unzipping", "Unzipping"},
  {"pc_unzipping_ing", "Unzipping..."},
  {"pc_decompression_error", "Unzipping..."},
  {"pc_install", "Install"},
  {"pc_installing", "Installing..."},
  {"pc_start_now", "Start now"},
  {"pc_driver_installation_success_restart_orvena", "Driver installed. Restart Zendra."},
  {"pc_driver_installed_successfully", "Driver installed"},
  {"pc_driver_installation_failed_please_feedback", "Couldn't install driver"},
  {"pc_still_to_start", "Still start"},
  {"pc_failed_to_start_the_driver_installation", "Couldn't start the driver installation. Report this problem."},
  {"pc_environmental_testing", "Testing environment..."},
  {"pc_environment_test", "Environment testing"},
  {"pc_detecting_environment_are_you_sure_you_want_to_exit?",
   "Environment is being tested. Are you sure to exit environment testing?"},
  {"pc_env_test_and_wait", "Testing environment. Couldn't close the window. Try again later."},
  {"pc_installing_the_driver_are_you_sure_you_want_to_exit?",
   "Driver is being installed. Are you sure to exit installation?"},
  {"pc_graphic_card_resetting_and_sure_to_exit",
   "Graphic card is being reset. Are you sure to exit environment testing?"},
  {"pc_graphics_card_problem", "Graphics card problem"},
  {"pc_your_graphics_card_is_relatively_small",
   "Your graphics card isn't widely used, and there may be problems such as freezes, "
   "blurry screens, and flashbacks. Hardware acceleration is turned off by default, and "
   "it can be changed in settings after startup."},
  {"pc_monitor_connection_problem", "Continue to use"},
  {"pc_your_monitor_discrete_graphics_card_follow_the_instructions",
   "Your monitor doesn't use an independent graphics card. Follow the instructions to "
   "connect the independent graphics card and restart your computer."},
  {"pc_environmental_issue", "Environment issues"},
  {"pc_there_is_a_problem_with_your_environment", "There is a problem with your system environment"},
  {"pc_nv_setting_tips_title_main_menu", "Allow Zendra to modify your graphics card configuration"},
  {"pc_nv_setting_tips_title_launch", "Allow Zendra to modify your graphics card configuration"},
  {"pc_nv_setting_tips_context_main_menu",
   "Zendra has detected that your graphics card may not be configured properly for an "
   "optimal editing experience. Modify your graphics card settings and restart Zendra to "
   "avoid black screen and flashing."},
  {"pc_nv_setting_tips_context_launch",
   "Zendra has detected that your graphics card may not be configured properly for an "
   "optimal editing experience. Modify your graphics card settings to avoid black screen "
   "and flashing."},
  {"pc_no_driver_available_for_update", "No driver available for updated"},
  {"pc_recommended_download_from_official_website",
   "It is recommended to download the newer updates of the graphics card from official "
   "websites"},
  {"pc_graphics_driver_needs_to_be_updated", "Graphics driver needs to be updated"},
  {"pc_graphics_card_driver_version_suggest_upgrade",
   "Your graphics card driver version is too old. It is strongly recommended to upgrade "
   "the driver to avoid problems such as blurry screen, black screen and other problems."},
  {"pc_current_drive_date", "Current drive date"},
  {"pc_update_driver_date", "Driver upgrade date"},
  {"pc_your_graphics_card_driver_version_driver",
   "Your graphics card driver version is too old. It is strongly recommended to upgrade "
   "the driver to avoid problems such as blurry screen and black screen."},
  {"pc_continue_to_use", "Continue to use"},
  {"no_more_tips", "Don't remind me again"},
  {"pc_upgrade_the_driver", "Upgrade the driver"},
  {"pc_operation_guide", "Operation guide"},
  {"pc_go_to_download_official", "Download"},
  {"pc_skip_nv_setting_btn", "Skip"},
  {"pc_opti_nv_setting_btn", "OK"},
  {"pc_the_graphics_card_driver_current_update",
   "The graphics card driver you are using may cause problems such as crash, blurry "
   "screen, black screen, and more. Updating the driver can solve the problem. The new "
   "driver will also have related bug fixes and performance optimization. It is strongly "
   "recommended to update."},
  {"pc_kxvideoeditordll_failed_to_load", "Couldn't load ravudurizedez.dll"},
  {"pc_kxvideoeditordll_symbol_not_found", "ravudurizedez.dll symbol not found"},
  {"pc_kxvideoeditordll_initialization_failed", "Couldn't initialize ravudurizedez.dll"},
  // Accessible names of the title bar's icon-only buttons.
  {"close", "Close"},
  {"minimize", "Minimize"},
  {"maximize", "Maximize"},
  {"restore", "Restore"},
};
// clang-format on

}  // namespace

// A span over the static array itself, so its entries keep their listed order and stay valid for
// the life of the program; the hash table that find() uses has no order and is not exposed.
std::span<const TextPair> LanguageEn::pairs() { return kPairs; }

// Returns the one lookup table shared by every LanguageEn object; a lambda fills the pointer the
// first time any caller reaches here, and later calls only return it.
const LanguageEn::Table& LanguageEn::table() {
  // Built once, under the runtime's thread-safe static initialisation; never destroyed.
  static const Table* built = [] {
    // The array's size is passed as the initial bucket count, so filling the table with every pair
    // keeps the load factor at or below the default of 1.0 and needs no rehash along the way.
    auto* table = new Table(std::size(kPairs));
    // Each key is a view of a literal from the array and each text is decoded from UTF-8 once,
    // here; if a key were listed twice, emplace would keep the first text and drop the later one.
    for (const TextPair& pair : kPairs) table->emplace(pair.key, QString::fromUtf8(pair.text));
    return table;
  }();
  // Because the table is never deleted, this reference stays usable even from code that runs
  // during static destruction, and pointers that find() handed out earlier never dangle.
  return *built;
}

// Hashes the key's bytes with Fnv1aHash and returns a pointer into the shared table rather than a
// copy; a caller may keep that pointer, since the table is neither modified nor freed after it is
// built, and null means the key has no English text.
const QString* LanguageEn::find(std::string_view key) const {
  // table() is called twice here, but only the program's first call does any building; the second
  // returns the same object, so the end iterator belongs to the same map as found.
  const auto found = table().find(key);
  return found == table().end() ? nullptr : &found->second;
}

}  // namespace I18n
