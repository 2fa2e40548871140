#pragma once

#include <QNetworkAccessManager>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>

class QNetworkReply;
class QWebEngineProfile;
class QWebEngineView;
class MonitorPage;

// The embedded web browser as the monitor uses it: navigate, refresh, the document's whole
// text, and notifications for status text, completed and failed navigations.
//
// Every request ends in a document, and that document is the outcome of that request. The
// wrapper fetches the address itself, each time afresh (no cache, no connection or credentials
// kept from an earlier request, redirects followed within the request only), and puts a
// complete reply in the page; the page's scripts can neither leave it nor open a window or a
// dialog. A reply, whatever its HTTP status, is the document. A request without a usable reply
// (no connection, no name, an untrusted certificate, a body not complete within the deadline or
// before the next request, a body beyond the size limit, authentication asked for, no content,
// a file), a reply the page does not finish showing within the deadline (its scripts never end)
// or a refused address ends in the program's own Spanish error page, which is then the
// document: NavigateError, then NavigateComplete2 once that page is on show.
class WBrowser : public QWidget
{
    Q_OBJECT

public:
    explicit WBrowser(QWidget *parent = nullptr);
    ~WBrowser() override;

    // Requests the address; one without a scheme is taken as http. Only http and https
    // addresses are loaded: any other is refused, and the status text says why.
    void Navigate(const QString &address);
    // Requests the address last navigated to again, wherever the page has gone since (again the
    // refusal, if it was refused). A request still waiting for its reply is abandoned first, as
    // a failure.
    void Refresh();
    // Asks for the whole text of the document held now, without markup; the page hands it to
    // `receiver` later, unless `context` is gone by then.
    void documentText(QObject *context, std::function<void(const QString &)> receiver);
    // How long a request may wait for its whole reply; 30 s unless set.
    void setReplyDeadline(std::chrono::milliseconds deadline);
    // The largest reply body taken; 2 MB unless set.
    void setReplySizeLimit(qint64 bytes);

signals:
    void StatusTextChange(const QString &text);
    void NavigateComplete2(const QUrl &url);
    void NavigateError(const QUrl &url, const QString &description);

private:
    struct Document
    {
        QString html;
        QUrl baseUrl;
        QString requested; // the address whose outcome it is
        std::function<void()> shown;
    };

    void request();
    void onReplyHead();
    void onReplyData();
    void onReplyFinished();
    void abandonReply(const QString &reason);
    void dropReply();
    void startNewPage();
    void fail(const QString &requested, const QString &status, const QString &reason);
    void failLoad(const QString &requested, const QString &reason);
    void failRequest(const QString &reason);
    void showReply(const QByteArray &body, const QByteArray &contentType, const QUrl &url, int httpStatus);
    void display(Document document);
    void onDisplayLoaded();
    void onDisplayDone();
    void onDisplayStuck();
    void setStatus(const QString &text);
    void onLinkHovered(const QString &link);
    void onPageAlert(const QString &text);
    void showContextMenu(const QPoint &position);

    QWebEngineView *m_view;
    QWebEngineProfile *m_profile;
    MonitorPage *m_page = nullptr;
    QNetworkAccessManager m_network;
    QPointer<QNetworkReply> m_reply;
    QByteArray m_body;
    bool m_replyBegun = false;        // the reply's head has arrived
    bool m_certificateUntrusted = false;
    qint64 m_sizeLimit = 2 * 1024 * 1024;
    QString m_requested;              // the address last navigated to, with its scheme
    QString m_loadAddress;            // the address of the request under way, or of the last one
    QTimer m_replyDeadline;
    bool m_displaying = false;        // a document is being put in the page
    bool m_writing = false;           // its empty page is loaded, the document being written
    std::function<void()> m_shown;    // what follows once it is on show
    QString m_displayHtml;
    QString m_displayRequested;
    quint64 m_displayNumber = 0;
    QTimer m_displayDeadline;         // a page that takes longer than a reply may is given up
    std::optional<Document> m_nextDocument; // a newer outcome, waiting for the page
    QString m_pageAlert;              // the last alert of the page's scripts
    QString m_statusText;             // the last status that is not a hovered link
};
