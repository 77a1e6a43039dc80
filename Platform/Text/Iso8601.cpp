#include "Platform/Text/Iso8601.h"

namespace Platform {
namespace {

using namespace std::chrono;

class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    bool digits(int count, int& value) {
        value = 0;
        for (int i = 0; i < count; ++i) {
            if (pos_ >= text_.size() || text_[pos_] < '0' || text_[pos_] > '9') return false;
            value = value * 10 + (text_[pos_++] - '0');
        }
        return true;
    }
    bool literal(char c) {
        if (pos_ >= text_.size() || text_[pos_] != c) return false;
        ++pos_;
        return true;
    }
    bool peek(char c) const { return pos_ < text_.size() && text_[pos_] == c; }
    bool peekDigit() const { return pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9'; }
    char next() { return pos_ < text_.size() ? text_[pos_++] : '\0'; }
    bool atEnd() const { return pos_ == text_.size(); }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

// Milliseconds hold a second rounded down from any time the clock holds;
// converting it back to the clock's nanoseconds may not.
std::string format(sys_time<milliseconds> ms, bool withMilliseconds) {
    const auto day = floor<days>(ms);
    const year_month_day ymd{day};
    const hh_mm_ss hms{ms - day};
    // A nanosecond clock holds years 1677 to 2262 only: always four digits.
    // Written digit by digit: dates are formatted once per note in large
    // payloads, where printf's parsing of its format shows.
    std::string text = withMilliseconds ? "0000-00-00T00:00:00.000Z" : "0000-00-00T00:00:00Z";
    const auto put = [&text](std::size_t at, std::size_t width, long long value) {
        for (std::size_t i = width; i-- > 0; value /= 10)
            text[at + i] = static_cast<char>('0' + value % 10);
    };
    put(0, 4, static_cast<int>(ymd.year()));
    put(5, 2, static_cast<unsigned>(ymd.month()));
    put(8, 2, static_cast<unsigned>(ymd.day()));
    put(11, 2, hms.hours().count());
    put(14, 2, hms.minutes().count());
    put(17, 2, hms.seconds().count());
    if (withMilliseconds) put(20, 3, hms.subseconds().count());
    return text;
}

}  // namespace

std::string formatIso8601(SystemTime time) { return format(floor<milliseconds>(time), true); }

std::string formatIso8601Seconds(SystemTime time) { return format(floor<seconds>(time), false); }

std::optional<SystemTime> parseIso8601(std::string_view text, FractionalSeconds fraction) {
    Reader in(text);
    int y, mo, d, h, mi, s;
    if (!in.digits(4, y) || !in.literal('-') || !in.digits(2, mo) || !in.literal('-') || !in.digits(2, d))
        return std::nullopt;
    if (!in.literal('T') && !in.literal('t')) return std::nullopt;
    if (!in.digits(2, h) || !in.literal(':') || !in.digits(2, mi) || !in.literal(':') || !in.digits(2, s))
        return std::nullopt;
    if (h > 23 || mi > 59 || s > 59) return std::nullopt;

    microseconds sub{0};
    if (in.literal('.')) {
        if (fraction == FractionalSeconds::refused) return std::nullopt;
        int count = 0;
        long long micros = 0;
        while (in.peekDigit()) {
            int digit;
            in.digits(1, digit);
            if (count < 6) micros = micros * 10 + digit;
            ++count;
        }
        if (count == 0 || count > 9) return std::nullopt;
        for (int i = count; i < 6; ++i)
            micros *= 10;
        sub = microseconds{micros};
    } else if (fraction == FractionalSeconds::required) {
        return std::nullopt;
    }

    minutes offset{0};
    const char zone = in.next();
    if (zone == '+' || zone == '-') {
        int oh, om;
        // The internet form always has the colon: "+0530" is not an offset.
        if (!in.digits(2, oh) || !in.literal(':') || !in.digits(2, om) || oh > 23 || om > 59) return std::nullopt;
        offset = hours{oh} + minutes{om};
        if (zone == '-') offset = -offset;
    } else if (zone != 'Z' && zone != 'z') {
        return std::nullopt;
    }
    if (!in.atEnd()) return std::nullopt;

    const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
    if (!ymd.ok()) return std::nullopt;
    // Microseconds hold every four-digit year; the clock's own unit may not
    // (nanoseconds reach only 1677 to 2262), so a time beyond it is refused
    // rather than wrapped.
    const sys_time<microseconds> utc = sys_days{ymd} + hours{h} + minutes{mi} + seconds{s} + sub - offset;
    if (utc < ceil<microseconds>(SystemTime::min()) || utc > floor<microseconds>(SystemTime::max())) {
        return std::nullopt;
    }
    return time_point_cast<SystemTime::duration>(utc);
}

}  // namespace Platform
