#include "ModGlobal.h"

namespace ModGlobal {
QString TablaConfiguracion;
}

// Read through the database layer; until it is in place every key reads as missing.
QString Cfg(const QString &)
{
    if (ModGlobal::TablaConfiguracion.trimmed().isEmpty())
        ModGlobal::TablaConfiguracion = QStringLiteral("TA_CONFIGURACION");
    return QStringLiteral(" ");
}
