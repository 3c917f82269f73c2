/*
 * Adds one note per reading, dropping the oldest once SampleBuffer::Capacity notes are held.
 */
#include "intake/samplenotes.h"

#include "intake/reading.h"
#include "intake/samplebuffer.h"

void SampleNotes::append(const Reading &reading)
{
    if (size() == SampleBuffer::Capacity)
        m_notes.pop_front();
    m_notes.push_back({reading.line.monotonicMs, reading.levelDbm, reading.frequencyMhz});
}
