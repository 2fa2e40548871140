#pragma once

#include <QString>
#include <optional>

class QWidget;

// How the utility component speaks to the operator. The program installs the widget
// implementation at start; tests install a scripted one, so no real box ever waits.
class OperatorDialogs
{
public:
    enum class Icon { Information, Warning, Critical };

    virtual ~OperatorDialogs() = default;
    // The error box with "Anular", "Reintentar", "Omitir": returns 3, 4 or 5.
    virtual int askErrorChoice(const QString &title, const QString &text) = 0;
    // A message box with a single OK button.
    virtual void showMessage(Icon icon, const QString &title, const QString &text) = 0;
    // An input prompt; no value when the operator cancels.
    virtual std::optional<QString> askText(const QString &prompt, const QString &title, const QString &proposed) = 0;
    virtual void prepareWindow(QWidget *window) = 0;
};
