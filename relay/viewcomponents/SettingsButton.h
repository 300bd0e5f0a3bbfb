#pragma once

#include <QLabel>
#include <QPixmap>
#include <QPointer>

class QPropertyAnimation;

namespace Orvane::Skyrelay::ViewComponents
{

// A label-style button: the settings gear and a text. Hovering turns the gear half a turn over a
// second; leaving turns it back from wherever it got to.
class SettingsButton final : public QLabel
{
    Q_OBJECT
    Q_DISABLE_COPY(SettingsButton)
    // The gear's angle in degrees; animated on hover.
    Q_PROPERTY(qreal iconRotation READ iconRotation WRITE setIconRotation)

public:
    static constexpr int kTurnMs = 1000;

    explicit SettingsButton(QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const;

    qreal iconRotation() const { return m_rotation; }
    void setIconRotation(qreal degrees);
    // The animation running now, if any (tests and the screenshot tool look at it).
    QPropertyAnimation* animation() const;

protected:
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void animateTo(qreal degrees, int durationMs);

    QLabel* m_iconLabel = nullptr;
    QLabel* m_textLabel = nullptr;
    QPixmap m_icon;
    QPointer<QPropertyAnimation> m_animation;
    qreal m_rotation = 0;
};

} // namespace Orvane::Skyrelay::ViewComponents
