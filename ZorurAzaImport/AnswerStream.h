#pragma once

#include <array>
#include <cstddef>
#include <iosfwd>
#include <iterator>
#include <string>

namespace ZorurAzaImport {

// A script's answer as it streams in, read once from front to back through
// an input iterator: the JSON parser reads characters through it at the cost
// of a pointer compare, where a std::istream costs a call into its buffer
// per character. Keeps the answer's beginning for the message of an answer
// that does not parse.
class AnswerStream {
public:
    static constexpr std::size_t kept = 200;

    explicit AnswerStream(std::istream& source);
    AnswerStream(const AnswerStream&) = delete;
    AnswerStream& operator=(const AnswerStream&) = delete;

    class Iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = char;
        using difference_type = std::ptrdiff_t;
        using pointer = const char*;
        using reference = const char&;

        Iterator() = default;
        explicit Iterator(AnswerStream* stream) : stream_(stream) { next_ = stream_->fill(end_); }

        reference operator*() const { return *next_; }
        Iterator& operator++() {
            if (++next_ == end_) next_ = stream_->fill(end_);
            return *this;
        }
        void operator++(int) { ++*this; }
        // Only the end (no character left) compares equal to the end.
        bool operator==(const Iterator& other) const { return next_ == other.next_; }

    private:
        AnswerStream* stream_ = nullptr;
        const char* next_ = nullptr;  // none at the end
        const char* end_ = nullptr;   // past the chunk's last character
    };

    // Once: the answer's first character.
    Iterator begin() { return Iterator(this); }
    Iterator end() { return {}; }

    const std::string& head() const { return head_; }

private:
    // The next chunk's first character, and in `end` the place past its
    // last; none at the answer's end.
    const char* fill(const char*& end);

    std::istream& source_;
    std::array<char, 65536> buffer_;
    std::string head_;
};

}  // namespace ZorurAzaImport
