/*
 * A fixed 300x300 white panel that shows the signed-in account, the last client report and the
 * last server response. refresh() gets the account from the stored token through accountName() and
 * reads both records from StatusController. A one-second timer repeats refresh() while the panel
 * is visible; showEvent starts it and hideEvent stops it.
 */
#include "relay/viewcomponents/SignedInWidget.h"

#include "netlib/authentication/JwtTokenUtilities.h"
#include "relay/controllers/ConfigurationController.h"
#include "relay/controllers/StatusController.h"
#include "relay/views/ViewResources.h"

#include <QGroupBox>
#include <QLabel>
#include <QPixmap>
#include <QTimer>
#include <QVBoxLayout>

namespace Orvane::Skyrelay::ViewComponents
{

using Controllers::ConfigurationController;
using Controllers::StatusController;

SignedInWidget::SignedInWidget(QWidget* parent) : QWidget(parent)
{
    Views::initViewResources();
    setFixedSize(300, 300);
    setAutoFillBackground(true);
    QPalette panelPalette = palette();
    panelPalette.setColor(QPalette::Window, Qt::white);
    setPalette(panelPalette);

    auto* logo = new QLabel(this);
    logo->setPixmap(QPixmap(QStringLiteral(":/OrvaneChartsSkyRelay/assets/logo.png"))
                        .scaled(72, 72, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    logo->setAlignment(Qt::AlignCenter);

    m_account = new QLabel(this);
    m_account->setObjectName(QStringLiteral("accountLabel"));
    m_account->setAlignment(Qt::AlignCenter);
    m_account->setWordWrap(true);
    m_account->setTextFormat(Qt::PlainText);

    auto* simulator = new QGroupBox(tr("Last position"), this);
    m_position = new QLabel(simulator);
    m_position->setObjectName(QStringLiteral("positionLabel"));
    m_position->setWordWrap(true);
    (new QVBoxLayout(simulator))->addWidget(m_position);

    auto* server = new QGroupBox(tr("Last send"), this);
    m_answer = new QLabel(server);
    m_answer->setObjectName(QStringLiteral("answerLabel"));
    m_answer->setWordWrap(true);
    (new QVBoxLayout(server))->addWidget(m_answer);

    auto* hint = new QLabel(tr("The Skyrelay menu holds Status, Broadcast, Sign out and Quit."), this);
    hint->setWordWrap(true);
    // A disabled label is drawn in the palette's greyed colours.
    hint->setEnabled(false);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->addWidget(logo);
    layout->addWidget(m_account);
    layout->addWidget(simulator);
    layout->addWidget(server);
    layout->addStretch(1);
    layout->addWidget(hint);

    m_timer = new QTimer(this);
    m_timer->setInterval(1000);
    connect(m_timer, &QTimer::timeout, this, &SignedInWidget::refresh);
}

QString SignedInWidget::accountName(const QString& accessToken)
{
    // A token splits as header.payload.signature and only the second part is read. An empty or
    // dot-free token gives a single part and an empty name.
    const QStringList parts = accessToken.trimmed().split(QLatin1Char('.'));
    if (parts.size() < 2)
        return QString();
    const Library::Authentication::JwtTokenUtilities claims(nullptr, parts.at(1));
    // The first non-empty claim wins: a payload with no preferred_username but with a name shows
    // the name.
    for (const char* claim : {"preferred_username", "name", "sub"}) {
        const QString value = claims.getValue(QLatin1String(claim)).toString();
        if (!value.isEmpty())
            return value;
    }
    return QString();
}

void SignedInWidget::refresh()
{
    const QString account = accountName(ConfigurationController::getSettings(QStringLiteral("user/token")).toString());
    // An empty account name, as with no stored token, shows the plain "Signed in".
    m_account->setText(account.isEmpty() ? tr("Signed in") : tr("Signed in as %0").arg(account));
    StatusController* status = StatusController::instance();
    m_position->setText(status->getLatestClientReport());
    m_answer->setText(status->getLatestServerResponse());
}

void SignedInWidget::showEvent(QShowEvent* event)
{
    // Filled at once, so the panel does not show empty labels for its first second.
    refresh();
    m_timer->start();
    QWidget::showEvent(event);
}

void SignedInWidget::hideEvent(QHideEvent* event)
{
    // Stopping here keeps a hidden panel from reading the settings and the status records every
    // second.
    m_timer->stop();
    QWidget::hideEvent(event);
}

} // namespace Orvane::Skyrelay::ViewComponents
