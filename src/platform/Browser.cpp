#include "Browser.h"

#include "BrowserRules.h"

#include <QDateTime>
#include <QPointer>
#include <QVBoxLayout>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineSettings>
#include <QWebEngineView>

using namespace std::chrono_literals;

namespace {
bool isOwnPage(const QUrl &url)
{
    return url.scheme() == QLatin1String("data");
}
} // namespace

WBrowser::WBrowser(QWidget *parent)
    : QWidget(parent)
    , m_view(new QWebEngineView(this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);

    QWebEngineSettings *settings = m_view->settings();
    // Chromium's own error pages are English: the wrapper shows its own.
    settings->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
    settings->setUnknownUrlSchemePolicy(QWebEngineSettings::DisallowUnknownUrlSchemes);

    m_replyDeadline.setSingleShot(true);
    m_replyDeadline.setInterval(30s);
    connect(&m_replyDeadline, &QTimer::timeout, this, [this] {
        abandonLoad(BrowserRules::noReplyReason(int(m_replyDeadline.intervalAsDuration() / 1s)));
    });
    connect(m_view, &QWebEngineView::loadProgress, this, &WBrowser::onLoadProgress);
    connect(m_view->page(), &QWebEnginePage::linkHovered, this, &WBrowser::onLinkHovered);
    connect(m_view->page(), &QWebEnginePage::loadingChanged, this, &WBrowser::onLoadingChanged);
}

void WBrowser::setReplyDeadline(std::chrono::milliseconds deadline)
{
    m_replyDeadline.setInterval(deadline);
}

void WBrowser::Navigate(const QString &address)
{
    m_requested = BrowserRules::withDefaultScheme(address);
    const QString refusal = BrowserRules::refusalReason(m_requested);
    if (!refusal.isEmpty()) {
        // The newer request is the one that reports.
        m_loading = false;
        m_replyDeadline.stop();
        m_afterErrorPage = nullptr;
        m_view->stop();
        showFailure(m_requested, QStringLiteral("%1: %2").arg(refusal, m_requested), refusal);
        return;
    }
    const QUrl url(m_requested, QUrl::TolerantMode);
    load(m_requested, [url](QWebEngineView *view) { view->load(url); });
}

void WBrowser::Refresh()
{
    if (m_requested.isEmpty())
        return;
    // A page that never loaded, or is about to give way to the error page, has nothing to
    // reload: ask for the address again.
    if (m_loading || m_settingErrorPage || m_lastLoadFailed || m_view->url().isEmpty() || isOwnPage(m_view->url())) {
        Navigate(m_requested);
        return;
    }
    load(m_requested, [](QWebEngineView *view) { view->reload(); });
}

void WBrowser::load(const QString &address, const std::function<void(QWebEngineView *)> &start)
{
    if (m_loading)
        abandonLoad(BrowserRules::overtakenReason());
    if (m_settingErrorPage) {
        // Starting now would take the error page off before it is shown and read.
        m_afterErrorPage = [this, address, start] { load(address, start); };
        return;
    }
    m_loading = true;
    m_loadAddress = address;
    m_replyDeadline.start();
    start(m_view);
}

void WBrowser::abandonLoad(const QString &reason)
{
    m_loading = false;
    m_replyDeadline.stop();
    m_view->stop();
    showFailure(m_loadAddress, QStringLiteral("No se pudo cargar la página (%1): %2").arg(reason, m_loadAddress), reason);
}

void WBrowser::showFailure(const QString &address, const QString &status, const QString &reason)
{
    m_lastLoadFailed = true;
    m_failedAddress = address;
    setStatus(status);
    emit NavigateError(QUrl(address), status);
    m_settingErrorPage = true;
    m_view->setHtml(BrowserRules::errorPage(address, QDateTime::currentDateTime(), reason));
}

void WBrowser::onErrorPageLoaded(bool shown)
{
    m_settingErrorPage = false;
    if (shown)
        emit NavigateComplete2(QUrl(m_failedAddress));
    if (m_afterErrorPage)
        std::exchange(m_afterErrorPage, nullptr)();
}

void WBrowser::documentText(QObject *context, std::function<void(const QString &)> receiver)
{
    const QPointer<QObject> alive(context);
    m_view->page()->toPlainText([alive, receiver = std::move(receiver)](const QString &text) {
        if (alive)
            receiver(text);
    });
}

void WBrowser::setStatus(const QString &text)
{
    m_statusText = text;
    emit StatusTextChange(text);
}

void WBrowser::onLoadingChanged(const QWebEngineLoadingInfo &info)
{
    if (isOwnPage(info.url())) {
        // A page of ours overtaken by a newer one is only stopped: the newer one reports.
        if (m_settingErrorPage && (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus
                                   || info.status() == QWebEngineLoadingInfo::LoadFailedStatus))
            onErrorPageLoaded(info.status() == QWebEngineLoadingInfo::LoadSucceededStatus);
        return;
    }
    switch (info.status()) {
    case QWebEngineLoadingInfo::LoadStartedStatus:
        // Also a link followed in the page: it too must come to an end.
        if (!m_loading) {
            m_loading = true;
            m_replyDeadline.start();
        }
        setStatus(QStringLiteral("Conectando con %1…").arg(m_loadAddress));
        break;
    case QWebEngineLoadingInfo::LoadSucceededStatus:
        if (!m_loading)
            break; // abandoned already: its error page is the outcome
        m_loading = false;
        m_replyDeadline.stop();
        m_lastLoadFailed = false;
        setStatus(QStringLiteral("Listo"));
        emit NavigateComplete2(info.url());
        break;
    case QWebEngineLoadingInfo::LoadFailedStatus:
        if (!m_loading)
            break;
        m_loading = false;
        m_replyDeadline.stop();
        if (info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain) {
            // A reply all the same, and its own page is on show: read and recorded like any other.
            m_lastLoadFailed = true;
            const QString failure = QStringLiteral("No se pudo cargar la página (respuesta HTTP %1): %2")
                                        .arg(info.errorCode())
                                        .arg(m_loadAddress);
            setStatus(failure);
            emit NavigateError(info.url(), failure);
            emit NavigateComplete2(info.url());
        } else {
            const QString reason = BrowserRules::failureReason(info.errorCode());
            showFailure(m_loadAddress, QStringLiteral("No se pudo cargar la página (%1): %2").arg(reason, m_loadAddress),
                        reason);
        }
        break;
    case QWebEngineLoadingInfo::LoadStoppedStatus:
        // Overtaken by a newer request, or abandoned: that one reports.
        break;
    }
}

void WBrowser::onLoadProgress(int percent)
{
    if (percent > 0 && percent < 100 && m_loading)
        setStatus(QStringLiteral("Cargando la página (%1 %)…").arg(percent));
}

void WBrowser::onLinkHovered(const QString &link)
{
    // Pointing at a link names it; leaving it shows the last status again.
    emit StatusTextChange(link.isEmpty() ? m_statusText : QStringLiteral("Vínculo: %1").arg(link));
}
