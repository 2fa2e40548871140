#pragma once

#include "OperatorDialogs.h"

#include <QList>
#include <QQueue>
#include <QString>
#include <functional>
#include <optional>

// Stands in for the operator: records every box the program would show and answers from
// queues. An error report with no queued answer gives up (3), a prompt with none cancels.
class ScriptedDialogs : public OperatorDialogs
{
public:
    struct Shown
    {
        QString kind; // "error", "message", "prompt"
        QString title;
        QString text;
        Icon icon = Icon::Information;
        QString proposed;
    };

    QQueue<int> errorAnswers;
    // Runs before each error report is answered: the operator mends something, then answers.
    std::function<void()> beforeErrorAnswer;
    QQueue<std::optional<QString>> textAnswers;
    QList<Shown> shown;

    int askErrorChoice(const QString &title, const QString &text) override;
    void showMessage(Icon icon, const QString &title, const QString &text) override;
    std::optional<QString> askText(const QString &prompt, const QString &title, const QString &proposed) override;
    void prepareWindow(QWidget *) override {}

    QList<Shown> errors() const;

    // Installs a fresh instance as the program's dialogs and returns it.
    static ScriptedDialogs &install();
};
