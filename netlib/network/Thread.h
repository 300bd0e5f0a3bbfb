#pragma once

#include "netlib/OrvaneNetGlobal.h"

#include <QThread>
#include <array>

namespace Orvane::Library::Network
{

class WebSocketController;

// The WebSocket channel's reconnect watch. Each round: when the socket is down, ask the controller
// (queued, wsDisconnect) to open a new one and wait until that socket reports; then sleep 1 s while
// connected, or 2, 3, 5 and then 60 s after consecutive failed attempts (an attempt that has not
// reported within 30 s counts as failed). Waits are measured with Clock and end at once when the
// controller stops the watch.
class ORVANENET_EXPORT Thread final : public QThread
{
    Q_OBJECT
    Q_DISABLE_COPY(Thread)

public:
    // A (re)connection attempt that has not reported within this time counts as failed.
    static constexpr int AttemptLimitSeconds = 30;

    Thread(WebSocketController* controller, quint64 epoch);

    quint64 epoch() const { return m_epoch; }

signals:
    void wsDisconnect();

protected:
    void run() override;

private:
    // Under the controller's mutex: false once the controller has stopped this watch.
    bool keepRunning() const;

    WebSocketController* const m_controller;
    const quint64 m_epoch;
    int m_backOffIndex = 0;
    const std::array<int, 5> m_backOffTable{{1, 2, 3, 5, 60}};
};

} // namespace Orvane::Library::Network
