/*
 * Holds a JavaScript for Automation program as one string constant. Its run function takes a
 * command from argv[0], tries the branches in turn and returns the answer as JSON text; a command
 * that matches none throws. The listing commands share heads, which reads a folder's properties in
 * bulk, and "notes" adds text on top of those heads. Note text read singly goes through textOf,
 * which turns a refusal into empty strings, so one unreadable note does not end the run. Folders
 * and notes are addressed by the ids that earlier listings returned, so a caller lists first and
 * then asks for detail.
 */
#include "ZorurAzaImport/NotesScript.h"

namespace ZorurAzaImport {

// In heads, each bulk call returns one array and index i must mean the same note in all of them,
// so they are joined by position. "folders" walks down from the top folders, and seen keeps a
// folder reached twice from being listed again: "Work" holding "Plans" gives paths "Work" and
// "Work/Plans". "notes" reads singly any locked note, or every note once the bulk read fails.
// "save" names files by position and pushes null for a skipped or failed attachment, so three
// attachments with a failed second give [target/0, null, target/2]. The text must not contain the
// raw string's closing delimiter.
const std::string_view notesScript = R"JS(ObjC.import("Foundation");

function run(argv) {
    var Notes = Application("Notes");
    var command = argv[0];

    function iso(date) {
        return date ? date.toISOString() : null;
    }

    function folderByID(id) {
        return Notes.folders.byId(id);
    }

    function attachmentsOf(ids, names) {
        ids = ids || [];
        names = names || [];
        return ids.map(function (id, k) {
            return { id: id, name: names[k] };
        });
    }

    function heads(folder) {
        var notes = folder.notes;
        var ids = notes.id();
        var names = notes.name();
        var created = notes.creationDate();
        var modified = notes.modificationDate();
        var locked = notes.passwordProtected();
        var attachmentIDs = notes.attachments.id();
        var attachmentNames = notes.attachments.name();
        return ids.map(function (id, i) {
            return {
                id: id,
                name: names[i],
                created: iso(created[i]),
                modified: iso(modified[i]),
                locked: locked[i] === true,
                attachments: attachmentsOf(attachmentIDs[i], attachmentNames[i])
            };
        });
    }

    function textOf(note) {
        try {
            return { body: note.body(), plaintext: note.plaintext() };
        } catch (e) {
            // A locked note that is not open refuses its text.
            return { body: "", plaintext: "" };
        }
    }

    function unsavedNames() {
        var value = $.NSProcessInfo.processInfo.environment.objectForKey("NOTES_WALK_UNSAVED");
        if (value.isNil()) return null;
        var names = ObjC.unwrap(value).split("|").filter(function (name) {
            return name !== "";
        });
        return names.length > 0 ? names : null;
    }

    if (command === "folders") {
        var only = argv[1] || "";
        var listed = [];
        var seen = {};
        var accounts = Notes.accounts();
        for (var a = 0; a < accounts.length; a++) {
            var account = accounts[a];
            var accountName = null;
            try {
                accountName = account.name();
            } catch (e) {
                accountName = null;
            }
            var tops;
            if (only !== "") {
                tops = account.folders.whose({ name: only })();
            } else {
                var accountID = account.id();
                tops = account.folders().filter(function (folder) {
                    try {
                        return folder.container().id() === accountID;
                    } catch (e) {
                        return true;
                    }
                });
            }
            var walk = function (folder, parentPath) {
                var id = folder.id();
                if (seen[id]) return;
                seen[id] = true;
                var name = folder.name();
                var path = parentPath === null ? name : parentPath + "/" + name;
                listed.push({ id: id, name: name, path: path, count: folder.notes.length, account: accountName });
                var inner = folder.folders();
                for (var i = 0; i < inner.length; i++) walk(inner[i], path);
            };
            for (var t = 0; t < tops.length; t++) walk(tops[t], null);
        }
        return JSON.stringify(listed);
    }

    if (command === "heads") {
        return JSON.stringify(heads(folderByID(argv[1])));
    }

    if (command === "notes") {
        var folder = folderByID(argv[1]);
        var list = heads(folder);
        var notes = folder.notes;
        var bodies = null;
        var plaintexts = null;
        try {
            bodies = notes.body();
            plaintexts = notes.plaintext();
        } catch (e) {
            bodies = null;
        }
        return JSON.stringify(list.map(function (head, i) {
            var text = !head.locked && bodies !== null
                ? { body: bodies[i], plaintext: plaintexts[i] }
                : textOf(notes[i]);
            head.body = text.body;
            head.plaintext = text.plaintext;
            return head;
        }));
    }

    if (command === "bodies") {
        var wanted = {};
        (argv[2] || "").split(",").forEach(function (id) {
            if (id !== "") wanted[id] = true;
        });
        var folderNotes = folderByID(argv[1]).notes;
        var noteIDs = folderNotes.id();
        var found = [];
        for (var n = 0; n < noteIDs.length; n++) {
            if (!wanted[noteIDs[n]]) continue;
            var read = textOf(folderNotes[n]);
            found.push({ id: noteIDs[n], body: read.body, plaintext: read.plaintext });
        }
        return JSON.stringify(found);
    }

    if (command === "save") {
        var note = Notes.notes.byId(argv[1]);
        var target = argv[2];
        var skipped = unsavedNames();
        var attachments = note.attachments();
        var saved = [];
        for (var k = 0; k < attachments.length; k++) {
            var path = target + "/" + k;
            if (skipped !== null && skipped.indexOf(attachments[k].name()) >= 0) {
                saved.push(null);
                continue;
            }
            try {
                Notes.save(attachments[k], { in: Path(path) });
                saved.push(path);
            } catch (e) {
                saved.push(null);
            }
        }
        return JSON.stringify(saved);
    }

    if (command === "ids") {
        return JSON.stringify(folderByID(argv[1]).notes.id());
    }

    throw new Error("unknown command " + command);
}
)JS";

}  // namespace ZorurAzaImport
