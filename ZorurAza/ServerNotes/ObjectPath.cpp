/*
 * Builds object names out of ids and turns finished names into request paths. Both directions rest
 * on the same segment test: the name builders run it on each id before joining, and the request
 * paths run it again on each piece after splitting, so a name that was not built here is held to
 * the same rule.
 */
#include "ZorurAza/ServerNotes/ObjectPath.h"

#include "Platform/Http/Url.h"
#include "ZorurAza/Network/WireError.h"

namespace ZorurAza::ObjectPath {
namespace {

bool isSegment(std::string_view id) {
    return !id.empty() && id != "." && id != ".." && id.find('/') == std::string_view::npos;
}

// Every segment checked, each encoded on its own.
std::string encodedPath(std::string_view path) {
    std::string encoded;
    // For "org/n 1" the first pass takes "org" and moves start to 4, the second finds no slash and
    // takes "n 1", giving "org/n%201". An empty path or a trailing "/" yields an empty segment and
    // throws.
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = path.find('/', start);
        const std::string_view segment =
            path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (!isSegment(segment)) throw WireError::shape("bad path " + std::string(path));
        encoded += Platform::percentEncode(segment);
        if (slash == std::string_view::npos) break;
        encoded += '/';
        start = slash + 1;
    }
    return encoded;
}

}  // namespace

void checkSegment(std::string_view id) {
    if (!isSegment(id)) throw WireError::shape("bad path " + std::string(id));
}

std::string folder(std::string_view org, std::string_view note) {
    checkSegment(org);
    checkSegment(note);
    return std::string(org) + "/" + std::string(note);
}

std::string object(std::string_view org, std::string_view note, std::string_view capture, std::string_view extension) {
    checkSegment(capture);
    return folder(org, note) + "/" + std::string(capture) + std::string(extension);
}

std::string storePath(std::string_view path) { return "storage/v1/object/captures/" + encodedPath(path); }

std::string infoPath(std::string_view path) { return "storage/v1/object/info/captures/" + encodedPath(path); }

}  // namespace ZorurAza::ObjectPath
