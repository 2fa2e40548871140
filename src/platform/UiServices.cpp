/*
 * Holds the program's one OperatorDialogs object, an unattended one until installDialogs replaces
 * it. Error reports and window preparation go through that object. The remaining members hand
 * their work to Recordset and TextOps.
 */
#include "UiServices.h"

#include "Recordset.h"
#include "TextOps.h"
#include "VbError.h"

#include <QtGlobal>

namespace {

// Without a window system nobody can answer: report on standard error and give up.
class UnattendedDialogs : public OperatorDialogs
{
public:
    // Every error is answered with Abort, so the caller gets a choice without anyone waiting at a
    // screen.
    int askErrorChoice(const QString &title, const QString &text) override
    {
        qWarning("%s: %s", qUtf8Printable(title), qUtf8Printable(text));
        return UiServices::Abort;
    }
    void showMessage(Icon, const QString &title, const QString &text) override
    {
        qWarning("%s: %s", qUtf8Printable(title), qUtf8Printable(text));
    }
    std::optional<QString> askText(const QString &, const QString &, const QString &) override
    {
        // No text can be typed, so every request for text gets no answer.
        return std::nullopt;
    }
    void prepareWindow(QWidget *) override {}
};

std::unique_ptr<OperatorDialogs> &dialogsSlot()
{
    // Created on first use.
    static std::unique_ptr<OperatorDialogs> slot = std::make_unique<UnattendedDialogs>();
    return slot;
}

} // namespace

OperatorDialogs &UiServices::dialogs()
{
    return *dialogsSlot();
}

void UiServices::installDialogs(std::unique_ptr<OperatorDialogs> dialogs)
{
    // The previous object is destroyed here, so a reference taken earlier from dialogs() must not
    // be used after the replacement.
    dialogsSlot() = std::move(dialogs);
}

int UiServices::ReportError(const VbError &error, const QString &label)
{
    // For number 5 and description "x", the text is "Error 5" with "x" on the next line, and the
    // label becomes the title.
    const QString text = QStringLiteral("Error %1\n%2").arg(error.number()).arg(error.description());
    return dialogs().askErrorChoice(label, text);
}

QVariant UiServices::FieldValue(const Recordset &recordset, int field) const
{
    return recordset.value(field);
}

QVariant UiServices::FieldValue(const Recordset &recordset, const QString &field) const
{
    return recordset.value(field);
}

QString UiServices::FormatValue(const QString &text) const
{
    return TextOps::formatValue(text);
}

QString UiServices::ReplaceText(const QString &text, QChar first, QChar second) const
{
    return TextOps::replaceText(text, first, second);
}

QString UiServices::SplitReplace(const QString &text, const QString &from, const QString &to) const
{
    return TextOps::splitReplace(text, from, to);
}

qint32 UiServices::TextToLong(const QString &text) const
{
    return TextOps::textToLong(text);
}

void UiServices::PrepareWindow(QWidget *window)
{
    dialogs().prepareWindow(window);
}
