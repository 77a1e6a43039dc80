#pragma once

#include <string_view>

namespace ZorurAzaImport {

// The JavaScript program that osascript runs against Apple Notes: the
// command and its values come in as arguments after the program's path,
// never inside its text, and the answer goes to standard output as JSON.
//
//   folders <only>               [{id, name, path, count, account}]
//   heads <folder id>            [{id, name, created, modified, locked, attachments}]
//   bodies <folder id> <ids>     [{id, body, plaintext}]   (ids joined by ",")
//   notes <folder id>            heads with body and plaintext
//   save <note id> <folder>      [path or null per attachment]
//   ids <folder id>              [note id]
extern const std::string_view notesScript;

}  // namespace ZorurAzaImport
