#pragma once

#include <QtGlobal>
#include <concepts>
#include <functional>

/// Milliseconds on the system's monotonic clock (QElapsedTimer's reference):
/// for ages, deadlines and frames, which must not jump with the wall clock.
qint64 monotonicMs();

/// Milliseconds since the epoch on the system's wall clock, for recording.
qint64 wallMs();

/// Where a unit takes its time from. Safe to call from any thread, as long as
/// an injected source is. By default the system's clocks; a test gives its own
/// monotonic source, and the wall clock then runs on from the moment the
/// clock was made, so both move together.
class Clock
{
public:
    using Source = std::function<qint64()>;

    Clock() = default;
    template <typename F>
    requires std::invocable<F> &&(!std::same_as<std::decay_t<F>, Clock>)Clock(F &&monotonic)
        : Clock(Source(std::forward<F>(monotonic)), 0)
    {
    }

    qint64 monotonicMs() const { return m_monotonic ? m_monotonic() : ::monotonicMs(); }
    qint64 wallMs() const;

private:
    Clock(Source monotonic, int);

    Source m_monotonic;
    qint64 m_wallAtZero = 0; ///< wall time when the injected source read 0
};
