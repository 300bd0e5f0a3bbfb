/*
 * A gear-and-text label used as a settings button, whose gear turns through the iconRotation
 * property on hover. enterEvent and leaveEvent call animateTo, which replaces any running
 * animation and starts from m_rotation, the angle last drawn. Each animation step calls
 * setIconRotation, which redraws the gear from the unturned m_icon.
 */
#include "relay/viewcomponents/SettingsButton.h"

#include "relay/views/ViewResources.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPropertyAnimation>
#include <QTransform>

namespace Orvane::Skyrelay::ViewComponents
{

namespace
{
constexpr int kIconSize = 24;
}

SettingsButton::SettingsButton(QWidget* parent) : QLabel(parent)
{
    Views::initViewResources();
    m_icon = QPixmap(QStringLiteral(":/OrvaneChartsSkyRelay/assets/icon-settings.png"))
                 .scaled(kIconSize, kIconSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    m_iconLabel = new QLabel(this);
    m_iconLabel->setObjectName(QStringLiteral("settingsIcon"));
    m_iconLabel->setFixedHeight(kIconSize);
    m_iconLabel->setFixedWidth(kIconSize);
    m_iconLabel->setPixmap(m_icon);
    m_textLabel = new QLabel(this);
    m_textLabel->setObjectName(QStringLiteral("settingsText"));

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->addWidget(m_iconLabel);
    layout->addWidget(m_textLabel, 1);
    setCursor(Qt::PointingHandCursor);
}

void SettingsButton::setText(const QString& text)
{
    m_textLabel->setText(text);
}

QString SettingsButton::text() const
{
    return m_textLabel->text();
}

QPropertyAnimation* SettingsButton::animation() const
{
    return m_animation.data();
}

void SettingsButton::setIconRotation(qreal degrees)
{
    m_rotation = degrees;
    // Turned about its centre and cut back to its own size, so the label does not jump.
    QPixmap turned(m_icon.size());
    turned.fill(Qt::transparent);
    {
        QPainter painter(&turned);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.translate(turned.width() / 2.0, turned.height() / 2.0);
        painter.rotate(degrees);
        painter.translate(-turned.width() / 2.0, -turned.height() / 2.0);
        // Painting from the unturned m_icon on every call keeps steps from blurring into one
        // another; corners turned outside the square are clipped.
        painter.drawPixmap(0, 0, m_icon);
    }
    m_iconLabel->setPixmap(turned);
    // repaint() draws at once instead of queuing an update, so every animation step is shown.
    m_iconLabel->repaint();
}

void SettingsButton::animateTo(qreal degrees, int durationMs)
{
    // Stopping also deletes the old animation, since it was started with DeleteWhenStopped, and
    // the QPointer then reads null.
    if (m_animation)
        m_animation->stop();
    auto* animation = new QPropertyAnimation(this, "iconRotation", this);
    animation->setStartValue(m_rotation);
    animation->setEndValue(degrees);
    animation->setDuration(durationMs);
    m_animation = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void SettingsButton::enterEvent(QEvent* event)
{
    QLabel::enterEvent(event);
    // Always the full kTurnMs: from 90 degrees the remaining quarter turn still takes 1000 ms.
    animateTo(180, kTurnMs);
}

void SettingsButton::leaveEvent(QEvent* event)
{
    QLabel::leaveEvent(event);
    // Back at the same speed: a short hover turns back quickly.
    const int duration = static_cast<int>(kTurnMs * (m_rotation / 180.0));
    animateTo(0, qMax(duration, 1));
}

} // namespace Orvane::Skyrelay::ViewComponents
