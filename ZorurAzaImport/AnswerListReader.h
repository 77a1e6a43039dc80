#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace ZorurAzaImport {

// Reads a script's answer that should be a list of objects as it streams in
// (SAX events), handing each object of the top-level list to `take` as soon
// as it is complete: only one element's tree is held at a time, where the
// whole answer's tree would be as large as the answer again. Members keep
// the last of repeated names, as a parsed tree does.
class AnswerListReader : public nlohmann::json_sax<nlohmann::json> {
public:
    using Json = nlohmann::json;

    explicit AnswerListReader(std::function<void(Json&)> take) : take_(std::move(take)) {}

    // After the read: whether the answer was a list with only objects in it.
    bool listOfObjects() const { return list_ && onlyObjects_; }

    bool null() override { return scalar(nullptr); }
    bool boolean(bool value) override { return scalar(value); }
    bool number_integer(number_integer_t value) override { return scalar(value); }
    bool number_unsigned(number_unsigned_t value) override { return scalar(value); }
    bool number_float(number_float_t value, const string_t&) override { return scalar(value); }
    bool string(string_t& value) override { return scalar(std::move(value)); }
    bool binary(binary_t& value) override { return scalar(Json::binary(std::move(value))); }
    bool start_object(std::size_t) override { return open(Json::object()); }
    bool key(string_t& name) override;
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(Json::array()); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    bool scalar(Json value);
    bool open(Json container);
    bool close();
    // Places `value` in the element being built; the place it went.
    Json& place(Json value);

    std::function<void(Json&)> take_;
    std::size_t depth_ = 0;  // containers open
    bool list_ = false;
    bool onlyObjects_ = true;
    Json element_;
    std::vector<Json*> open_;  // the element's containers being built, innermost last
    std::string key_;
};

}  // namespace ZorurAzaImport
