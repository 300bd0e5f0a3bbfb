#pragma once

#include <QWidget>

class QLabel;
class QTimer;

namespace Orvane::Skyrelay::ViewComponents
{

// The signed-in face of the relay's window where the desktop has no system tray: the account,
// the last position from the simulator and the last send's answer, refreshed once a second while
// it is shown. The window's menu bar holds the tray menu's actions.
class SignedInWidget final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(SignedInWidget)

public:
    explicit SignedInWidget(QWidget* parent = nullptr);

    // The account an access token names ("preferred_username", else "name", else "sub"); empty for
    // a token without a payload.
    static QString accountName(const QString& accessToken);

    // Reads the stored token and the status records again.
    void refresh();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QLabel* m_account = nullptr;
    QLabel* m_position = nullptr;
    QLabel* m_answer = nullptr;
    QTimer* m_timer = nullptr;
};

} // namespace Orvane::Skyrelay::ViewComponents
