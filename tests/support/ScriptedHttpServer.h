#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPair>
#include <QSslCertificate>
#include <QString>
#include <functional>
#include <memory>

class QThread;
class QTemporaryDir;

namespace Skyrelay::Test
{

// One HTTP request as the server received it.
struct RecordedRequest
{
    QByteArray method;  // "GET", "POST", ...
    QByteArray target;  // path with query, exactly as on the request line ("/reports?size=1")
    QByteArray version; // "HTTP/1.1"
    // In the order received, names as sent; a value keeps everything after the blanks that follow
    // the colon (a trailing blank, as in "Basic ", is kept).
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    // The first header of that name (case-insensitive); a null array when absent.
    QByteArray header(const QByteArray& name) const;
    bool hasHeader(const QByteArray& name) const;
};

// What the server does with one request.
struct ScriptedReply
{
    enum class Action
    {
        Answer, // send the status line, headers and body (after `delayMs`)
        Hang,   // record the request and never answer; the connection stays open
        Close   // record the request and close the connection without answering
    };

    Action action = Action::Answer;
    int status = 200;
    QByteArray reason; // empty: a standard phrase for the status
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    int delayMs = 0; // a slow reply: wait this long before answering
    // A trickling reply: one byte of the answer every `trickleMs` (each byte resets a client's
    // inactivity time-out, so only a total deadline ends the request).
    int trickleMs = 0;
    bool closeAfter = false; // close the connection once the answer is written (a body cut short)

    // A reply with this status and body; Content-Type application/json unless the body is empty.
    static ScriptedReply json(int status, const QByteArray& body = {});
    static ScriptedReply text(int status, const QByteArray& body, const QByteArray& contentType = "text/plain");
    static ScriptedReply hang();
    static ScriptedReply close();
    ScriptedReply& withHeader(const QByteArray& name, const QByteArray& value);
    ScriptedReply& withDelay(int msecs);
    ScriptedReply& withTrickle(int msecsPerByte);
    // Closes the connection after writing the answer: with a Content-Length header larger than the body,
    // the client sees a body that stops half-way.
    ScriptedReply& thenClose();
};

class ServerWorker;

// A scripted HTTP/1.1 server on 127.0.0.1 for tests, optionally over TLS.
//
//   ScriptedHttpServer server;
//   QVERIFY(server.start());                       // or start(ScriptedHttpServer::Tls)
//   server.enqueue(ScriptedReply::json(404, "{}").withHeader("call_id", "abc"));
//   ... client requests server.url("/reports?size=1") ...
//   QVERIFY(server.waitForRequests(1));
//   QCOMPARE(server.requests().at(0).header("User-Agent"), QByteArray("..."));
//
// - Replies are taken from the queue filled by enqueue(), in order; when the queue is empty the
//   handler (setHandler) answers, else the default reply (setDefaultReply; initially 200 "{}").
// - The server runs on a thread of its own, so clients that block the test's thread still get
//   answers. The handler is called on that thread. Every other function is for the test's thread.
// - Answers carry Content-Length (a HEAD answer carries it without the body); keep-alive
//   connections are served request after request.
//   Request bodies must come with Content-Length (chunked request bodies are not understood).
// - TLS mode makes a throwaway CA and a server certificate for "localhost" and 127.0.0.1 with
//   `openssl req` / `openssl x509` in a temporary folder. Clients trust nothing of it until the
//   test adds caCertificates() to its TLS configuration.
// - stop() (also run by the destructor) closes the listener and every connection, hanging ones too.
class ScriptedHttpServer final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(ScriptedHttpServer)

public:
    enum Transport
    {
        Plain,
        Tls
    };

    explicit ScriptedHttpServer(QObject* parent = nullptr);
    ~ScriptedHttpServer() override;

    // Listens on 127.0.0.1 with a port chosen by the system; false (with a warning) when it cannot.
    bool start(Transport transport = Plain);
    void stop();

    quint16 port() const;
    // "http://127.0.0.1:<port>" or, with TLS, "https://127.0.0.1:<port>" (the certificate names
    // both 127.0.0.1 and localhost).
    QString baseUrl() const;
    // baseUrl() + pathAndQuery ("/reports?size=1").
    QString url(const QString& pathAndQuery) const;

    void enqueue(const ScriptedReply& reply);
    void setDefaultReply(const ScriptedReply& reply);
    void setHandler(std::function<ScriptedReply(const RecordedRequest&)> handler);

    QList<RecordedRequest> requests() const;
    int requestCount() const;
    void clearRequests();
    // Runs the calling thread's event loop until `count` requests in all have arrived or the time is up.
    bool waitForRequests(int count, int timeoutMs = 5000) const;

    // TLS mode: the throwaway CA that signed the server's certificate, and its PEM file.
    QList<QSslCertificate> caCertificates() const;
    QString caCertificateFile() const;

    // Makes a throwaway CA (ca.pem, ca.key) and a certificate for localhost and 127.0.0.1 signed by it
    // (server.pem, server.key) in `dir` with openssl. False (with a warning) when openssl fails.
    static bool writeCertificates(const QString& dir);

signals:
    // Emitted on the test's thread (queued) for each complete request.
    void requestReceived(const Skyrelay::Test::RecordedRequest& request);

private:
    friend class ServerWorker;

    bool makeCertificates();
    ScriptedReply replyFor(const RecordedRequest& request);
    void record(const RecordedRequest& request);

    mutable QMutex m_mutex;
    QList<ScriptedReply> m_queue;
    ScriptedReply m_defaultReply;
    std::function<ScriptedReply(const RecordedRequest&)> m_handler;
    QList<RecordedRequest> m_requests;

    Transport m_transport = Plain;
    quint16 m_port = 0;
    std::unique_ptr<QTemporaryDir> m_certificateDir;
    QThread* m_thread = nullptr;
    ServerWorker* m_worker = nullptr;
};

} // namespace Skyrelay::Test

Q_DECLARE_METATYPE(Skyrelay::Test::RecordedRequest)
Q_DECLARE_METATYPE(Skyrelay::Test::ScriptedReply)
