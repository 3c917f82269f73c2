#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

/// A broken promise of the unit under test: says which and stops, so the
/// fuzzer keeps the input that showed it.
#define FUZZ_CHECK(condition)                                                                                \
    do {                                                                                                     \
        if (!(condition)) {                                                                                  \
            std::fprintf(stderr, "%s:%d: broken promise: %s\n", __FILE__, __LINE__, #condition);             \
            std::abort();                                                                                    \
        }                                                                                                    \
    } while (false)

/// Takes typed values off the front of a fuzz input; past its end every
/// value is 0 or empty, so any input is a whole case.
class FuzzInput
{
public:
    FuzzInput(const std::uint8_t *data, std::size_t size) : m_data(data), m_size(size) {}

    bool empty() const { return m_at >= m_size; }
    std::size_t remaining() const { return m_size - m_at; }

    std::uint8_t byte() { return empty() ? 0 : m_data[m_at++]; }
    bool flag() { return byte() & 1; }

    /// A value in low..high, both included.
    long long inRange(long long low, long long high)
    {
        const unsigned long long span = static_cast<unsigned long long>(high - low) + 1;
        unsigned long long raw = 0;
        for (unsigned long long reach = 1; reach < span && reach != 0; reach <<= 8)
            raw = (raw << 8) | byte();
        return low + static_cast<long long>(span == 0 ? raw : raw % span);
    }

    double anyDouble()
    {
        std::uint64_t bits = 0;
        for (int i = 0; i < 8; ++i)
            bits = (bits << 8) | byte();
        double value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }

    /// Up to maxLength bytes, ending early at a 0 byte (which is not taken).
    std::string text(std::size_t maxLength)
    {
        std::string out;
        while (!empty() && out.size() < maxLength) {
            const char c = static_cast<char>(byte());
            if (c == 0)
                break;
            out.push_back(c);
        }
        return out;
    }

    /// Everything not yet taken.
    std::string rest()
    {
        std::string out(reinterpret_cast<const char *>(m_data + m_at), m_size - m_at);
        m_at = m_size;
        return out;
    }

private:
    const std::uint8_t *m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
};
