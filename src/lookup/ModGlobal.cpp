#include "ModGlobal.h"

#include "DataServices.h"
#include "Recordset.h"
#include "UiServices.h"
#include "ErrorSteps.h"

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
    QString result;
    const StepsOutcome outcome = runReportingFailures(QStringLiteral("Cfg"), {
        [&] { recordset = DataServices::instance().query(statement, {key.trimmed()}); },
        [&] {
            result = recordset.isBOF() ? QStringLiteral(" ")
                                       : UiServices::instance().FieldValue(recordset, QStringLiteral("Valor")).toString();
        },
    });
    return outcome == StepsOutcome::Completed ? result : QString();
}
