#pragma once

#include "SharedInstance.h"

#include <QString>
#include <QVariant>
#include <memory>
#include <optional>

#include "OperatorDialogs.h"

class QWidget;
class Recordset;
class VbError;

class UiServices : public SharedInstance<UiServices>
{
public:
    enum Choice : int { Abort = 3, Retry = 4, GoOn = 5 };

    virtual ~UiServices() = default;

    // Shows the error to the operator, titled with the label; returns 3, 4 or 5.
    virtual int ReportError(const VbError &error, const QString &label);
    // A field's value: SQL NULL is an empty value (converts to "" and to 0).
    QVariant FieldValue(const Recordset &recordset, int field) const;
    QVariant FieldValue(const Recordset &recordset, const QString &field) const;
    QString FormatValue(const QString &text) const;
    QString ReplaceText(const QString &text, QChar first, QChar second) const;
    QString SplitReplace(const QString &text, const QString &from, const QString &to) const;
    qint32 TextToLong(const QString &text) const;
    void PrepareWindow(QWidget *window);

    // The operator's side, shared by the whole program.
    static OperatorDialogs &dialogs();
    static void installDialogs(std::unique_ptr<OperatorDialogs> dialogs);
};
