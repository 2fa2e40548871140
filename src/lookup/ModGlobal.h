#pragma once

#include <QString>

namespace ModGlobal {
// The suite's configuration table; set to "TA_CONFIGURACION" by the first Cfg that finds it blank.
extern QString TablaConfiguracion;
} // namespace ModGlobal

// The suite configuration value of a key: " " when no row has it, "" when reading failed
// and the operator gave up.
QString Cfg(const QString &key);
