#include "platform/host/HostPciDevices.h"

#include <libudev.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace platform::host {

namespace {

bool readSysfsNumber(const std::string& path, unsigned& value) {
  std::ifstream in(path);
  std::string text;
  if (!(in >> text)) return false;
  char* end = nullptr;
  const unsigned long parsed = std::strtoul(text.c_str(), &end, 0);
  if (end == text.c_str()) return false;
  value = static_cast<unsigned>(parsed);
  return true;
}

std::string readSysfsLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// The model name from the udev database, or from the hardware database by modalias.
std::string modelName(udev* u, udev_device* dev) {
  if (const char* model = udev_device_get_property_value(dev, "ID_MODEL_FROM_DATABASE")) return model;
  const char* modalias = udev_device_get_property_value(dev, "MODALIAS");
  if (!modalias) modalias = udev_device_get_sysattr_value(dev, "modalias");
  if (!modalias) return {};
  std::string name;
  if (udev_hwdb* hwdb = udev_hwdb_new(u)) {
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_hwdb_get_properties_list_entry(hwdb, modalias, 0)) {
      if (std::string(udev_list_entry_get_name(entry)) == "ID_MODEL_FROM_DATABASE") {
        name = udev_list_entry_get_value(entry);
        break;
      }
    }
    udev_hwdb_unref(hwdb);
  }
  return name;
}

DeviceProperty textProperty(const std::string& text) {
  DeviceProperty p;
  if (text.empty()) return p;
  p.cr = devices::kCrSuccess;
  p.type = devices::kPropTypeString;
  p.text = text;
  return p;
}

}  // namespace

std::string windowsInstanceId(unsigned vendor, unsigned device, unsigned subVendor, unsigned subDevice, unsigned revision,
                              const std::string& slot) {
  char text[64];
  std::snprintf(text, sizeof text, "PCI\\VEN_%04X&DEV_%04X&SUBSYS_%04X%04X&REV_%02X\\", vendor & 0xffff,
                device & 0xffff, subDevice & 0xffff, subVendor & 0xffff, revision & 0xff);
  return text + slot;
}

std::vector<PciDisplayDevice> enumeratePciDisplayDevices() {
  std::vector<PciDisplayDevice> out;
  udev* u = udev_new();
  if (!u) return out;
  udev_enumerate* e = udev_enumerate_new(u);
  if (e) {
    udev_enumerate_add_match_subsystem(e, "pci");
    udev_enumerate_scan_devices(e);
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(e)) {
      udev_device* dev = udev_device_new_from_syspath(u, udev_list_entry_get_name(entry));
      if (!dev) continue;
      const std::string sys = udev_device_get_syspath(dev);
      unsigned cls = 0;
      if (readSysfsNumber(sys + "/class", cls) && (cls >> 16) == 0x03) {
        unsigned vendor = 0, device = 0, subVendor = 0, subDevice = 0, revision = 0, enabled = 1, bootVga = 0;
        readSysfsNumber(sys + "/vendor", vendor);
        readSysfsNumber(sys + "/device", device);
        readSysfsNumber(sys + "/subsystem_vendor", subVendor);
        readSysfsNumber(sys + "/subsystem_device", subDevice);
        readSysfsNumber(sys + "/revision", revision);
        readSysfsNumber(sys + "/enable", enabled);
        readSysfsNumber(sys + "/boot_vga", bootVga);
        const char* slot = udev_device_get_sysname(dev);

        PciDisplayDevice pci;
        pci.bootVga = bootVga != 0;
        pci.device.index = static_cast<std::uint32_t>(out.size());
        pci.device.instanceId = windowsInstanceId(vendor, device, subVendor, subDevice, revision, slot ? slot : "");
        // A PCI function the kernel has not enabled is what Windows shows as a disabled device.
        pci.device.problemCode = enabled == 0 ? devices::kProblemDisabled : 0;
        const char* driver = udev_device_get_driver(dev);
        const std::string module = driver ? driver : "";
        std::string desc = modelName(u, dev);
        if (desc.empty()) desc = module;
        pci.device.driverDesc = textProperty(desc);
        pci.device.driverProvider = textProperty(module);
        if (!module.empty()) pci.device.driverVersion = textProperty(readSysfsLine("/sys/module/" + module + "/version"));
        out.push_back(std::move(pci));
      }
      udev_device_unref(dev);
    }
    udev_enumerate_unref(e);
  }
  udev_unref(u);
  return out;
}

}  // namespace platform::host
