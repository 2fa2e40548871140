/*
 * Shows the operator's prompts as modal Qt dialogs parented to whatever window is active: an error
 * box with three choices mapped to UiServices codes, a plain message with one of three icons, and
 * a text prompt that tells a cancel apart from an accepted empty answer. It also centres a window
 * on its screen. Each dialog call blocks in exec() until the operator answers.
 */
#include "WidgetDialogs.h"

#include "UiServices.h"

#include <QApplication>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QWidget>

int WidgetDialogs::askErrorChoice(const QString &title, const QString &text)
{
    // NoButton leaves only the three buttons added below; a null active window makes the box
    // top-level.
    QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::NoButton, QApplication::activeWindow());
    // One role for all three keeps them in the order the suite's operators know.
    QPushButton *abort = box.addButton(QStringLiteral("Anular"), QMessageBox::ActionRole);
    QPushButton *retry = box.addButton(QStringLiteral("Reintentar"), QMessageBox::ActionRole);
    QPushButton *ignore = box.addButton(QStringLiteral("Omitir"), QMessageBox::ActionRole);
    // Enter and Escape both pick abort, so closing the box by Escape is reported as the abort
    // button.
    box.setDefaultButton(abort);
    box.setEscapeButton(abort);
    box.exec();
    if (box.clickedButton() == retry)
        return UiServices::Retry;
    if (box.clickedButton() == ignore)
        return UiServices::GoOn;
    // Any other outcome, the abort button included, comes back as Abort.
    return UiServices::Abort;
}

void WidgetDialogs::showMessage(Icon icon, const QString &title, const QString &text)
{
    // Every icon other than Critical and Warning shows as Information.
    const QMessageBox::Icon qtIcon = icon == Icon::Critical  ? QMessageBox::Critical
                                     : icon == Icon::Warning ? QMessageBox::Warning
                                                             : QMessageBox::Information;
    QMessageBox box(qtIcon, title, text, QMessageBox::Ok, QApplication::activeWindow());
    box.exec();
}

std::optional<QString> WidgetDialogs::askText(const QString &prompt, const QString &title, const QString &proposed)
{
    bool ok = false;
    const QString answer = QInputDialog::getText(QApplication::activeWindow(), title, prompt,
                                                 QLineEdit::Normal, proposed, &ok);
    // ok is false only on cancel; nullopt keeps that apart from an accepted empty text.
    if (!ok)
        return std::nullopt;
    return answer;
}

void WidgetDialogs::prepareWindow(QWidget *window)
{
    // Centre the window on the screen it will appear on.
    if (!window)
        return;
    // A window not yet shown may report no screen, so the primary one is used; with no screen at
    // all the window stays where it is.
    QScreen *screen = window->screen() ? window->screen() : QApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    const QSize size = window->frameGeometry().size();
    // Example: available area 1920x1080 at the origin has centre (959,539); a 800x600 frame then
    // moves to (559,239).
    window->move(area.center() - QPoint(size.width() / 2, size.height() / 2));
}
