#pragma once

#include <QtGlobal>
#include <vector>

/// A growable series of doubles that keeps only its newest Capacity elements,
/// so memory stays flat however long the meter runs. Index 0 is the oldest
/// element still held.
class SampleBuffer
{
public:
    /// The most the 30000 px canvas can ever show, at 1 px per sample.
    static constexpr qsizetype Capacity = 30000;

    void append(double value);
    void clear();

    qsizetype size() const { return m_size; }
    /// Elements appended since the last clear, also those no longer held: it
    /// goes on growing when size() stays at Capacity.
    qint64 taken() const { return m_taken; }
    bool isEmpty() const { return m_size == 0; }
    /// Element i, 0 <= i < size(), oldest first.
    double at(qsizetype i) const { return m_data[(m_start + i) % Capacity]; }

private:
    std::vector<double> m_data;
    qsizetype m_start = 0;
    qsizetype m_size = 0;
    qint64 m_taken = 0;
};
