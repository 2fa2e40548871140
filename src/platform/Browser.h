#pragma once

#include <QString>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <chrono>
#include <functional>

class QWebEngineLoadingInfo;
class QWebEngineView;

// The embedded web browser as the monitor uses it: navigate, refresh, the document's whole
// text, and notifications for status text, completed and failed navigations.
//
// Every request ends in a document. A reply, whatever its HTTP status, is the document. A load
// without a reply (no connection, no name, no answer within the deadline or before the next
// request) or a refused address ends in the program's own Spanish error page, which is then
// the document: NavigateError, then NavigateComplete2 once that page is on show.
class WBrowser : public QWidget
{
    Q_OBJECT

public:
    explicit WBrowser(QWidget *parent = nullptr);

    // Requests the address; one without a scheme is taken as http. Only http and https
    // addresses are loaded: any other is refused, and the status text says why.
    void Navigate(const QString &address);
    // Requests the page last navigated to again (again the refusal, if it was refused). A load
    // still waiting for its reply is abandoned first, as a failure.
    void Refresh();
    // Asks for the whole text of the document held now, without markup; the page hands it to
    // `receiver` later, unless `context` is gone by then.
    void documentText(QObject *context, std::function<void(const QString &)> receiver);
    // How long a load may wait for its reply; 30 s unless set.
    void setReplyDeadline(std::chrono::milliseconds deadline);

signals:
    void StatusTextChange(const QString &text);
    void NavigateComplete2(const QUrl &url);
    void NavigateError(const QUrl &url, const QString &description);

private:
    void load(const QString &address, const std::function<void(QWebEngineView *)> &start);
    void abandonLoad(const QString &reason);
    void showFailure(const QString &address, const QString &status, const QString &reason);
    void setStatus(const QString &text);
    void onLoadProgress(int percent);
    void onLoadingChanged(const QWebEngineLoadingInfo &info);
    void onErrorPageLoaded(bool shown);
    void onLinkHovered(const QString &link);

    QWebEngineView *m_view;
    QString m_requested;        // the address last navigated to, with its scheme
    QString m_loadAddress;      // the address of the load under way, or of the last one
    QString m_failedAddress;    // the address the error page on show speaks of
    bool m_loading = false;     // a request of ours waits for its reply
    bool m_lastLoadFailed = false;
    bool m_settingErrorPage = false;
    std::function<void()> m_afterErrorPage; // a request made while the error page was being set
    QTimer m_replyDeadline;
    QString m_statusText;       // the last status that is not a hovered link
};
