#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

// Raised by SimService::stop() so that whatever waits on a connection (a delayed reply, a
// throttled or endless body, a held connection) gives up at once instead of running out its time.
class SimStopSignal {
public:
    bool isRaised() const { return m_raised; }

    // Wakes every sleepUnlessRaised() at once.
    void raise() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_raised = true;
        }
        m_condition.notify_all();
    }

    void lower() { m_raised = false; }

    // Waits ms, or less when the signal is raised; false when it is.
    bool sleepUnlessRaised(int ms) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_condition.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_raised.load(); });
        return !m_raised;
    }

private:
    std::atomic<bool> m_raised{false};
    std::mutex m_mutex; // only for the wait's condition
    std::condition_variable m_condition;
};
