/*
 * Builds each failure through a factory that fixes its kind, a shape error getting status 0 and no
 * body.
 */
#include "ZorurAza/Network/WireError.h"

namespace ZorurAza {

WireError::WireError(Case kind, std::string subject, int status, std::string body)
    : kind_(kind), subject_(std::move(subject)), status_(status), body_(std::move(body)) {
    // Composed once here from the members, the parameters having been moved from; for example
    // "save answered 404: gone".
    description_ = kind_ == Case::shape ? "unexpected shape: " + subject_
                                        : subject_ + " answered " + std::to_string(status_) + ": " + body_;
}

WireError WireError::shape(std::string subject) { return {Case::shape, std::move(subject), 0, {}}; }

WireError WireError::http(std::string subject, int status, std::string body) {
    return {Case::http, std::move(subject), status, std::move(body)};
}

}  // namespace ZorurAza
