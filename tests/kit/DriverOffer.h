#pragma once

#include <nlohmann/json.hpp>
#include <string>

// The newer NVIDIA driver the tests' driver lists offer for the example machines'
// RTX 3060, and an installer that puts it on the machine's primary card.
namespace lumo::testkit {

inline constexpr char kOfferedDriverVersion[] = "31.0.15.5161";
inline constexpr char kOfferedDriverDate[] = "2024-02-21";

// One entry of "video_driver_download_config"/"download_config"/"NVIDIA".
inline nlohmann::json nvidiaDriverOffer(const std::string& url, const std::string& md5) {
  return {{"support_os", {">=10.0.17763"}}, {"support_video_card", {"NVIDIA GeForce RTX 3060"}},
          {"check_isnotebook", 0}, {"check_type", 0}, {"vendorID", "10DE"}, {"date", "2024/2/21"},
          {"url", url}, {"md5", md5}, {"version", kOfferedDriverVersion}, {"size", "654321000"},
          {"package_type", "exe"}};
}

// The "video_driver_download_config" switch that offers `offer`.
inline nlohmann::json downloadConfig(const nlohmann::json& offer) {
  return {{"download_config", {{"NVIDIA", nlohmann::json::array({offer})}}}};
}

// The machine profile's installer stand-in installs the offered driver on the primary card.
inline void installOfferedDriver(nlohmann::json& profile) {
  std::string card;
  for (const nlohmann::json& device : profile["devices"]["display_devices"])
    if (card.empty() || device.value("primary", false)) card = device.value("instance_id", "");
  profile["installer"] = {{"install", {{card, {{"driver_version", kOfferedDriverVersion}, {"driver_date", kOfferedDriverDate}}}}}};
}

}  // namespace lumo::testkit
