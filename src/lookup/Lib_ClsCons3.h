#pragma once

#include "Collection.h"

#include <QString>
#include <QStringList>
#include <QVariant>
#include <optional>

// The suite's lookup service: the caller fills in the members, calls ConsultaSearch with a
// table, view or complete statement, and reads the operator's pick from the members.
class Lib_ClsCons3
{
public:
    Collection CmpsDevueltos;
    Collection Valores;
    Collection Cantidades;
    bool Checks = false;
    QVariant ValorDevuelto;
    QString gRutaMascaraConsultas;
    bool gUsarMascarasConsultas = false;
    bool UsaCantidades = false;
    QString CampoDevuelto;

    Lib_ClsCons3();
    ~Lib_ClsCons3();
    Lib_ClsCons3(const Lib_ClsCons3 &) = delete;
    Lib_ClsCons3 &operator=(const Lib_ClsCons3 &) = delete;

    // Builds the statement, shows the list window (or the tree window) modally and copies
    // the pick back: buildStatement, then showLookup. The caller's collection comes back
    // emptied and released; its search field may be filled in. It never throws; a connection
    // the database refuses is reported once and shows no window (nothing picked).
    void ConsultaSearch(QString Sql, Collection &callerCmpsDevueltos, QString &Clave, QString &CampoBusqueda,
                        QString &Where, QString &SentenciaOpcional, bool &TreeView);

    // True when the operator accepted in the last request, false after a cancellation
    // (an accepted root of the tree hands back "" just like a cancellation does).
    bool accepted() const { return m_accepted; }
    // True when the last request handed back a pick: a row of the list (with check boxes, at
    // least one checked row) or a family of the tree. Accepting an empty list, no checked
    // row or the tree's root picks nothing.
    bool picked() const { return m_picked; }

    // The statement ConsultaSearch gives the window, on its own. A masks file that is
    // missing or cannot be read, like a table it has no record for, gives the default
    // statement from the table's columns.
    QString buildStatement(const QString &Sql, QString &CampoBusqueda, const QString &Where,
                           const QString &SentenciaOpcional);
    // The window part of ConsultaSearch, on a statement already built.
    void showLookup(const QString &statement, Collection &callerCmpsDevueltos, const QString &Clave,
                    const QString &CampoBusqueda, bool TreeView);

    // The first of `names` that is no field the window can hand back: a column of the
    // statement's list (under its heading), or for the tree a field of its families' view.
    // Throws when that cannot be read.
    std::optional<QString> unknownReturnField(const QString &statement, const QStringList &names, bool TreeView);

private:
    void releaseCallerFields(Collection &callerCmpsDevueltos);
    QString defaultStatement(const QString &Sql, int cap, QString &CampoBusqueda, const QString &SentenciaOpcional);

    bool m_accepted = false;
    bool m_picked = false;
};
