#include "platform/profile/OpenGlProfile.h"

#include <initializer_list>
#include <utility>

#include "platform/profile/JsonFieldReader.h"
#include "platform/profile/SimulatedCrash.h"

namespace platform {

namespace {

using profile::JsonFieldReader;
using profile::ProfileFieldError;

bool oneOf(const std::string& text, std::initializer_list<const char*> choices) {
  for (const char* choice : choices) {
    if (text == choice) return true;
  }
  return false;
}

}  // namespace

void readOpenGlProfile(JsonFieldReader& section, OpenGlProfile& into) {
  into.library = section.boolean("library", into.library);
  into.contextFunctions = section.boolean("context_functions", into.contextFunctions);
  into.makeCurrent = section.boolean("make_current", into.makeCurrent);
  into.getString = section.boolean("get_string", into.getString);
  into.version = section.string("version", into.version);
  into.getProcAddress = section.boolean("get_proc_address", into.getProcAddress);
  section.object("functions", [&](JsonFieldReader& functions) {
    for (const std::string& name : functions.keys()) {
      const std::string form = functions.string(name.c_str(), "");
      if (!oneOf(form, {"core", "export", "ARB", "OES", "EXT", "ANGLE", "NV", "missing"}))
        throw ProfileFieldError(functions.pointerOf(name.c_str()),
                                "must be one of core, export, ARB, OES, EXT, ANGLE, NV, missing, found \"" + form +
                                    "\"");
      into.functions[name] = form;
    }
  });
  into.threadedOpenGl = section.boolean("threaded_opengl", into.threadedOpenGl);
  into.qtHardwareContext = section.boolean("qt_hardware_context", into.qtHardwareContext);
  into.qtSoftwareContext = section.boolean("qt_software_context", into.qtSoftwareContext);
  into.functionTable = section.boolean("function_table", into.functionTable);
  into.genCallsFault = section.boolean("gen_calls_fault", into.genCallsFault);
  for (auto [key, field] : {std::pair{"crash_at", &into.crashAt}, std::pair{"hang_at", &into.hangAt}}) {
    *field = section.string(key, "");
    if (!field->empty() &&
        !oneOf(*field, {"load_library", "make_current", "get_string", "create_context", "gen_buffers"}))
      throw ProfileFieldError(section.pointerOf(key),
                              "must be one of load_library, make_current, get_string, create_context, gen_buffers, "
                              "found \"" + *field + "\"");
  }
  into.crashKind = profile::readCrashKind(section, "crash_kind");
}

}  // namespace platform
