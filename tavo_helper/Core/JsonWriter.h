#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tavo_helper {

// Writes JSON values compactly onto the end of a string, byte for byte as
// the JSON library's dump() writes them, strictly (a text that is not UTF-8
// throws the library's type_error). The structure, whole numbers and texts of
// plain ASCII are written here; other numbers and texts that need escaping
// go through the library's serializer, which costs several times as much per
// byte. What a throw left behind is the caller's to take back.
class JsonWriter {
public:
    using Json = nlohmann::json;

    explicit JsonWriter(std::string& out);
    JsonWriter(const JsonWriter&) = delete;
    JsonWriter& operator=(const JsonWriter&) = delete;

    void write(const Json& value);

private:
    void key(const std::string& text);
    template <class Integer>
    void integer(Integer number);

    std::string& out_;
    nlohmann::detail::serializer<Json> library_;
};

}  // namespace tavo_helper
