#pragma once

namespace lumo {

// Registers the skin resources (":/skins/default/..."). They normally register
// at start-up already; calling this again is harmless.
void initResources();

}  // namespace lumo
