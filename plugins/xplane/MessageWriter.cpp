/*
 * Builds the relay's JSON messages in a caller's fixed buffer through Out, an appender that
 * records the first overflow and then refuses all later writes. flightData adds each optional
 * member only when the sample's matching flag is set, with commas only between members that are
 * present, and timestamp renders the UTC time to the millisecond. finish either terminates the
 * text and returns its length or, after an overflow, empties the buffer and returns 0, so a
 * cut-off message is never produced.
 */
#include "plugins/xplane/MessageWriter.h"

#include <charconv>
#include <cstring>
#include <ctime>

namespace Orvane::Skyrelay::XPlane
{

namespace
{
// Appends to a fixed buffer; once anything does not fit, the whole text counts as failed.
class Out
{
public:
    // capacity must be at least 1; m_end stops one byte short so finish can always write the
    // terminator.
    Out(char* buffer, std::size_t capacity) : m_begin(buffer), m_end(buffer + capacity - 1), m_at(buffer) {}

    void raw(const char* text)
    {
        const std::size_t length = std::strlen(text);
        // Once the text has failed, every later write is ignored.
        if (!m_ok || static_cast<std::size_t>(m_end - m_at) < length) {
            m_ok = false;
            return;
        }
        std::memcpy(m_at, text, length);
        m_at += length;
    }

    void number(double value, int decimals)
    {
        if (!m_ok)
            return;
        // Fixed notation with a set number of decimals, e.g. 47.4647 with 7 gives 47.4647000;
        // to_chars reports an error when that does not fit before m_end.
        const std::to_chars_result result = std::to_chars(m_at, m_end, value, std::chars_format::fixed, decimals);
        if (result.ec != std::errc()) {
            m_ok = false;
            return;
        }
        m_at = result.ptr;
    }

    // A JSON string of printable ASCII (the sampler has already dropped everything else); quotes and
    // backslashes escaped.
    void string(const char* text)
    {
        raw("\"");
        // The loop stops as soon as a write fails; other characters below 0x20 or from 0x7f up are
        // dropped, not escaped.
        for (const char* c = text; *c && m_ok; ++c) {
            if (*c == '"' || *c == '\\') {
                const char escaped[3] = {'\\', *c, '\0'};
                raw(escaped);
            } else if (static_cast<unsigned char>(*c) >= 0x20 && static_cast<unsigned char>(*c) < 0x7f) {
                const char plain[2] = {*c, '\0'};
                raw(plain);
            }
        }
        raw("\"");
    }

    std::size_t finish()
    {
        // After an overflow the buffer holds "" and 0 is returned, the same result as no message
        // at all.
        if (!m_ok) {
            *m_begin = '\0';
            return 0;
        }
        *m_at = '\0';
        return static_cast<std::size_t>(m_at - m_begin);
    }

private:
    char* m_begin;
    char* m_end; // one before the last byte, which keeps room for the terminating zero
    char* m_at;
    bool m_ok = true;
};

void timestamp(Out& out, const timespec& utc)
{
    std::tm fields{};
    const time_t seconds = utc.tv_sec;
    // Broken down in UTC, which the trailing Z of the text states.
    gmtime_r(&seconds, &fields);
    char text[32];
    // Only the millisecond part of the nanoseconds is kept, truncated: a tv_nsec of 123456789
    // gives ".123Z".
    const long milliseconds = utc.tv_nsec / 1000000L;
    // strftime returns 0 when the text would not fit in 32 bytes; the timestamp is then written as
    // a bare null.
    if (std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &fields) == 0) {
        out.raw("null");
        return;
    }
    // The three digits are built one decimal place at a time, e.g. 45 ms gives '0', '4', '5'.
    char fraction[8] = {'.',
                        static_cast<char>('0' + milliseconds / 100 % 10),
                        static_cast<char>('0' + milliseconds / 10 % 10),
                        static_cast<char>('0' + milliseconds % 10),
                        'Z',
                        '\0'};
    out.raw("\"");
    out.raw(text);
    out.raw(fraction);
    out.raw("\"");
}
} // namespace

std::size_t MessageWriter::flightData(const FlightSample& sample, const timespec& utc, char (&buffer)[kCapacity])
{
    // Without a position there is no message: the buffer is emptied and 0 returned.
    if (!sample.hasPosition) {
        buffer[0] = '\0';
        return 0;
    }
    Out out(buffer, kCapacity);
    out.raw("{\"aircraft\":{");
    if (sample.callsign[0]) {
        out.raw("\"callsign\":");
        out.string(sample.callsign);
        out.raw(",");
    }
    if (sample.model[0]) {
        out.raw("\"model\":");
        out.string(sample.model);
        out.raw(",");
    }
    out.raw("\"position\":{\"latitude\":");
    out.number(sample.latitude, 7);
    out.raw(",\"longitude\":");
    out.number(sample.longitude, 7);
    if (sample.hasAltitude) {
        out.raw(",\"altitude_ft\":");
        out.number(sample.altitudeFt, 1);
    }
    out.raw("}");
    // The status object appears only when one of its members does; separator starts empty so the
    // first member present gets no leading comma.
    if (sample.hasHeading || sample.hasGroundSpeed || sample.hasOnGround) {
        out.raw(",\"status\":{");
        const char* separator = "";
        if (sample.hasHeading) {
            out.raw("\"true_heading\":");
            out.number(sample.trueHeading, 2);
            separator = ",";
        }
        if (sample.hasGroundSpeed) {
            out.raw(separator);
            out.raw("\"ground_speed_kt\":");
            out.number(sample.groundSpeedKt, 1);
            separator = ",";
        }
        if (sample.hasOnGround) {
            out.raw(separator);
            out.raw(sample.onGround ? "\"on_ground\":true" : "\"on_ground\":false");
        }
        out.raw("}");
    }
    // Closes the aircraft object opened at the start.
    out.raw("},\"timestamp\":");
    timestamp(out, utc);
    out.raw(",\"source\":\"xplane\"}");
    return out.finish();
}

std::size_t MessageWriter::simulatorExit(char (&buffer)[kCapacity])
{
    Out out(buffer, kCapacity);
    // A fixed text far below kCapacity, so this message cannot overflow.
    out.raw("{\"command\":\"SIMULATOR_EXIT\"}");
    return out.finish();
}

} // namespace Orvane::Skyrelay::XPlane
