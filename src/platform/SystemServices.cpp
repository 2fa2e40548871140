#include "SystemServices.h"

#include "VbError.h"

// Filled in with the monitor's activation.
QString SystemServices::StationIdPart1()
{
    return {};
}

QString SystemServices::StationIdPart2()
{
    return {};
}

QVariant SystemServices::StartupEntryScope()
{
    return 0;
}

qint32 SystemServices::StartupEntryValueKind()
{
    return 0;
}

bool SystemServices::SetStartupEntry(qint32, const QString &, const QString &, const QString &, qint32)
{
    throw VbError(VbError::General, QStringLiteral("Sin implementar"));
}
