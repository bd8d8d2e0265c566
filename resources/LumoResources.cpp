#include "resources/LumoResources.h"

#include <QtCore/qglobal.h>

// Q_INIT_RESOURCE declares the generated function, so it must stay outside any namespace.
static void registerSkins() { Q_INIT_RESOURCE(lumo_skins); }

namespace lumo {

void initResources() { registerSkins(); }

}  // namespace lumo
