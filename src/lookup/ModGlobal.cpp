#include "ModGlobal.h"

#include "DataServices.h"
#include "Recordset.h"
#include "UiServices.h"
#include "ErrorSteps.h"
#include "VbError.h"

namespace ModGlobal {
QString TablaConfiguracion;
}

QString Cfg(const QString &key)
{
    if (ModGlobal::TablaConfiguracion.trimmed().isEmpty())
        ModGlobal::TablaConfiguracion = QStringLiteral("TA_CONFIGURACION");
    // The key is bound, not pasted: an apostrophe in it can neither break nor alter the statement.
    const QString statement =
        QStringLiteral("SELECT VALOR FROM ") + ModGlobal::TablaConfiguracion + QStringLiteral(" WHERE CLAVE = ?");

    Recordset recordset;
    bool noTable = false;
    QString result;
    const StepsOutcome outcome = runReportingFailures(QStringLiteral("Cfg"), {
        [&] {
            try {
                recordset = DataServices::instance().query(statement, {key.trimmed()});
            } catch (const VbError &error) {
                // A database that is not the suite's has no configuration table: every key takes
                // its default, as a key missing from the table does.
                if (error.number() != VbError::TableNotFound)
                    throw;
                noTable = true;
            }
        },
        [&] {
            result = noTable || recordset.isBOF()
                         ? QStringLiteral(" ")
                         : UiServices::instance().FieldValue(recordset, QStringLiteral("Valor")).toString();
        },
    });
    return outcome == StepsOutcome::Completed ? result : QString();
}
