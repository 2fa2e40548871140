#include "Browser.h"

#include "BrowserRules.h"

#include <QAuthenticator>
#include <QCoreApplication>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMenu>
#include <QNetworkReply>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <csignal>
#endif

using namespace std::chrono_literals;

// The page as the monitor holds it: it shows what the wrapper puts in it and nothing else.
// Its scripts get an answer at once to every dialog, open no window, choose no file and
// cannot take the page elsewhere; nobody is there to answer a modal question.
class MonitorPage : public QWebEnginePage
{
public:
    MonitorPage(QWebEngineProfile *profile, QObject *parent, std::function<void(const QString &)> alert)
        : QWebEnginePage(profile, parent)
        , m_alert(std::move(alert))
    {
    }

    // The next main-frame load is the wrapper's own.
    void expectOwnLoad() { m_ownLoad = true; }

protected:
    void javaScriptAlert(const QUrl &, const QString &text) override { m_alert(text); }
    bool javaScriptConfirm(const QUrl &, const QString &question) override
    {
        // Yes only to leaving the page (beforeunload asks through here), so no page can hold a
        // refresh back; no to the page's own questions.
        return question == leavingQuestion();
    }
    bool javaScriptPrompt(const QUrl &, const QString &, const QString &, QString *) override { return false; }
    QStringList chooseFiles(FileSelectionMode, const QStringList &, const QStringList &) override { return {}; }
    QWebEnginePage *createWindow(WebWindowType) override { return nullptr; }
    bool acceptNavigationRequest(const QUrl &, NavigationType type, bool isMainFrame) override
    {
        if (!isMainFrame)
            return true;
        // A click or a form is the page's own doing, even one that comes while a load of the
        // wrapper's own is on its way.
        if (type == NavigationTypeLinkClicked || type == NavigationTypeFormSubmitted)
            return false;
        return std::exchange(m_ownLoad, false);
    }

private:
    static QString leavingQuestion()
    {
        return QCoreApplication::translate(
            "QWebEnginePage", "Are you sure you want to leave this page? Changes that you made may not be saved.");
    }

    std::function<void(const QString &)> m_alert;
    bool m_ownLoad = false;
};

namespace {
constexpr int MaxRedirects = 20;

// Errors of the connection, the proxy or the protocol: no reply came, or not all of it.
bool isTransferFailure(QNetworkReply::NetworkError error)
{
    return (error > QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied)
           || (error >= QNetworkReply::ProtocolUnknownError && error <= QNetworkReply::ProtocolFailure);
}

void endProcess(qint64 pid)
{
#ifdef Q_OS_WIN
    if (HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, DWORD(pid))) {
        TerminateProcess(process, 1);
        CloseHandle(process);
    }
#else
    ::kill(pid_t(pid), SIGKILL);
#endif
}

void refuseCredentials(const QUrl &, QAuthenticator *authenticator)
{
    *authenticator = QAuthenticator();
}

// The page's statements that replace its document with `html`, run as the page's own.
QString writeDocumentScript(const QString &html)
{
    const QString array = QString::fromUtf8(QJsonDocument(QJsonArray{html}).toJson(QJsonDocument::Compact));
    return QStringLiteral("document.open();document.write(%1);document.close();").arg(array.mid(1, array.size() - 2));
}
} // namespace

WBrowser::WBrowser(QWidget *parent)
    : QWidget(parent)
    , m_view(new QWebEngineView(this))
    // Off the record, without an HTTP cache: nothing of one refresh is kept for the next.
    , m_profile(new QWebEngineProfile(this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    m_profile->setHttpCacheType(QWebEngineProfile::NoCache);
    startNewPage();
    m_view->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_view, &QWidget::customContextMenuRequested, this, &WBrowser::showContextMenu);

    m_displayDeadline.setSingleShot(true);
    connect(&m_displayDeadline, &QTimer::timeout, this, &WBrowser::onDisplayStuck);
    m_replyDeadline.setSingleShot(true);
    m_replyDeadline.setInterval(30s);
    connect(&m_replyDeadline, &QTimer::timeout, this, [this] {
        abandonReply(m_replyBegun ? BrowserRules::unfinishedReason()
                                  : BrowserRules::noReplyReason(int(m_replyDeadline.intervalAsDuration() / 1s)));
    });
}

WBrowser::~WBrowser()
{
    dropReply();
    // The page goes before the profile it was made with.
    delete m_view;
}

void WBrowser::startNewPage()
{
    // The view deletes the page it held.
    m_page = new MonitorPage(m_profile, m_view, [this](const QString &text) { onPageAlert(text); });
    m_page->settings()->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
    m_page->settings()->setUnknownUrlSchemePolicy(QWebEngineSettings::DisallowUnknownUrlSchemes);
    // The page's own pictures and frames: no credentials, no question either.
    connect(m_page, &QWebEnginePage::authenticationRequired, this, &refuseCredentials);
    connect(m_page, &QWebEnginePage::proxyAuthenticationRequired, this,
            [](const QUrl &url, QAuthenticator *authenticator, const QString &) { refuseCredentials(url, authenticator); });
    connect(m_page, &QWebEnginePage::loadFinished, this, &WBrowser::onDisplayLoaded);
    connect(m_page, &QWebEnginePage::linkHovered, this, &WBrowser::onLinkHovered);
    m_view->setPage(m_page);
}

