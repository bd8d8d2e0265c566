#include "platform/profile/ResultField.h"

#include <optional>
#include <string>

#include "platform/profile/JsonFieldReader.h"

namespace platform::profile {

HResult readResultField(JsonFieldReader& r, const char* key, const char* exampleName, const char* exampleCode) {
  const std::string text = r.string(key, "ok");
  if (text == "ok") return hresult::kOk;
  const std::optional<HResult> code = parseHresult(text);
  if (!code || succeeded(*code))
    throw ProfileFieldError(r.pointerOf(key), std::string("must be \"ok\", a failure name like \"") + exampleName +
                                                  "\" or a failure code like \"" + exampleCode + "\", found \"" +
                                                  text + "\"");
  return *code;
}

}  // namespace platform::profile
