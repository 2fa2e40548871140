#pragma once

#include "OperatorDialogs.h"

// The operator's side through Qt message boxes and input dialogs.
class WidgetDialogs : public OperatorDialogs
{
public:
    int askErrorChoice(const QString &title, const QString &text) override;
    void showMessage(Icon icon, const QString &title, const QString &text) override;
    std::optional<QString> askText(const QString &prompt, const QString &title, const QString &proposed) override;
    void prepareWindow(QWidget *window) override;
};