void WBrowser::setReplyDeadline(std::chrono::milliseconds deadline)
{
    m_replyDeadline.setInterval(deadline);
}

void WBrowser::setReplySizeLimit(qint64 bytes)
{
    m_sizeLimit = bytes;
}

void WBrowser::Navigate(const QString &address)
{
    m_requested = BrowserRules::withDefaultScheme(address);
    request();
}

void WBrowser::Refresh()
{
    if (!m_requested.isEmpty())
        request();
}

void WBrowser::request()
{
    if (m_reply)
        abandonReply(m_replyBegun ? BrowserRules::unfinishedReason() : BrowserRules::overtakenReason());
    m_loadAddress = m_requested;
    const QString refusal = BrowserRules::refusalReason(m_requested);
    if (!refusal.isEmpty()) {
        fail(m_requested, QStringLiteral("%1: %2").arg(refusal, BrowserRules::shownAddress(m_requested)), refusal);
        return;
    }
    QNetworkRequest request(QUrl(m_requested, QUrl::TolerantMode));
    request.setMaximumRedirectsAllowed(MaxRedirects);
    request.setRawHeader("Accept-Language", "es");
    // A fresh request each time: no connection or credentials of an earlier one.
    m_network.clearAccessCache();
    m_body.clear();
    m_replyBegun = false;
    m_certificateUntrusted = false;
    m_reply = m_network.get(request);
    connect(m_reply, &QNetworkReply::metaDataChanged, this, &WBrowser::onReplyHead);
    connect(m_reply, &QNetworkReply::readyRead, this, &WBrowser::onReplyData);
    connect(m_reply, &QNetworkReply::finished, this, &WBrowser::onReplyFinished);
    connect(m_reply, &QNetworkReply::sslErrors, this, [this] { m_certificateUntrusted = true; });
    connect(m_reply, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64 total) {
        if (total > 0 && received < total)
            setStatus(QStringLiteral("Cargando la página (%1 %)…").arg(100 * received / total));
    });
    m_replyDeadline.start();
    setStatus(QStringLiteral("Conectando con %1…").arg(BrowserRules::shownAddress(m_loadAddress)));
}

void WBrowser::onReplyHead()
{
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status == 0 || (status >= 300 && status < 400))
        return; // a redirect being followed: its end is the reply
    m_replyBegun = true;
    if (m_reply->header(QNetworkRequest::ContentLengthHeader).toLongLong() > m_sizeLimit)
        abandonReply(BrowserRules::sizeLimitReason(m_sizeLimit));
}

void WBrowser::onReplyData()
{
    m_body += m_reply->readAll();
    if (m_body.size() > m_sizeLimit)
        abandonReply(BrowserRules::sizeLimitReason(m_sizeLimit));
}

void WBrowser::onReplyFinished()
{
    m_body += m_reply->readAll();
    const QNetworkReply::NetworkError error = m_reply->error();
    const QUrl url = m_reply->url();
    BrowserRules::ReplyHead head;
    head.httpStatus = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    head.contentType = m_reply->rawHeader("Content-Type");
    head.contentDisposition = m_reply->rawHeader("Content-Disposition");
    dropReply();
    const QByteArray body = std::exchange(m_body, {});
    if (body.size() > m_sizeLimit) {
        failRequest(BrowserRules::sizeLimitReason(m_sizeLimit));
    } else if (isTransferFailure(error)) {
        failRequest(m_certificateUntrusted ? BrowserRules::untrustedCertificateReason(url.host())
                                           : BrowserRules::networkFailureReason(error, head.httpStatus != 0));
    } else if (const QString reason = BrowserRules::unusableReplyReason(head); !reason.isEmpty()) {
        failRequest(reason);
    } else {
        showReply(body, head.contentType, url, head.httpStatus);
    }
}

void WBrowser::abandonReply(const QString &reason)
{
    dropReply();
    m_body.clear();
    failRequest(reason);
}

void WBrowser::dropReply()
{
    m_replyDeadline.stop();
    if (!m_reply)
        return;
    m_reply->disconnect(this);
    m_reply->abort();
    m_reply->deleteLater();
    m_reply = nullptr;
}

void WBrowser::failRequest(const QString &reason)
{
    failLoad(m_loadAddress, reason);
}

void WBrowser::failLoad(const QString &requested, const QString &reason)
{
    fail(requested,
         QStringLiteral("No se pudo cargar la página (%1): %2").arg(reason, BrowserRules::shownAddress(requested)), reason);
}

