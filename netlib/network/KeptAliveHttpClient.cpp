/*
 * Drives one reused libcurl easy handle: prepareHandle sets its fixed options once, and post
 * applies any changed proxy, sends one POST with its own headers and deadline, then detaches each
 * per-request pointer. The handle's cached connection serves the next post until reset() discards
 * the handle. abort() only raises an atomic flag that the progress callback hands to libcurl.
 */
#include "netlib/network/KeptAliveHttpClient.h"

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QUrl>
#include <curl/curl.h>
#include <mutex>

namespace Orvane::Library::Network
{

namespace
{
void initialiseOnce()
{
    static std::once_flag once;
    // call_once keeps curl_global_init to a single run in the process, before any easy handle
    // exists, even when clients are made on several threads at once.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Collected
{
    QByteArray body;
};

size_t collect(char* data, size_t size, size_t count, void* user)
{
    auto* collected = static_cast<Collected*>(user);
    const size_t bytes = size * count;
    // Example: with 65000 bytes kept and a 1000-byte piece, room is 536, so 536 bytes are appended
    // and 1000 returned; once room reaches 0 nothing more is kept.
    const int room = KeptAliveHttpClient::MaxAnswerBytes - collected->body.size();
    if (room > 0)
        collected->body.append(data, static_cast<int>(qMin<size_t>(bytes, static_cast<size_t>(room))));
    return bytes; // the rest is read and dropped, so the connection stays usable
}

int progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    // A non-zero return makes libcurl stop the transfer, so post ends with an error instead of a
    // status.
    return static_cast<std::atomic<bool>*>(user)->load() ? 1 : 0;
}

CURL* handleOf(void* handle)
{
    return static_cast<CURL*>(handle);
}

QByteArray proxyUrl(const QNetworkProxy& proxy)
{
    QUrl url;
    // socks5h lets the proxy resolve the host name; every other proxy type is addressed as an HTTP
    // proxy. Credentials are set apart, not put in this URL.
    url.setScheme(proxy.type() == QNetworkProxy::Socks5Proxy ? QStringLiteral("socks5h") : QStringLiteral("http"));
    url.setHost(proxy.hostName());
    url.setPort(proxy.port());
    return url.toEncoded();
}
} // namespace

KeptAliveHttpClient::KeptAliveHttpClient()
{
    initialiseOnce();
}

KeptAliveHttpClient::~KeptAliveHttpClient()
{
    if (m_handle)
        curl_easy_cleanup(handleOf(m_handle));
}

void KeptAliveHttpClient::setProxy(const std::optional<QNetworkProxy>& proxy)
{
    const auto same = [](const std::optional<QNetworkProxy>& a, const std::optional<QNetworkProxy>& b) {
        if (a.has_value() != b.has_value())
            return false;
        return !a || (a->type() == b->type() && a->hostName() == b->hostName() && a->port() == b->port() &&
                      a->user() == b->user() && a->password() == b->password());
    };
    // Only a real change marks the proxy dirty, so an unchanged setProxy before each post costs no
    // setopt calls.
    if (same(proxy, m_proxy))
        return;
    m_proxy = proxy;
    m_proxyDirty = true;
}

void KeptAliveHttpClient::abort()
{
    m_abort = true;
}

void KeptAliveHttpClient::reset()
{
    if (m_handle)
        curl_easy_cleanup(handleOf(m_handle));
    m_handle = nullptr;
    m_proxyDirty = true;
}

void KeptAliveHttpClient::prepareHandle()
{
    if (m_handle)
        return;
    CURL* curl = curl_easy_init();
    m_handle = curl;
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TCP_NODELAY, 1L);
    curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
    // Redirects are not followed: a 3xx comes back as the answer's status.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_MAXCONNECTS, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &m_abort);
    // The CA certificates the process gave Qt (tests add a throwaway CA there), on top of the
    // system's store that libcurl reads itself.
    m_caBundle.clear();
    const auto certificates = QSslConfiguration::defaultConfiguration().caCertificates();
    for (const QSslCertificate& certificate : certificates)
        m_caBundle += certificate.toPem();
    if (!m_caBundle.isEmpty()) {
        // CURL_BLOB_NOCOPY makes libcurl read the PEM in place, so m_caBundle is a member that
        // lives as long as the handle and is rebuilt only for a new handle.
        curl_blob blob{m_caBundle.data(), static_cast<size_t>(m_caBundle.size()), CURL_BLOB_NOCOPY};
        curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &blob);
    }
    m_proxyDirty = true;
}

KeptAliveHttpClient::Answer KeptAliveHttpClient::post(const QString& url,
                                                      const QList<QPair<QByteArray, QByteArray>>& headers,
                                                      const QByteArray& body, int deadlineMs)
{
    prepareHandle();
    CURL* curl = handleOf(m_handle);
    if (m_proxyDirty) {
        if (m_proxy && m_proxy->type() != QNetworkProxy::NoProxy && m_proxy->type() != QNetworkProxy::DefaultProxy) {
            const QByteArray address = proxyUrl(*m_proxy);
            curl_easy_setopt(curl, CURLOPT_PROXY, address.constData());
            const QByteArray user = m_proxy->user().toUtf8();
            const QByteArray password = m_proxy->password().toUtf8();
            curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, user.isEmpty() ? nullptr : user.constData());
            curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, password.isEmpty() ? nullptr : password.constData());
            curl_easy_setopt(curl, CURLOPT_PROXYAUTH, CURLAUTH_ANY);
        } else {
            // An empty proxy makes libcurl ignore http_proxy and friends: like Qt, no proxy unless set.
            curl_easy_setopt(curl, CURLOPT_PROXY, "");
        }
        m_proxyDirty = false;
    }

    curl_slist* list = nullptr;
    for (const auto& header : headers)
        list = curl_slist_append(list, (header.first + ": " + header.second).constData());
    // No "Expect: 100-continue" round trip before the body.
    list = curl_slist_append(list, "Expect:");

    const QByteArray target = url.toUtf8();
    Collected collected;
    curl_easy_setopt(curl, CURLOPT_URL, target.constData());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.constData());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    // libcurl reads 0 as no time limit, so a deadline of 0 or below becomes 1 ms rather than an
    // endless wait; the same value bounds the connect phase.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(qMax(1, deadlineMs)));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(qMax(1, deadlineMs)));
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &collected);

    char errorText[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    const CURLcode code = curl_easy_perform(curl);
    // The error buffer and header list are local and body belongs to the caller, so the handle
    // forgets them before the list is freed and post returns.
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, nullptr);
    curl_slist_free_all(list);

    Answer answer;
    if (code == CURLE_OK) {
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        // Any HTTP answer, 4xx and 5xx included, arrives as CURLE_OK, so status alone carries the
        // server's verdict.
        answer.status = static_cast<int>(status);
        answer.body = collected.body;
    } else {
        answer.timedOut = code == CURLE_OPERATION_TIMEDOUT;
        answer.error = QString::fromUtf8(errorText[0] ? errorText : curl_easy_strerror(code));
    }
    // Cleared after each post, so an abort() stops the request running when it was raised, or the
    // next one if none was running.
    m_abort = false;
    return answer;
}

} // namespace Orvane::Library::Network
