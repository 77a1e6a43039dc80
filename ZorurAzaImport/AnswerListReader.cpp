/*
 * Builds one element of the top-level list at a time from parser events. open_ is a stack of
 * pointers into element_: while it is empty, only depth_ and the two flags follow the answer's
 * shape; otherwise values go into the innermost container, and the close that empties the stack
 * hands the element to take_.
 */
#include "ZorurAzaImport/AnswerListReader.h"

namespace ZorurAzaImport {

bool AnswerListReader::key(string_t& name) {
    if (!open_.empty()) key_ = std::move(name);
    return true;
}

AnswerListReader::Json& AnswerListReader::place(Json value) {
    Json& container = *open_.back();
    if (container.is_object()) return container[key_] = std::move(value);
    container.push_back(std::move(value));
    return container.back();
}

bool AnswerListReader::scalar(Json value) {
    if (!open_.empty())
        place(std::move(value));
    else if (depth_ == 1 && list_)
        onlyObjects_ = false;  // an element that is no object
    return true;
}

bool AnswerListReader::open(Json container) {
    if (!open_.empty()) {
        // Only the innermost container grows, so the pointers to its parents stay valid.
        open_.push_back(&place(std::move(container)));
    } else if (depth_ == 0) {
        list_ = container.is_array();
    } else if (depth_ == 1 && list_) {
        if (container.is_object()) {
            element_ = std::move(container);
            open_.push_back(&element_);
        } else {
            onlyObjects_ = false;
        }
    }
    // Skipped containers count too, so the object in [[{}]] is not taken for an element.
    ++depth_;
    return true;
}

bool AnswerListReader::close() {
    --depth_;
    if (open_.empty()) return true;
    open_.pop_back();
    if (open_.empty()) {
        take_(element_);
        element_ = nullptr;
    }
    return true;
}

}  // namespace ZorurAzaImport
