// The identity-token reader: base64url with and without padding, value types, null and garbage.
#include "netlib/authentication/JwtTokenUtilities.h"

#include <QtTest>

using Orvane::Library::Authentication::JwtTokenUtilities;

namespace
{
QString payloadOf(const QByteArray& json, bool padded)
{
    QByteArray::Base64Options options = QByteArray::Base64UrlEncoding;
    if (!padded)
        options |= QByteArray::OmitTrailingEquals;
    return QString::fromLatin1(json.toBase64(options));
}
} // namespace

class tst_JwtTokenUtilities : public QObject
{
    Q_OBJECT

private slots:
    void readsClaims_data();
    void readsClaims();
    void urlAlphabetDecodes();
    void unreadablePayloadHasNoClaims_data();
    void unreadablePayloadHasNoClaims();
};

void tst_JwtTokenUtilities::readsClaims_data()
{
    QTest::addColumn<bool>("padded");
    QTest::addColumn<QString>("claim");
    QTest::addColumn<QVariant>("expected");

    for (const bool padded : {true, false}) {
        const QByteArray tag = padded ? "padded " : "unpadded ";
        QTest::newRow((tag + "string").constData()) << padded << "sub" << QVariant(QStringLiteral("abc"));
        QTest::newRow((tag + "number is a double").constData()) << padded << "exp" << QVariant(1700000000.0);
        QTest::newRow((tag + "bool").constData()) << padded << "email_verified" << QVariant(true);
        QTest::newRow((tag + "array").constData())
            << padded << "aud" << QVariant(QVariantList{QStringLiteral("a"), 2.0});
        QTest::newRow((tag + "object").constData())
            << padded << "address" << QVariant(QVariantMap{{QStringLiteral("country"), QStringLiteral("NZ")}});
        QTest::newRow((tag + "null is invalid").constData()) << padded << "nbf" << QVariant();
        QTest::newRow((tag + "missing is an empty string").constData())
            << padded << "missing" << QVariant(QStringLiteral(""));
    }
}

void tst_JwtTokenUtilities::readsClaims()
{
    QFETCH(bool, padded);
    QFETCH(QString, claim);
    QFETCH(QVariant, expected);

    // 40 bytes of JSON would need no padding; this one (77 bytes) needs "=" at the end.
    const QByteArray json = R"({"sub":"abc","exp":1700000000,"email_verified":true,"aud":["a",2],)"
                            R"("address":{"country":"NZ"},"nbf":null})";
    if (padded)
        QVERIFY(json.toBase64(QByteArray::Base64UrlEncoding).endsWith('='));
    JwtTokenUtilities reader(nullptr, payloadOf(json, padded));
    const QVariant value = reader.getValue(claim);
    QCOMPARE(value.isValid(), expected.isValid());
    if (expected.isValid()) {
        QCOMPARE(value.userType(), expected.userType());
        QCOMPARE(value, expected);
    }
}

void tst_JwtTokenUtilities::urlAlphabetDecodes()
{
    // "~~~" and "???" encode to runs of "-" and "_" in base64url ("+" and "/" in plain base64).
    const QByteArray json = R"({"name":"~~~???"})";
    const QString payload = payloadOf(json, false);
    QVERIFY(payload.contains(QLatin1Char('-')) && payload.contains(QLatin1Char('_')));
    QCOMPARE(JwtTokenUtilities(nullptr, payload).getValue("name"), QVariant(QStringLiteral("~~~???")));
    // A whole compact token's payload segment, as the relay cuts it out.
    const QString token =
        QStringLiteral("eyJhbGciOiJSUzI1NiJ9.") + payloadOf(R"({"sub":"pilot-0001"})", false) + QStringLiteral(".c2ln");
    QCOMPARE(JwtTokenUtilities(nullptr, token.section(QLatin1Char('.'), 1, 1)).getValue("sub"),
             QVariant(QStringLiteral("pilot-0001")));
}

void tst_JwtTokenUtilities::unreadablePayloadHasNoClaims_data()
{
    QTest::addColumn<QString>("payload");
    QTest::newRow("empty") << QString();
    QTest::newRow("not base64") << QStringLiteral("%%%***");
    QTest::newRow("not JSON") << payloadOf("sub=abc", false);
    QTest::newRow("JSON array") << payloadOf(R"(["sub"])", false);
    QTest::newRow("truncated JSON") << payloadOf(R"({"sub":"abc")", false);
    QTest::newRow("whole compact token") << QStringLiteral("eyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiJhYmMifQ.c2ln");
}

void tst_JwtTokenUtilities::unreadablePayloadHasNoClaims()
{
    QFETCH(QString, payload);
    const JwtTokenUtilities reader(nullptr, payload);
    for (const char* claim : {"sub", "exp"}) {
        const QVariant value = reader.getValue(QLatin1String(claim));
        QCOMPARE(value.userType(), int(QMetaType::QString));
        QCOMPARE(value.toString(), QString(""));
    }
}

QTEST_GUILESS_MAIN(tst_JwtTokenUtilities)
#include "tst_jwttokenutilities.moc"
