#include "netlib/platform/SystemBrowser.h"

#include <QProcess>
#include <QStandardPaths>

namespace Orvane::Library::Platform
{

namespace
{
constexpr int kStartWaitMs = 5000;
constexpr int kMaxQuotedOutput = 200;
} // namespace

std::shared_ptr<const SystemBrowser::Launch> SystemBrowser::open(const QString& url, QString* error)
{
    // xdg-open picks the desktop's browser, or $BROWSER outside a desktop session.
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty()) {
        *error = QStringLiteral("xdg-open was not found on the PATH");
        return nullptr;
    }
    auto launch = std::make_shared<Launch>();
    // Not owned by the attempt: a browser that keeps xdg-open waiting outlives the sign-in, and the
    // process object goes when the opener ends.
    auto* process = new QProcess();
    process->setProgram(opener);
    process->setArguments({url});
    process->setProcessChannelMode(QProcess::MergedChannels);
    QObject::connect(process, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), process,
                     [process, launch](int code, QProcess::ExitStatus status) {
                         if (status != QProcess::NormalExit || code != 0) {
                             QString output = QString::fromLocal8Bit(process->readAll()).simplified();
                             if (output.size() > kMaxQuotedOutput)
                                 output = output.left(kMaxQuotedOutput) + QStringLiteral("...");
                             launch->failed = true;
                             launch->reason = status != QProcess::NormalExit
                                                  ? QStringLiteral("xdg-open crashed")
                                                  : QStringLiteral("xdg-open ended with exit code %0").arg(code);
                             if (!output.isEmpty())
                                 launch->reason += QStringLiteral(": ") + output;
                         }
                         process->deleteLater();
                     });
    process->start();
    if (!process->waitForStarted(kStartWaitMs)) {
        *error = QStringLiteral("%0 could not be started: %1").arg(opener, process->errorString());
        delete process;
        return nullptr;
    }
    // Its output is read only when it fails; a chatty opener must not fill memory meanwhile.
    QObject::connect(process, &QProcess::readyRead, process, [process] {
        if (process->bytesAvailable() > 4 * kMaxQuotedOutput)
            process->read(process->bytesAvailable() - kMaxQuotedOutput);
    });
    return launch;
}

} // namespace Orvane::Library::Platform
