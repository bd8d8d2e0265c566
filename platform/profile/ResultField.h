#pragma once

#include "platform/Hresult.h"

namespace platform::profile {

class JsonFieldReader;

// A profile field holding the answer of a Windows call: "ok" (the default), a
// failure name such as "E_FAIL" or a failure code such as "0x887A0004".
// Success codes other than "ok" are refused.
HResult readResultField(JsonFieldReader& r, const char* key, const char* exampleName, const char* exampleCode);

}  // namespace platform::profile
