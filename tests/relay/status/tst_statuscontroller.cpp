// The status records and the three texts of the status window, with the clock set by the test.
#include "netlib/controllers/Clock.h"
#include "relay/controllers/ConfigurationController.h"
#include "relay/controllers/StatusController.h"

#include "tests/support/TestEnvironment.h"

#include <QGuiApplication>
#include <QProcess>
#include <QThread>
#include <QtTest>
#include <atomic>
#include <vector>

using Orvane::Library::Controllers::Clock;
using Orvane::Skyrelay::Controllers::ConfigurationController;
using Orvane::Skyrelay::Controllers::StatusController;

namespace
{
// Set in the copy of this test that runs as the relay started by the simulator (with "--silent").
const char* const kSilentRun = "SKYRELAY_STATUS_TEST_SILENT";

// The half second in kNow puts ages near a boundary mid-second, so whole-second rounding decides
// "fresh" or "old".
const QDateTime kNow = QDateTime(QDate(2024, 3, 1), QTime(12, 0, 5, 500), Qt::UTC);

// Shown before any message in a normal run; a run with --silent shows the short form below (see
// beforeAnything).
const QString kLongNoFlight = QStringLiteral(
    "Orvane Skyrelay cannot detect a flight in your simulator. Skyrelay must be started by the simulator and not "
    "manually.");
const QString kShortNoFlight = QStringLiteral("Orvane Skyrelay cannot detect a flight in your simulator.");
// Appended to the client report once the message is more than 5 whole seconds old: the 6 s row
// gets it, the 5 s row does not.
const QString kOldMark = QStringLiteral(" <b style=\"color: red\"> [old data]</b>");

// A process-wide singleton, so records persist from one test to the next. beforeAnything relies on
// being the first test to run.
StatusController* status()
{
    return StatusController::instance();
}
} // namespace

// Feeds records into the status singleton at times relative to the fixed clock and checks the
// rendered texts.
class TestStatusController : public QObject
{
    Q_OBJECT

private slots:
    // Runs before every test function: it resets the clock that serverResponseFollowsTheClock
    // advances and removes the recording setting, so rows marked absent see no setting.
    void init()
    {
        Clock::setNow(kNow);
        ConfigurationController::removeSettings(QStringLiteral("flightsim/recording"));
    }

    // Restores the real clock for anything that runs after the tests.
    void cleanupTestCase() { Clock::reset(); }

    // Runs first: nothing has been recorded yet.
    void beforeAnything()
    {
        QCOMPARE(status()->getLatestServerResponse(), QStringLiteral("Not broadcasting flight data to server."));
        QCOMPARE(status()->getLatestServerReport(),
                 QStringLiteral("Press the button to retrieve the latest flight data from server."));
        // The environment variable marks the child copy, and main adds --silent only when it is
        // set, so argument and variable must agree.
        const bool silent = qEnvironmentVariableIsSet(kSilentRun);
        QCOMPARE(QCoreApplication::arguments().contains(QStringLiteral("--silent")), silent);
        // The --silent run gets the short text, a normal run the long one.
        QCOMPARE(status()->getLatestClientReport(), silent ? kShortNoFlight : kLongNoFlight);
    }

    // The same question in a relay started by the simulator, whose command line carries "--silent".
    void beforeAnyMessageWhenStartedBySimulator()
    {
        // Skipped in the child, so the child never starts another copy of itself.
        if (qEnvironmentVariableIsSet(kSilentRun))
            QSKIP("this is the copy started with --silent");
        QByteArray output;
        // Re-runs this binary with the variable set and only beforeAnything, capturing its output
        // for the checks below.
        QVERIFY2(Skyrelay::Test::runSelf(QString::fromLatin1(kSilentRun), QStringLiteral("1"),
                                         {QStringLiteral("beforeAnything")}, &output),
                 output.constData());
        // Requires the child's PASS line for that function, not just a finished process.
        QVERIFY2(output.contains("PASS   : TestStatusController::beforeAnything()"), output.constData());
    }

    void serverResponse_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<qint64>("messageAgeMs"); // age of the last plug-in message
        QTest::addColumn<QVariant>("recording");  // invalid: setting absent
        QTest::addColumn<QString>("text");

