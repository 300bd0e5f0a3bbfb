// The one fingerprint every log line uses for a secret, and the URL redaction built on it. Linked from
// outside the library, so this also proves both are exported.
#include "netlib/authentication/SecretFingerprint.h"

#include <QtTest>

using Orvane::Library::Authentication::fingerprint;
using Orvane::Library::Authentication::redactedUrl;

class tst_SecretFingerprint : public QObject
{
    Q_OBJECT

private slots:
    void fingerprints_data()
    {
        QTest::addColumn<QString>("secret");
        QTest::addColumn<QString>("shown");
        QTest::newRow("empty") << QString() << QStringLiteral("(none)");
        QTest::newRow("short") << QStringLiteral("abc") << QStringLiteral("abc...(3)");
        QTest::newRow("token") << QStringLiteral("eyJhbGciOiJSUzI1NiJ9.payload.sig")
                               << QStringLiteral("eyJhbGci...(32)");
    }

    void fingerprints()
    {
        QFETCH(QString, secret);
        QFETCH(QString, shown);
        QCOMPARE(fingerprint(secret), shown);
        QCOMPARE(fingerprint(secret.toStdString()), shown);
    }

    void redactedUrlKeepsOnlyPlainValues()
    {
        QCOMPARE(redactedUrl(QStringLiteral("app://cb#code=0123456789abc&id_token=&client_id=traffic-desktop")),
                 QStringLiteral("app://cb#code=01234567...(13)&id_token=(none)&client_id=traffic-desktop"));
    }
};

QTEST_GUILESS_MAIN(tst_SecretFingerprint)
#include "tst_secretfingerprint.moc"
