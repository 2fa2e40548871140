#pragma once

#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>

class QWebEngineLoadingInfo;
class QWebEngineView;

// The embedded web browser as the monitor uses it: navigate, refresh, the document's whole
// text, and notifications for status text, completed and failed navigations.
class WBrowser : public QWidget
{
    Q_OBJECT

public:
    explicit WBrowser(QWidget *parent = nullptr);

    // Requests the address. An address that is not an http or https address is refused:
    // nothing is loaded, the status text says why and NavigateError is raised. A reply with
    // an HTTP error status raises NavigateError, then NavigateComplete2 as any reply does.
    void Navigate(const QString &address);
    // Requests the page last navigated to again (again the refusal, if it was refused).
    void Refresh();
    // Asks for the whole text of the document held now, without markup; the page hands it to
    // `receiver` later, unless `context` is gone by then.
    void documentText(QObject *context, std::function<void(const QString &)> receiver);

    // The reason an address is refused, or empty when the browser may load it.
    static QString refusalReason(const QString &address);

signals:
    void StatusTextChange(const QString &text);
    void NavigateComplete2(const QUrl &url);
    void NavigateError(const QUrl &url, const QString &description);

private:
    void setStatus(const QString &text);
    void onLoadProgress(int percent);
    void onLoadingChanged(const QWebEngineLoadingInfo &info);
    void onLinkHovered(const QString &link);

    QWebEngineView *m_view;
    QString m_requested;      // the address of the last Navigate, as given
    bool m_lastLoadFailed = false;
    QString m_statusText;     // the last status that is not a hovered link
};
