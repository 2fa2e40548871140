#pragma once

#include "Collection.h"

#include <QString>
#include <QVariant>

// The public members through which the lookup class talks to either lookup window.
struct LookupWindowMembers
{
    QString Sql;
    QString CampoDevuelto;
    Collection CmpsDevueltos;
    bool CheckBoxes = false;
    QString gConnString;
    QVariant ValorDevuelto;
    QString FiltroInicial;
    QString CampoBusqueda;
    bool OrdenarPorLwv = false;
    Collection Valores;
    Collection Cantidades;
    bool UsaCantidades = false;
};
