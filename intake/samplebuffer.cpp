/*
 * A ring buffer, allocated in full at the first value.
 */
#include "intake/samplebuffer.h"

void SampleBuffer::append(double value)
{
    if (m_data.empty())
        m_data.resize(Capacity);
    ++m_taken;
    if (m_size < Capacity) {
        m_data[(m_start + m_size) % Capacity] = value;
        ++m_size;
    } else {
        // When full, the oldest slot takes the new value and its successor becomes the oldest.
        m_data[m_start] = value;
        m_start = (m_start + 1) % Capacity;
    }
}

void SampleBuffer::clear()
{
    m_start = 0;
    m_size = 0;
    m_taken = 0;
}
