/*
 * Reads the source in chunks into one reused buffer, so a pointer from fill holds only until the
 * next fill, and gathers the first 200 characters in head_ on the way.
 */
#include "ZorurAzaImport/AnswerStream.h"

#include <algorithm>
#include <istream>

namespace ZorurAzaImport {

AnswerStream::AnswerStream(std::istream& source) : source_(source) {}

const char* AnswerStream::fill(const char*& end) {
    const auto got = source_.rdbuf()->sgetn(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    if (got <= 0) return nullptr;
    const auto size = static_cast<std::size_t>(got);
    if (head_.size() < kept) head_.append(buffer_.data(), std::min(size, kept - head_.size()));
    end = buffer_.data() + size;
    return buffer_.data();
}

}  // namespace ZorurAzaImport
