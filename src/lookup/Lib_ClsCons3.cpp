/*
 * Runs one lookup request: ConsultaSearch first checks that the database accepts a connection,
 * then buildStatement turns the caller's table, view or complete statement into the statement to
 * show, and showLookup hands that statement to the list window or the tree window modally. After
 * the window closes, showLookup copies the window's result into the members (accepted, picked,
 * ValorDevuelto, Valores, Cantidades). Statements are chosen in this order: a text containing
 * SELECT as written, then the mask record for the table when masks are on, then the caller's
 * optional statement, then one built from a one-row probe of the table's columns. Both the
 * refused-connection path and showLookup finish by emptying and dropping the caller's collection.
 */
#include "Lib_ClsCons3.h"

#include "DataServices.h"
#include "ErrorSteps.h"
#include "ListLoader.h"
#include "LookupStatement.h"
#include "MaskFile.h"
#include "ModGlobal.h"
#include "Recordset.h"
#include "ReturnField.h"
#include "SqlDialect.h"
#include "Lib_FrmCons3.h"
#include "Lib_FrmCons3Tree.h"

Lib_ClsCons3::Lib_ClsCons3()
    : CmpsDevueltos(newCollection())
    , Valores(newCollection())
{
}

Lib_ClsCons3::~Lib_ClsCons3() = default;

// The caller's optional statement replaces only the probe built here. A complete statement or a
// matching mask has already been chosen in buildStatement before this runs.
QString Lib_ClsCons3::defaultStatement(const QString &Sql, int cap, QString &CampoBusqueda,
                                       const QString &SentenciaOpcional)
{
    if (!SentenciaOpcional.isEmpty())
        return SentenciaOpcional;
    // A table that cannot be read gives no columns; the statement is built all the same.
    QStringList columns;
    runSkippingFailures({[&] {
        // Sql is a table or view name at this point, because buildStatement returns complete
        // statements earlier. At most one row is read, and only its field names are kept.
        const Recordset probe = DataServices::instance().query(QStringLiteral("select top 1 * from ") + Sql);
        for (int i = 0; i < probe.fieldCount(); ++i)
            columns << probe.field(i).name;
    }});
    return LookupStatement::fromColumns(columns, cap, Sql, CampoBusqueda);
}

QString Lib_ClsCons3::buildStatement(const QString &Sql, QString &CampoBusqueda, const QString &Where,
                                     const QString &SentenciaOpcional)
{
    // Cfg is read twice for the same key because rowCap works on two readings. For example, "0" or
    // a blank value gives 1000 rows, and "250" gives 250 rows.
    const QString first = Cfg(QStringLiteral("TopConsArt"));
    const int cap = LookupStatement::rowCap(first, Cfg(QStringLiteral("TopConsArt")));

    // This check comes first, so a complete statement is never rewritten by a mask and
    // CampoBusqueda is left as the caller gave it.
    if (LookupStatement::isCompleteStatement(Sql))
        return Sql;
    if (gUsarMascarasConsultas) {
        // findMask returns nothing for a missing or unreadable masks file as well as for a table
        // with no record, so both cases fall through to the default statement.
        if (const std::optional<MascaraConsulta> mask = findMask(gRutaMascaraConsultas, Sql))
            return LookupStatement::fromMask(*mask, cap, CampoBusqueda, Where);
    }
    return defaultStatement(Sql, cap, CampoBusqueda, SentenciaOpcional);
}

std::optional<QString> Lib_ClsCons3::unknownReturnField(const QString &statement, const QStringList &names, bool TreeView)
{
    QStringList columns;
    // The tree window hands back fields of its families' view, whatever the statement says. The
    // list window hands back its columns under their headings.
    if (TreeView) {
        columns = Lib_FrmCons3Tree::fieldNames(
            DataServices::instance().query(QStringLiteral("select top 1 * from ") + Lib_FrmCons3Tree::FamiliesView));
    } else {
        // The columns alone: the window runs the statement itself, once.
        for (const ListLoader::Column &column :
             ListLoader::columns(DataServices::instance().query(withNoRows(statement)), statement))
            columns.append(column.heading);
    }
    return ReturnField::firstUnknown(columns, names);
}

void Lib_ClsCons3::ConsultaSearch(QString Sql, Collection &callerCmpsDevueltos, QString &Clave, QString &CampoBusqueda,
                                  QString &Where, QString &SentenciaOpcional, bool &TreeView)
{
    // A database that refuses the connection (down, or a role with an administrator's powers)
    // is reported once, before any window, not by every statement of the lookup after it.
    bool connected = false;
    // connected becomes true only if GetConnection returns without a failure. A failure is
    // reported once under the "ConsultaSearch" label.
    runReportingFailure(QStringLiteral("ConsultaSearch"), [&] {
        DataServices::instance().GetConnection();
        connected = true;
    });
    if (!connected) {
        // These are cleared so that a previous request's pick cannot be read as this one's. A
        // reset Valores is a null pointer, not an empty list.
        m_accepted = m_picked = false;
        Valores.reset();
        ValorDevuelto = QVariant();
        releaseCallerFields(callerCmpsDevueltos);
        return;
    }
    showLookup(buildStatement(Sql, CampoBusqueda, Where, SentenciaOpcional), callerCmpsDevueltos, Clave, CampoBusqueda,
               TreeView);
}

void Lib_ClsCons3::showLookup(const QString &statement, Collection &callerCmpsDevueltos, const QString &Clave,
                              const QString &CampoBusqueda, bool TreeView)
{
    // m_accepted is cleared before either window runs, so it stays false unless the window result
    // sets it.
    m_accepted = false;
    if (TreeView) {
        Lib_FrmCons3Tree tree;
        tree.Sql = statement;
        tree.CampoDevuelto = CampoDevuelto;
        m_accepted = tree.showModal() == QDialog::Accepted;
        m_picked = tree.picked();
        ValorDevuelto = tree.ValorDevuelto;
        tree.close();
    } else {
        Lib_FrmCons3 list;
        // The statement's own order wins; found as the server reads it, never inside a literal,
        // a comment or a subquery.
        list.OrdenarPorLwv = findTopLevel(statement, QStringLiteral("order by")) < 0;
        list.FiltroInicial = Clave;
        list.CampoBusqueda = CampoBusqueda;
        list.Sql = statement;
        list.CampoDevuelto = CampoDevuelto;
        list.CheckBoxes = Checks;
        list.UsaCantidades = UsaCantidades;
        list.CmpsDevueltos = callerCmpsDevueltos;
        list.showModal();
        m_accepted = list.Valores != nullptr; // cancelling releases them
        m_picked = list.picked();
        // Checks is reset after each list request, so the next request shows no check boxes unless
        // the caller sets Checks again. The tree path leaves Checks as it was.
        Checks = false;
        // The collection is shared with the window rather than copied, so it stays valid after the
        // window is closed.
        Valores = list.Valores;
        Cantidades = list.Cantidades;
        ValorDevuelto = list.ValorDevuelto;
        list.close();
    }

    releaseCallerFields(callerCmpsDevueltos);
}

// The shared list is emptied before the caller's pointer is dropped, so any other holder of the
// same collection, such as the window's CmpsDevueltos, also sees it emptied.
void Lib_ClsCons3::releaseCallerFields(Collection &callerCmpsDevueltos)
{
    CampoDevuelto.clear();
    if (callerCmpsDevueltos)
        callerCmpsDevueltos->clear();
    callerCmpsDevueltos.reset();
}
