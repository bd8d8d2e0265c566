#include "i18n/LanguageEn.h"

namespace I18n {

const QHash<QString, QString>& englishTable() {
  static const QHash<QString, QString> table{
      {QStringLiteral("pc_test_again"), QStringLiteral("Test again")},
      {QStringLiteral("pc_error_detection"), QStringLiteral("An error occurred in environment testing.")},
      {QStringLiteral("pc_problem_detected"), QStringLiteral("Error")},
      {QStringLiteral("pc_kxvideoeditordll_failed_to_load"), QStringLiteral("Couldn't load ravudurizedez.dll")},
      {QStringLiteral("pc_kxvideoeditordll_symbol_not_found"), QStringLiteral("ravudurizedez.dll symbol not found")},
      {QStringLiteral("pc_kxvideoeditordll_initialization_failed"),
       QStringLiteral("Couldn't initialize ravudurizedez.dll")},
      {QStringLiteral("pc_there_is_a_problem_with_turning_on_the_hardware_acceleration"),
       QStringLiteral("There is a problem with turning on the hardware acceleration on your computer. There may be "
                      "problems such as lagging and blurry screen.")},
      {QStringLiteral("pc_rendering_environment_exception_detected"), QStringLiteral("Render environment error")},
      {QStringLiteral("pc_clip_profession_edition_not_display"),
       QStringLiteral("Couldn't run Zendra. Update graphics card driver or try with another computer.")},
      {QStringLiteral("pc_your_computer_can_use_clipping_smoothly"),
       QStringLiteral("Your computer can run Zendra smoothly")},
      {QStringLiteral("pc_graphics_driver_needs_to_be_updated"), QStringLiteral("Graphics driver needs to be updated")},
      {QStringLiteral("pc_graphics_card_driver_version_suggest_upgrade"),
       QStringLiteral("Your graphics card driver version is too old. It is strongly recommended to upgrade the driver "
                      "to avoid problems such as blurry screen, black screen and other problems.")},
      {QStringLiteral("pc_recommended_to_restart"),
       QStringLiteral("An error occurred. Modify graphic card settings and open Zendra again.")},
      {QStringLiteral("pc_graphics_card_settings_not_support_details"),
       QStringLiteral("The graphic card settings doesn't meet Zendra requirements. To better play the videos, "
                      "restart the software after modifying graphic card system settings. Otherwise, it may cause "
                      "problems such as black screen or blurry screen.")},
  };
  return table;
}

}  // namespace I18n