void WBrowser::fail(const QString &requested, const QString &status, const QString &reason)
{
    const QString address = BrowserRules::shownAddress(requested);
    setStatus(status);
    emit NavigateError(QUrl(address), status);
    display({BrowserRules::errorPage(address, QDateTime::currentDateTime(), reason), QUrl(), requested,
             [this, address] { emit NavigateComplete2(QUrl(address)); }});
}

void WBrowser::showReply(const QByteArray &body, const QByteArray &contentType, const QUrl &url, int httpStatus)
{
    const QString address = BrowserRules::shownAddress(m_loadAddress);
    display({BrowserRules::pageHtml(body, contentType), url, m_loadAddress, [this, url, httpStatus, address] {
                 if (httpStatus >= 400) {
                     // A reply all the same: read and recorded like any other.
                     const QString failure =
                         QStringLiteral("No se pudo cargar la página (respuesta HTTP %1): %2").arg(httpStatus).arg(address);
                     setStatus(failure);
                     emit NavigateError(url, failure);
                 } else {
                     setStatus(m_pageAlert.isEmpty() ? QStringLiteral("Listo")
                                                     : QStringLiteral("Listo. Aviso de la página: %1").arg(m_pageAlert));
                 }
                 emit NavigateComplete2(url);
             }});
}

void WBrowser::display(Document document)
{
    if (m_displaying) {
        // The page is still taking the one before: the newest outcome follows it.
        m_nextDocument = std::move(document);
        return;
    }
    m_displaying = true;
    ++m_displayNumber;
    m_displayHtml = std::move(document.html);
    m_displayRequested = std::move(document.requested);
    m_shown = std::move(document.shown);
    m_pageAlert.clear();
    m_displayDeadline.start(m_replyDeadline.intervalAsDuration());
    // An empty document at the reply's address, written into by the page itself: its scripts
    // and links work as from the server, and no length limit of a data address applies.
    m_page->expectOwnLoad();
    m_page->setContent("<!DOCTYPE html>", QStringLiteral("text/html;charset=utf-8"), document.baseUrl);
}

void WBrowser::onDisplayLoaded()
{
    if (!m_displaying || m_writing)
        return;
    m_writing = true;
    const QPointer<WBrowser> alive(this);
    const quint64 number = m_displayNumber;
    m_page->runJavaScript(writeDocumentScript(std::exchange(m_displayHtml, QString())), [alive, number](const QVariant &) {
        // A page given up for a new one answers too, late: that display has been dealt with.
        if (alive && alive->m_displaying && alive->m_displayNumber == number)
            alive->onDisplayDone();
    });
}

void WBrowser::onDisplayDone()
{
    m_displayDeadline.stop();
    m_displaying = false;
    m_writing = false;
    std::exchange(m_shown, nullptr)();
    if (m_nextDocument && !m_displaying)
        display(*std::exchange(m_nextDocument, std::nullopt));
}

void WBrowser::onDisplayStuck()
{
    // The page's scripts hold its renderer (a loop without end, a question to leave that is not
    // answered): a new page, with a renderer of its own, shows why instead.
    m_displaying = false;
    m_writing = false;
    m_shown = nullptr;
    m_displayHtml.clear();
    const qint64 renderer = m_page->renderProcessPid();
    startNewPage();
    // The engine leaves a renderer held by a script spinning on, alone: end it, as a browser
    // ends a page that does not answer.
    if (renderer > 0)
        endProcess(renderer);
    failLoad(m_displayRequested, BrowserRules::unshownReason());
}

void WBrowser::documentText(QObject *context, std::function<void(const QString &)> receiver)
{
    const QPointer<QObject> alive(context);
    m_page->toPlainText([alive, receiver = std::move(receiver)](const QString &text) {
        if (alive)
            receiver(text);
    });
}

void WBrowser::setStatus(const QString &text)
{
    m_statusText = text;
    emit StatusTextChange(text);
}

void WBrowser::onPageAlert(const QString &text)
{
    m_pageAlert = text;
}

void WBrowser::onLinkHovered(const QString &link)
{
    // Pointing at a link names it; leaving it shows the last status again.
    emit StatusTextChange(link.isEmpty() ? m_statusText : QStringLiteral("Vínculo: %1").arg(link));
}

void WBrowser::showContextMenu(const QPoint &position)
{
    // Only what works here: nothing that saves files, opens the page's source or goes elsewhere.
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("MenuNavegador"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(QStringLiteral("Recargar"), this, &WBrowser::Refresh);
    menu->addAction(QStringLiteral("Copiar"), this, [this] { m_page->triggerAction(QWebEnginePage::Copy); });
    menu->addAction(QStringLiteral("Seleccionar todo"), this, [this] { m_page->triggerAction(QWebEnginePage::SelectAll); });
    menu->popup(m_view->mapToGlobal(position));
}
