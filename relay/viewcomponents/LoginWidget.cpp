/*
 * Builds the sign-in panel: logo, info text, sign-in button, a notice line hidden until first
 * needed, and a settings button over the top right corner. Pressing sign-in disables the button
 * and emits loginRequested with empty strings. The failure and sign-out slots then rewrite the
 * texts and enable the button again. A kNoError result is the exception and leaves the button as
 * it was.
 */
#include "relay/viewcomponents/LoginWidget.h"

#include "netlib/authentication/LOGIN_ERROR.h"
#include "relay/views/ViewResources.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace Orvane::Skyrelay::ViewComponents
{

LoginWidget::LoginWidget(QWidget* parent) : QWidget(parent)
{
    // Called before setupUi, which loads its images from the :/ resource paths.
    Views::initViewResources();
    setupUi();
}

QString LoginWidget::standardInfoText()
{
    return tr("In order to run Skyrelay you need to sign in to your Orvane account. Please press the button below to "
              "sign in.");
}

void LoginWidget::setupUi()
{
    // Fixed at 300 × 300, since the layout and the settings button's geometry below count on it.
    setFixedSize(300, 300);
    setWindowTitle(tr("Orvane Charts"));
    setWindowIcon(QIcon(QStringLiteral(":/OrvaneChartsSkyRelay/assets/OrvaneSkyrelay.png")));
    setAutoFillBackground(true);
    QPalette panelPalette = palette();
    panelPalette.setColor(QPalette::Button, QColor(0, 0, 10));
    panelPalette.setColor(QPalette::Window, Qt::white);
    setPalette(panelPalette);

    m_logo = new QLabel(this);
    // Scaled to 150 × 150 keeping the aspect ratio, then stretched to the label's fixed 150 × 150
    // by setScaledContents.
    m_logo->setPixmap(QPixmap(QStringLiteral(":/OrvaneChartsSkyRelay/assets/logo.png"))
                          .scaled(150, 150, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    m_logo->setScaledContents(true);
    m_logo->setFixedSize(150, 150);
    m_logo->setAlignment(Qt::AlignCenter);

    m_loginButton = new QPushButton(tr("Sign &in"), this);
    m_loginButton->setObjectName(QStringLiteral("loginButton"));
    m_loginButton->setFixedSize(96, 28);
    // The dark button colour needs light text wherever the style paints with the palette.
    QPalette buttonPalette = panelPalette;
    buttonPalette.setColor(QPalette::ButtonText, Qt::white);
    m_loginButton->setPalette(buttonPalette);

    m_info = new QLabel(standardInfoText(), this);
    m_info->setObjectName(QStringLiteral("infoLabel"));
    m_info->setFixedHeight(50);
    m_info->setWordWrap(true);
    m_info->setPalette(panelPalette);

    m_notice = new QLabel(tr("Click on \"Sign in\" button for user sign in"), this);
    m_notice->setObjectName(QStringLiteral("noticeLabel"));
    m_notice->setFixedHeight(28);
    m_notice->setWordWrap(true);
    m_notice->setPalette(panelPalette);
    m_notice->hide();

    // The panel is 300 pixels high: with the notice shown, the fixed parts leave no room for fixed
    // gaps, so the two gaps give way (down to nothing) instead of the texts overlapping the logo.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(9, 0, 9, 0);
    layout->setSpacing(0);
    auto* top = new QHBoxLayout();
    // The 65-pixel side margins centre the 150-pixel logo in the 282 pixels the outer 9-pixel
    // margins leave.
    top->setContentsMargins(65, 5, 65, 0);
    top->addWidget(m_logo, 0, Qt::AlignCenter);
    layout->addLayout(top);
    // The fixed parts add up to 5 + 150 + 50 + 28 + 28 + 5 = 266, leaving 34 of the 300 pixels for
    // the 60 pixels of gaps.
    layout->addSpacerItem(new QSpacerItem(0, 20, QSizePolicy::Minimum, QSizePolicy::Preferred));
    layout->addWidget(m_info);
    layout->addSpacerItem(new QSpacerItem(0, 40, QSizePolicy::Minimum, QSizePolicy::Preferred));
    layout->addWidget(m_loginButton, 0, Qt::AlignCenter);
    layout->addWidget(m_notice);
    layout->addSpacing(5);

    // Placed over the layout in the top right corner.
    m_settingsButton = new QToolButton(this);
    m_settingsButton->setObjectName(QStringLiteral("settingsButton"));
    m_settingsButton->setIcon(QIcon(QStringLiteral(":/OrvaneChartsSkyRelay/assets/icon-settings.png")));
    m_settingsButton->setFixedSize(32, 32);
    m_settingsButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_settingsButton->setStyleSheet(QStringLiteral("QToolButton{ border:none; }"));
    m_settingsButton->setToolTip(tr("Proxy settings"));
    // At x 260 with width 32 it sits 8 pixels from the right edge; it is not in the layout, so it
    // keeps this place.
    m_settingsButton->setGeometry(260, 0, 32, 32);
    m_settingsButton->show();

    connect(m_loginButton, &QPushButton::clicked, this, [this] {
        // Stays disabled until a failure slot, loggedOut or enableUi turns it on again.
        m_loginButton->setEnabled(false);
        emit loginRequested(QString(), QString());
    });
    connect(m_settingsButton, &QToolButton::clicked, this, &LoginWidget::settingsRequested);
}

void LoginWidget::loginFailed(int error, const QString& reason)
{
    // Every result, kNoError included, makes the notice visible.
    m_notice->setVisible(true);
    // kNoError leaves the button disabled, as the click left it, and only restores the standard
    // texts.
    if (error == kNoError) {
        m_info->setText(standardInfoText());
        m_loginButton->setText(tr("Sign &in"));
        m_notice->setText(reason);
        return;
    }
    m_loginButton->setEnabled(true);
    using Orvane::Library::Authentication::Controllers::CLOCK_MISMATCH;
    using Orvane::Library::Authentication::Controllers::SESSION_EXPIRED;
    // An expired session or a clock mismatch puts the reason in the info text and clears the
    // notice; only a clock mismatch changes the button to "Try again".
    if (error == SESSION_EXPIRED || error == CLOCK_MISMATCH) {
        m_info->setText(reason);
        m_notice->setText(QString());
        m_loginButton->setText(error == CLOCK_MISMATCH ? tr("Try again") : tr("Sign &in"));
    } else if (error < kNoError) {
        m_notice->setText(reason);
    } else {
        m_info->setText(standardInfoText());
        m_loginButton->setText(tr("Sign &in"));
        m_notice->setText(reason);
    }
}

void LoginWidget::loggedOut()
{
    // The notice starts hidden; a sign-out must be seen.
    m_notice->setVisible(true);
    m_notice->setText(tr("You have been signed out."));
    m_info->setText(standardInfoText());
    m_loginButton->setText(tr("Sign &in"));
    m_loginButton->setEnabled(true);
}

// The code is ignored, and the notice's visibility and the info text are left unchanged.
void LoginWidget::setLoginError(int /*code*/, const QString& text)
{
    m_notice->setText(text);
    m_loginButton->setEnabled(true);
}

void LoginWidget::enableUi()
{
    setUiEnabled(true);
}

void LoginWidget::disableUi()
{
    setUiEnabled(false);
}

// Only the sign-in button follows; the settings button stays enabled.
void LoginWidget::setUiEnabled(bool enabled)
{
    m_loginButton->setEnabled(enabled);
}

} // namespace Orvane::Skyrelay::ViewComponents
