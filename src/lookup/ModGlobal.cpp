#include "ModGlobal.h"

#include "DataServices.h"
#include "Recordset.h"
#include "UiServices.h"
#include "VbError.h"

#include <functional>

namespace ModGlobal {
QString TablaConfiguracion;
}

namespace {

// Runs one step of Cfg; a failure is reported under "Cfg" and only "go on" lets Cfg continue.
bool cfgStep(const std::function<void()> &step)
{
    try {
        step();
        return true;
    } catch (...) {
        return UiServices::instance().ReportError(VbError::fromCurrentException(), QStringLiteral("Cfg"))
               == UiServices::GoOn;
    }
}

} // namespace

QString Cfg(const QString &key)
{
    if (ModGlobal::TablaConfiguracion.trimmed().isEmpty())
        ModGlobal::TablaConfiguracion = QStringLiteral("TA_CONFIGURACION");
    // The key is bound, not pasted: an apostrophe in it can neither break nor alter the statement.
    const QString statement =
        QStringLiteral("SELECT VALOR FROM ") + ModGlobal::TablaConfiguracion + QStringLiteral(" WHERE CLAVE = ?");

    DataServices &data = DataServices::instance();
    RecordsetPtr recordset = std::make_shared<Recordset>();
    QString result;
    const bool completed =
        cfgStep([&] { data.OpenRecordset(statement, {key.trimmed()}, recordset); })
        && cfgStep([&] {
               result = recordset->isBOF()
                            ? QStringLiteral(" ")
                            : UiServices::instance().FieldValue(*recordset, QStringLiteral("Valor")).toString();
           })
        && cfgStep([&] { data.CloseRecordset(recordset); });
    recordset.reset();
    return completed ? result : QString();
}
