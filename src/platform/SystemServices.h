#pragma once

#include "SharedInstance.h"

#include <QString>
#include <QVariant>

// The station's identity and its start-with-the-session entries.
class SystemServices : public SharedInstance<SystemServices>
{
public:
    virtual ~SystemServices() = default;

    virtual QString StationIdPart1(); // the computer's host name
    virtual QString StationIdPart2(); // the signed-in user's name
    virtual QVariant StartupEntryScope();
    virtual qint32 StartupEntryValueKind();
    // Sets the entry to start `command` with the desktop session; an empty command removes it.
    // Throws VbError when the entry cannot be written.
    virtual bool SetStartupEntry(qint32 scope, const QString &location, const QString &entryName,
                                 const QString &command, qint32 valueKind);
};
