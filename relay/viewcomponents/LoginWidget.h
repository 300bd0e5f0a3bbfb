#pragma once

#include <QWidget>

class QLabel;
class QPushButton;
class QToolButton;

namespace Orvane::Skyrelay::ViewComponents
{

// The sign-in panel of the relay's main window: the logo, a short explanation, the sign-in button,
// a notice line and the settings button. It only presents: the main window decides what a click
// starts and hands back every outcome through loginFailed().
class LoginWidget final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(LoginWidget)

public:
    explicit LoginWidget(QWidget* parent = nullptr);

    // The relay's own codes beside the LOGIN_ERROR values that loginFailed() takes.
    static constexpr int kNoError = 0;
    static constexpr int kPleaseWait = -1;

    // Shows an error, a notice or a result; `error` decides which text goes where:
    //   kNoError and LOGIN_ERROR codes other than the two below: standard explanation, "Sign in",
    //   reason as notice;
    //   SESSION_EXPIRED, CLOCK_MISMATCH: the reason replaces the explanation;
    //   kPleaseWait (below 0): a notice only ("Please wait ..."), nothing else changes.
    void loginFailed(int error, const QString& reason);
    void loggedOut();
    void setLoginError(int code, const QString& text);
    void enableUi();
    void disableUi();
    void setUiEnabled(bool enabled);

signals:
    void loginRequested(const QString& user, const QString& password);
    void settingsRequested();

private:
    void setupUi();
    static QString standardInfoText();

    QLabel* m_logo = nullptr;
    QPushButton* m_loginButton = nullptr;
    QLabel* m_info = nullptr;
    QLabel* m_notice = nullptr;
    QToolButton* m_settingsButton = nullptr;
};

} // namespace Orvane::Skyrelay::ViewComponents
