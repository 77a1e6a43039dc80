#include "tavo_helper/Core/CoreLine.h"

namespace tavo_helper {

bool CoreLine::read(std::string_view line) {
    count_ = 0;
    open_.clear();
    depth_ = 0;
    const bool read = Json::sax_parse(line.begin(), line.end(), this);
    if (!read) count_ = 0;  // what a refused line left behind is never looked at
    return read;
}

CoreLine::Json* CoreLine::find(std::string_view key) {
    for (auto i = count_; i > 0; --i)
        if (members_[i - 1].key == key) return &members_[i - 1].value;
    return nullptr;
}

CoreLine::Json CoreLine::take() {
    Json object = Json::object();
    for (std::size_t i = 0; i < count_; ++i)
        object[members_[i].key] = std::move(members_[i].value);
    count_ = 0;
    return object;
}

CoreLine::Json* CoreLine::place(Json value) {
    if (open_.empty()) {  // a member of the top-level object; its key came just before
        auto& member = members_[count_ - 1];
        member.value = std::move(value);
        return &member.value;
    }
    Json& container = *open_.back();
    if (container.is_array()) {
        container.push_back(std::move(value));
        return &container.back();
    }
    Json& slot = container[pendingKey_];
    slot = std::move(value);
    return &slot;
}

bool CoreLine::open(Json value) {
    if (depth_ == 0) {  // the top level: only an object is a message
        if (!value.is_object()) return false;
        depth_ = 1;
        return true;
    }
    if (depth_ >= maximumDepth) return false;
    ++depth_;
    open_.push_back(place(std::move(value)));
    return true;
}

bool CoreLine::close() {
    if (!open_.empty()) open_.pop_back();
    --depth_;
    return true;
}

bool CoreLine::null() { return depth_ > 0 && place(nullptr); }
bool CoreLine::boolean(bool value) { return depth_ > 0 && place(value); }
bool CoreLine::number_integer(Json::number_integer_t value) { return depth_ > 0 && place(value); }
bool CoreLine::number_unsigned(Json::number_unsigned_t value) { return depth_ > 0 && place(value); }
bool CoreLine::number_float(Json::number_float_t value, const std::string&) { return depth_ > 0 && place(value); }
bool CoreLine::string(std::string& value) { return depth_ > 0 && place(std::move(value)); }
bool CoreLine::binary(Json::binary_t&) { return false; }  // never in JSON text
bool CoreLine::start_object(std::size_t) { return open(Json::object()); }
bool CoreLine::start_array(std::size_t) { return open(Json::array()); }

bool CoreLine::key(std::string& value) {
    if (!open_.empty()) {
        pendingKey_ = value;
        return true;
    }
    if (count_ == members_.size()) members_.emplace_back();
    auto& member = members_[count_++];
    member.key = value;  // reuses the member's storage
    member.value = nullptr;
    return true;
}

bool CoreLine::end_object() { return close(); }
bool CoreLine::end_array() { return close(); }

bool CoreLine::parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

}  // namespace tavo_helper