        const QVariant absent;
        QTest::newRow("-1 before any send") << -1 << qint64(0) << absent << "Not broadcasting flight data to server.";
        QTest::newRow("0 no connection") << 0 << qint64(0) << absent << "Unable to reach Orvane server.";
        // 5 s old is still fresh; at 6 s the text changes to "old".
        QTest::newRow("200 fresh (5 s)") << 200 << qint64(5000) << absent
                                         << "Broadcasted flight data to server successfully.";
        QTest::newRow("200 stale (6 s)") << 200 << qint64(6000) << absent
                                         << "Data is old. Not broadcasting flight data to server.";
        // Whole seconds: 12:00:00.999 to 12:00:05.500 is 5 whole seconds, 12:00:00.000 is 5 too,
        // 11:59:59.999 is 6.
        QTest::newRow("200 at 4.501 s, 5 whole seconds")
            << 200 << qint64(4501) << absent << "Broadcasted flight data to server successfully.";
        // 12:00:05.500 minus 5501 ms is 11:59:59.999, which is 6 whole seconds back, so the data
        // counts as old.
        QTest::newRow("200 at 5.501 s, 6 whole seconds")
            << 200 << qint64(5501) << absent << "Data is old. Not broadcasting flight data to server.";
        QTest::newRow("200 fresh, recording on")
            << 200 << qint64(1000) << QVariant(true) << "Broadcasted flight data to server successfully.";
        // Recording switched off overrides a fresh 200 reply.
        QTest::newRow("200 fresh, recording off")
            << 200 << qint64(1000) << QVariant(false) << "Not broadcasting flight data to server.";
        // Any other code, including the large one, is reported with its number.
        QTest::newRow("503") << 503 << qint64(1000) << absent << "Server returned HTTP status 503";
        QTest::newRow("401") << 401 << qint64(1000) << absent << "Server returned HTTP status 401";
        QTest::newRow("12163 offline") << 12163 << qint64(1000) << absent << "Server returned HTTP status 12163";
    }

    void serverResponse()
    {
        QFETCH(int, code);
        QFETCH(qint64, messageAgeMs);
        QFETCH(QVariant, recording);
        QFETCH(QString, text);

        if (recording.isValid())
            ConfigurationController::saveSettings(QStringLiteral("flightsim/recording"), recording);
        // The plug-in message is timed at kNow minus the row's age; its content does not matter
        // for this text.
        status()->setLastClientMessage(kNow.addMSecs(-messageAgeMs), QStringLiteral("{}"));
        status()->setLastServerResponse(code, kNow);
        QCOMPARE(status()->getLatestServerResponse(), text);
    }

    void serverResponseFollowsTheClock()
    {
        status()->setLastClientMessage(kNow, QStringLiteral("{}"));
        status()->setLastServerResponse(200, kNow);
        QCOMPARE(status()->getLatestServerResponse(),
                 QStringLiteral("Broadcasted flight data to server successfully."));
        // The text is computed when read, so moving the clock 6 s makes the same record stale.
        Clock::advance(6000);
        QCOMPARE(status()->getLatestServerResponse(),
                 QStringLiteral("Data is old. Not broadcasting flight data to server."));
    }

    void serverReport_data()
    {
        QTest::addColumn<QString>("report");
        QTest::addColumn<QString>("text");

        // 1709294405000 ms is 2024-03-01T12:00:05Z.
        QTest::newRow("newest report, created in ms")
            << R"([{"created":1709294405000,"aircraft":{"position":{"latitude":47.4647,"longitude":8.5492}}},
                  {"created":1,"aircraft":{"position":{"latitude":1,"longitude":1}}}])"
            << "47.464700, 8.549200 @ 2024-03-01T12:00:05Z";
        // A zero created falls back to modify_dt, converted to UTC: 23:59:58 at +02:00 becomes
        // 21:59:58Z.
        QTest::newRow("created 0, modify_dt instead") << R"([{"created":0,"modify_dt":"2024-02-29T23:59:58+02:00",
                    "aircraft":{"position":{"latitude":-33.9,"longitude":151.2}}}])"
                                                      << "-33.900000, 151.200000 @ 2024-02-29T21:59:58Z";
        // created as a numeric string is read as milliseconds, like the number.
        QTest::newRow("created as text")
            << R"([{"created":"1709294405000","aircraft":{"position":{"latitude":1,"longitude":2}}}])"
            << "1.000000, 2.000000 @ 2024-03-01T12:00:05Z";
        // Non-numeric coordinates print as 0, and without any time the part after "@ " stays
        // empty.
        QTest::newRow("no time at all") << R"([{"aircraft":{"position":{"latitude":"x","longitude":null}}}])"
                                        << "0.000000, 0.000000 @ ";
        QTest::newRow("non-ASCII text in the report") << QStringLiteral(R"([{"created":1709294405000,"airport":"Zürich",
                                   "aircraft":{"position":{"latitude":47.5,"longitude":8.5}}}])")
                                                      << "47.500000, 8.500000 @ 2024-03-01T12:00:05Z";
        // A report entry lacking aircraft or position, or an entry that is not an object, counts
        // as invalid data.
        QTest::newRow("report without aircraft") << R"([{"created":1}])"
                                                 << "Client posted invalid data.";
        QTest::newRow("report without position") << R"([{"aircraft":{"status":{}}}])"
                                                 << "Client posted invalid data.";
        QTest::newRow("first entry not an object") << R"([5])"
                                                   << "Client posted invalid data.";
        // An empty list means the server holds no report yet.
        QTest::newRow("empty report list") << "[]"
                                           << "No flight data found on server.";
        // An error object with an HTTP status names that status.
        QTest::newRow("error body with HTTP status")
            << R"({"http_status_code":"500","errorId":"401","details":"","url":"u"})"
            << "Server returned HTTP status 500.";
        // An error object with an empty status reads as an unreachable server.
        QTest::newRow("error body without HTTP reply")
            << R"({"http_status_code":"","errorId":"99","details":"","url":"u"})"
            << "Unable to reach Orvane server.";
        // This error object, with an empty status and a numeric errorId, reads as no data rather
        // than as unreachable.
        QTest::newRow("offline substitute")
            << R"({"http_status_code":"","errorId":12163,"details":"No Internet connection!","url":""})"
            << "No flight data found on server.";
        // Text that is not JSON, or empty text, gives the same "no data" message.
        QTest::newRow("not JSON") << "<html>"
                                  << "No flight data found on server.";
        QTest::newRow("empty text") << ""
                                    << "No flight data found on server.";
    }

    void serverReport()
    {
        QFETCH(QString, report);
        QFETCH(QString, text);
        status()->setLastServerReport(report, kNow);
        QCOMPARE(status()->getLatestServerReport(), text);
    }

    void clientReport_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<qint64>("ageMs");
        QTest::addColumn<QString>("text");

        const QString flight = QStringLiteral(R"({"aircraft":{"position":{"latitude":1.5,"longitude":2}}})");
        // 10 s before 12:00:05.500 falls at 11:59:55.500, printed to whole seconds, and the
        // message is old, so the mark follows the trailing space.
        QTest::newRow("10 s old") << flight << qint64(10000) << "1.500000, 2.000000 @ 2024-03-01T11:59:55Z " + kOldMark;
        QTest::newRow("6 s old") << flight << qint64(6000) << "1.500000, 2.000000 @ 2024-03-01T11:59:59Z " + kOldMark;
        // The space after the time is always present; only the mark depends on age.
        QTest::newRow("5 s old") << flight << qint64(5000) << "1.500000, 2.000000 @ 2024-03-01T12:00:00Z ";
        // Coordinates print with six decimals: -12.3456789 rounds to -12.345679, and -0.0000004
        // prints as -0.000000.
        QTest::newRow("fresh, negative coordinates")
            << QStringLiteral(R"({"aircraft":{"position":{"latitude":-12.3456789,"longitude":-0.0000004}}})")
            << qint64(0) << "-12.345679, -0.000000 @ 2024-03-01T12:00:05Z ";
        // The plug-in's bytes are recorded as Latin-1; UTF-8 inside them must not spoil the parse.
        QTest::newRow("UTF-8 bytes recorded as Latin-1")
            << QString::fromLatin1(R"({"title":"Zürich","aircraft":{"position":{"latitude":1,"longitude":2}}})"
                                   "")
            << qint64(1000) << "1.000000, 2.000000 @ 2024-03-01T12:00:04Z ";
        // JSON without aircraft or position, and text that is not JSON at all, all count as
        // invalid data.
        QTest::newRow("no aircraft") << QStringLiteral(R"({"command":null})") << qint64(0)
                                     << "Client posted invalid data.";
        QTest::newRow("no position") << QStringLiteral(R"({"aircraft":{"status":{"true_heading":90}}})") << qint64(0)
                                     << "Client posted invalid data.";
        QTest::newRow("not JSON") << QStringLiteral("SIMULATOR_") << qint64(0) << "Client posted invalid data.";
    }

    void clientReport()
    {
        QFETCH(QString, message);
        QFETCH(qint64, ageMs);
        QFETCH(QString, text);
        // The message is stored with time kNow minus the age; the report is rendered on reading.
        status()->setLastClientMessage(kNow.addMSecs(-ageMs), message);
        QCOMPARE(status()->getLatestClientReport(), text);
    }

    // Writers on other threads while the main thread renders: every text matches one whole record.
    void concurrentWritersAndReader()
    {
        // Seeds all three records, so even the first reads below match the patterns.
        status()->setLastClientMessage(kNow,
                                       QStringLiteral(R"({"aircraft":{"position":{"latitude":1,"longitude":1}}})"));
        status()->setLastServerResponse(500, kNow);
        status()->setLastServerReport(QStringLiteral(R"({"http_status_code":"1"})"), kNow);
        std::atomic<bool> stop{false};
        std::vector<QThread*> writers;
        for (int w = 0; w < 3; ++w) {
            writers.push_back(QThread::create([w, &stop] {
                for (int i = 0; !stop.load(); ++i) {
                    // Writer w writes values 10w to 10w+9 (writer 2 writes 20..29). Latitude and
                    // longitude always get the same value, so a read mixing two writes shows
                    // unequal parts.
                    const QString value = QString::number(w * 10 + i % 10);
                    status()->setLastClientMessage(
                        kNow, QStringLiteral(R"({"aircraft":{"position":{"latitude":%1,"longitude":%1}}})").arg(value));
                    status()->setLastServerResponse(500 + w, kNow);
                    status()->setLastServerReport(QStringLiteral(R"({"http_status_code":"%1"})").arg(value), kNow);
                }
            }));
            writers.back()->start();
        }
        for (int i = 0; i < 3000; ++i) {
            const QString client = status()->getLatestClientReport();
            const QStringList parts = client.split(QStringLiteral(", "));
            QCOMPARE(parts.size(), 2);
            // The longitude text begins with the latitude text only when both come from one write.
            QCOMPARE(parts.at(1).left(parts.at(0).size()), parts.at(0));
            // Writers set codes 500 to 502, so each response text starts with "...status 50".
            QVERIFY(status()->getLatestServerResponse().startsWith(QLatin1String("Server returned HTTP status 50")));
            QVERIFY(status()->getLatestServerReport().startsWith(QLatin1String("Server returned HTTP status ")));
        }
        // Stop the writers, wait for each to finish, then free its thread object.
        stop = true;
        for (QThread* writer : writers) {
            writer->wait();
            delete writer;
        }
    }
};

// The relay reads its own command line: the copy started with SKYRELAY_STATUS_TEST_SILENT gets
// "--silent" in the application's arguments (QtTest does not see it).
int main(int argc, char** argv)
{
    // A copy of argv that can take an extra argument while the original stays intact for QtTest.
    std::vector<char*> appArguments(argv, argv + argc);
    // Static, so the mutable string stays valid for as long as the application object keeps
    // pointers to its arguments.
    static char silent[] = "--silent";
    if (qEnvironmentVariableIsSet(kSilentRun))
        appArguments.push_back(silent);
    // Counted before the terminating null pointer is appended.
    int appArgc = static_cast<int>(appArguments.size());
    appArguments.push_back(nullptr);
    // The application sees --silent in its arguments; QtTest below gets the original argc and argv
    // and never sees it.
    QGuiApplication app(appArgc, appArguments.data());
    TestStatusController test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_statuscontroller.moc"
