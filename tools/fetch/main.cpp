// skyrelay-fetch URL PATH [--md5 HEX] [--chunk-size N] [--user-agent TEXT]
//
// Downloads URL to PATH through the download engine: range requests into the pre-sized file, a progress
// line on a terminal, the MD5 checked when given. Interrupted (Ctrl-C, a lost connection, a kill), it
// keeps its place in PATH.fdb and continues from there when run again with the same URL and PATH.
// Exit status: 0 done, 1 download failed, 2 bad command line, 130 interrupted.

#include "netlib/downloader/controllers/DownloadController.h"
#include "netlib/downloader/helpers/DownloadHelper.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <unistd.h>

using Orvane::Library::Downloader::Controllers::DownloadController;

namespace
{
// Written only by onSignal and read by the ticker lambda, so the handler does nothing but set a
// flag; the abort and the exit happen later on the event loop.
volatile std::sig_atomic_t g_interrupted = 0;

void onSignal(int)
{
    g_interrupted = 1;
}

// Divides by 1024 until the value is under 1024 or the unit is TiB; bytes print without decimals,
// larger units with one: 900 gives "900 B", 1536 gives "1.5 KiB".
QString bytesText(double bytes)
{
    char const* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    int unit = 0;
    while (bytes >= 1024.0 && unit < 4) {
        bytes /= 1024.0;
        ++unit;
    }
    return QStringLiteral("%1 %2").arg(bytes, 0, 'f', unit == 0 ? 0 : 1).arg(QLatin1String(units[unit]));
}

// Hours appear only from 3600 s on, and minutes and seconds are zero-padded to two digits, so 3725
// becomes "1:02:05" and 65 becomes "1:05".
QString durationText(qint64 seconds)
{
    if (seconds >= 3600)
        return QStringLiteral("%1:%2:%3")
            .arg(seconds / 3600)
            .arg((seconds / 60) % 60, 2, 10, QLatin1Char('0'))
            .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

void printError(QString const& text)
{
    std::fprintf(stderr, "skyrelay-fetch: %s\n", qPrintable(text));
}
} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("skyrelay-fetch"));
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false")); // the terminal is for progress

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Downloads URL to PATH in byte ranges, resuming where an earlier run stopped (state in PATH.fdb)."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("URL"), QStringLiteral("http or https address of the file"));
    parser.addPositionalArgument(QStringLiteral("PATH"), QStringLiteral("where to write it"));
    QCommandLineOption const md5Option(QStringLiteral("md5"), QStringLiteral("expected MD5 (hexadecimal)"),
                                       QStringLiteral("HEX"));
    QCommandLineOption const chunkOption(QStringLiteral("chunk-size"),
                                         QStringLiteral("bytes per range request (default 15728640)"),
                                         QStringLiteral("N"));
    QCommandLineOption const agentOption(QStringLiteral("user-agent"), QStringLiteral("User-Agent header"),
                                         QStringLiteral("TEXT"), QStringLiteral("skyrelay-fetch/1.0"));
    QCommandLineOption const quietOption(QStringLiteral("quiet"), QStringLiteral("no progress line"));
    parser.addOptions({md5Option, chunkOption, agentOption, quietOption});
    // process() handles --help and unknown options itself and ends the program there, before any
    // of the checks below.
    parser.process(app);

    QStringList const arguments = parser.positionalArguments();
    if (arguments.size() != 2) {
        printError(QStringLiteral("expected URL and PATH (see --help)"));
        return 2;
    }
    // fromUserInput adds a scheme to input such as "example.com/f" (giving http) and turns a local
    // path into a file URL, which the scheme test then refuses.
    QUrl const url = QUrl::fromUserInput(arguments.at(0));
    if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))) {
        printError(QStringLiteral("not an http(s) address: %1").arg(arguments.at(0)));
        return 2;
    }
    // Made absolute so the state file derived from it and the final size report name the same file
    // whatever the working directory.
    QString const path = QFileInfo(arguments.at(1)).absoluteFilePath();
    QString const md5 = parser.value(md5Option).trimmed();
    // No --md5, or an empty one, leaves the check off; anything else must be exactly 32 hex
    // digits, upper or lower case.
    if (!md5.isEmpty() &&
        (md5.size() != 32 || !QRegularExpression(QStringLiteral("^[0-9A-Fa-f]{32}$")).match(md5).hasMatch())) {
        printError(QStringLiteral("--md5 wants 32 hexadecimal digits"));
        return 2;
    }
    // 15728640 is 15 × 1048576, i.e. 15 MiB, the default the help text names.
    qint64 chunkSize = 15728640;
    if (parser.isSet(chunkOption)) {
        bool ok = false;
        chunkSize = parser.value(chunkOption).toLongLong(&ok);
        // toLongLong leaves ok false on non-digits and on overflow; values under 64 KiB are
        // refused as well.
        if (!ok || chunkSize < 65536) {
            printError(QStringLiteral("--chunk-size wants a number of bytes, at least 65536"));
            return 2;
        }
    }

    DownloadController* controller = DownloadController::instance();
    controller->setUserAgent(parser.value(agentOption));
    controller->setChunkSize(chunkSize);
    // The resume state sits beside the target, e.g. /tmp/a.iso keeps its place in /tmp/a.iso.fdb,
    // so a rerun finds it only with the same PATH.
    controller->setStorePath(path + QStringLiteral(".fdb"));

    // Progress goes only to a terminal, since carriage-return updates would pile up in a
    // redirected stderr.
    bool const progressLine = !parser.isSet(quietOption) && ::isatty(STDERR_FILENO);
    bool lineShown = false; // a progress line is on the terminal: end it before printing anything else
    // Stays -1 until completed or error fires; the ticker takes any non-negative value as the end
    // of the run.
    int status = -1;
    QObject::connect(controller, &DownloadController::completed, &app, [&](QUrl const&) {
        status = 0;
        app.exit(0);
    });
    // The text is "message", or, when "description" is present, the description followed by
    // "details", falling back to the message when details is absent.
    QObject::connect(controller, &DownloadController::error, &app, [&](QJsonObject const& error) {
        QString text = error.value(QStringLiteral("message")).toString();
        if (error.contains(QStringLiteral("description")))
            text = error.value(QStringLiteral("description")).toString() + QLatin1Char(' ') +
                   error.value(QStringLiteral("details")).toString(text);
        if (lineShown)
            std::fputs("\n", stderr);
        printError(text.trimmed());
        status = 1;
        app.exit(1);
    });

    // Installed before the loop starts; an interrupt becomes abort and exit code 130 on the next
    // 200 ms tick.
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    QElapsedTimer clock;
    clock.start();
    // The rate counts only bytes fetched in this run: the first tick that knows a total records
    // its byte count and time, so bytes resumed from PATH.fdb do not inflate the speed.
    qint64 firstDone = -1;
    qint64 firstAt = 0;

    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, &app, [&] {
        if (g_interrupted) {
            controller->abort(); // the store keeps the place reached
            if (lineShown)
                std::fputs("\n", stderr);
            printError(QStringLiteral("interrupted; run again to continue"));
            app.exit(130);
            return;
        }
        qint64 done = 0;
        qint64 total = 0;
        controller->bytesDownloaded(&done, &total);
        if (total > 0 && firstDone < 0) {
            firstDone = done;
            firstAt = clock.elapsed();
        }
        // Also exits when the controller is no longer busy without having sent either signal,
        // reporting 1 then.
        if (status >= 0 || !controller->isBusy()) {
            app.exit(status < 0 ? 1 : status);
            return;
        }
        // With verification running and no total, this text replaces the figures; the trailing
        // spaces cover what is left of a longer earlier line.
        if (progressLine && controller->isVerifying() && total == 0) {
            std::fputs("\rchecking MD5 ...                                        ", stderr);
            lineShown = true;
        } else if (progressLine && total > 0) {
            // At least 1 ms so the division stays finite; e.g. 30 MiB since firstAt over 10 s
            // gives 3.0 MiB/s, and 60 MiB still to go shows "0:20 left".
            double const seconds = qMax<qint64>(clock.elapsed() - firstAt, 1) / 1000.0;
            double const rate = (done - firstDone) / seconds;
            // "--:--" until bytes beyond firstDone have arrived.
            QString const left = rate > 0 ? durationText(static_cast<qint64>((total - done) / rate)) : "--:--";
            std::fprintf(stderr, "\r%s / %s  %5.1f%%  %s/s  %s left   ", qPrintable(bytesText(done)),
                         qPrintable(bytesText(total)), 100.0 * done / total, qPrintable(bytesText(rate)),
                         qPrintable(left));
            lineShown = true;
        }
    });
    ticker.start(200);

    // Started from the event loop so both signal connections and the ticker are in place first; a
    // thrown exception ends the run with status 1.
    QTimer::singleShot(0, &app, [&] {
        try {
            controller->download(url, url.toString(), path, md5);
        } catch (std::exception const& failure) {
            printError(QString::fromUtf8(failure.what()));
            app.exit(1);
        }
    });
    int const result = app.exec();
    // Only on success: the error and interrupt paths have already ended the progress line.
    if (lineShown && result == 0)
        std::fputs("\n", stderr);
    if (result == 0) {
        // The time covers the whole run, MD5 check included, and the size is read from PATH on
        // disk.
        double const seconds = qMax<qint64>(clock.elapsed(), 1) / 1000.0;
        qint64 const size = QFileInfo(path).size();
        std::fprintf(stderr, "%s: %s in %.1f s\n", qPrintable(path), qPrintable(bytesText(size)), seconds);
    }
    return result;
}
