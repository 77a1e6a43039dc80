#pragma once

#include <string>
#include <string_view>

namespace ZorurAza {

// The one place where names of objects in the storage bucket "captures" are
// made from ids, and where those names become request paths. An id that is
// empty, "." or "..", or that holds "/", would move an object or a probe
// elsewhere in the bucket: it fails with WireError shape "bad path <path>".
// Every other byte that a path may not carry as it is ("?", "#", "%", a
// space...) is percent-encoded in the request path.
namespace ObjectPath {

// Throws WireError shape "bad path <id>" for an id that cannot be one
// segment of an object name.
void checkSegment(std::string_view id);
// "<org>/<note>", both checked.
std::string folder(std::string_view org, std::string_view note);
// "<org>/<note>/<capture><extension>", ids checked; `extension` is ours
// (".wav", ".sealed").
std::string object(std::string_view org, std::string_view note, std::string_view capture, std::string_view extension);
// The request paths of an object name whose every "/"-separated segment is
// checked and then percent-encoded: "storage/v1/object/captures/<path>" to
// store it and "storage/v1/object/info/captures/<path>" to probe it.
std::string storePath(std::string_view path);
std::string infoPath(std::string_view path);

}  // namespace ObjectPath

}  // namespace ZorurAza
