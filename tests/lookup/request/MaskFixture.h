#pragma once

#include "MaskFile.h"

// A mask record for a test; its first text field says what it is, as the suite's own files do.
inline MascaraConsulta mask(const QString &tabla, const QString &campos = {}, const QString &filtro = {})
{
    MascaraConsulta m;
    m.Texto = QStringLiteral("Consulta de prueba");
    m.Tabla = tabla;
    m.Campos = campos;
    m.Filtro = filtro;
    return m;
}
