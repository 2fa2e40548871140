/*
 * Records each dialog request in `shown` with its kind, then answers it from the matching queue or
 * a default.
 */
#include "ScriptedDialogs.h"

#include "UiServices.h"

int ScriptedDialogs::askErrorChoice(const QString &title, const QString &text)
{
    shown.append({QStringLiteral("error"), title, text, Icon::Critical, {}});
    // Runs after the report is recorded, so the hook already finds it in `shown`.
    if (beforeErrorAnswer)
        beforeErrorAnswer();
    // An empty queue answers UiServices::Abort.
    return errorAnswers.isEmpty() ? int(UiServices::Abort) : errorAnswers.dequeue();
}

void ScriptedDialogs::showMessage(Icon icon, const QString &title, const QString &text)
{
    shown.append({QStringLiteral("message"), title, text, icon, {}});
}

std::optional<QString> ScriptedDialogs::askText(const QString &prompt, const QString &title, const QString &proposed)
{
    shown.append({QStringLiteral("prompt"), title, prompt, Icon::Information, proposed});
    // An empty queue returns nullopt, which is a cancelled prompt.
    return textAnswers.isEmpty() ? std::nullopt : textAnswers.dequeue();
}

QList<ScriptedDialogs::Shown> ScriptedDialogs::errors() const
{
    QList<Shown> result;
    for (const Shown &s : shown) {
        if (s.kind == QLatin1String("error"))
            result.append(s);
    }
    return result;
}

ScriptedDialogs &ScriptedDialogs::install()
{
    auto dialogs = std::make_unique<ScriptedDialogs>();
    ScriptedDialogs &ref = *dialogs;
    // UiServices takes ownership, and the returned reference stays valid only while it keeps this
    // instance.
    UiServices::installDialogs(std::move(dialogs));
    return ref;
}
