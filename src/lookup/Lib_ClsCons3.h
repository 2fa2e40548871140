#pragma once

#include "Collection.h"
#include "MaskFile.h"

#include <QString>
#include <QVariant>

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
    // the pick back. The caller's collection comes back emptied and released; its search
    // field may be filled in. Every failing step is skipped: it never reports or throws.
    void ConsultaSearch(QString Sql, Collection &callerCmpsDevueltos, QString &Clave, QString &CampoBusqueda,
                        QString &Where, QString &SentenciaOpcional, bool &TreeView);

    // True when the operator accepted in the last request, false after a cancellation
    // (an accepted root of the tree hands back "" just like a cancellation does).
    bool accepted() const { return m_accepted; }

    // The statement ConsultaSearch gives the window, on its own.
    QString buildStatement(const QString &Sql, QString &CampoBusqueda, const QString &Where,
                           const QString &SentenciaOpcional);

private:
    QString defaultStatement(const QString &Sql, int cap, QString &CampoBusqueda, const QString &SentenciaOpcional);

    MascaraConsulta m_mascara;
    bool m_accepted = false;
};
