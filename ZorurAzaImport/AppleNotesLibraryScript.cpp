/*
 * Runs the Notes script under osascript and hands its output to the caller. The streaming overload
 * writes the script to disk, starts the process and lets a parser read the output as it arrives,
 * and judges the run only once it has ended. The JSON overload sits on top of it with a parser
 * that builds the whole answer.
 */
#include "Platform/Async/Cancelled.h"
#include "Platform/Files/AtomicFile.h"
#include "Platform/Files/PrivateTemporaryFolder.h"
#include "Platform/Process/RunProcess.h"
#include "Platform/Text/LossyUtf8.h"
#include "Platform/Unicode/UnicodeText.h"
#include "ZorurAzaImport/AppleNotesLibrary.h"
#include "ZorurAzaImport/LibraryError.h"
#include "ZorurAzaImport/NotesScript.h"

#include <nlohmann/json.hpp>

#include <istream>
#include <string>

namespace ZorurAzaImport {

namespace {

namespace fs = std::filesystem;

// The script's standard error as text: trimmed, and empty when it is not
// well-formed UTF-8.
std::string errorText(const std::string& errors) {
    try {
        return Platform::trimWhitespaceAndNewlines(errors);
    } catch (const Platform::UnicodeError&) {
        return {};
    }
}

}  // namespace

void AppleNotesLibrary::runScript(const std::vector<std::string>& arguments,
                                  const std::function<bool(AnswerStream& answer)>& parse) const {
    // Private: the answer holds the person's notes.
    const Platform::PrivateTemporaryFolder folder("notes-import");
    const fs::path script = folder.path() / "read.js";
    Platform::replaceFileAtomically(script, notesScript);

    Platform::LaunchOptions options;
    options.executable = osascript;
    options.arguments = {"-l", "JavaScript", script.string()};
    // osascript passes whatever follows the script's path to the script itself, so the caller's
    // arguments must come last.
    options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
    // The attachment test hook stays off: every save is tried.
    options.environment = {{"NOTES_WALK_UNSAVED", ""}};
    bool parsed = false;
    std::string head;
    const Platform::ProcessResult result = Platform::runProcess(options, {}, stop, [&](std::istream& output) {
        AnswerStream answer(output);
        parsed = parse(answer);
        // Copied out because the stream lives only inside this callback, while the shape error
        // below still needs the start of the answer.
        head = answer.head();
    });
    // Checked before the status: a script killed by the stop request also ends badly and would
    // otherwise be reported as a script failure.
    if (stop.stop_requested()) throw Platform::Cancelled();

    if (!result.status.succeeded()) throw LibraryError::script(result.status.code, errorText(result.errors));

    if (!parsed) throw LibraryError::shape(Platform::lossyUtf8(head));
}

nlohmann::json AppleNotesLibrary::runScript(const std::vector<std::string>& arguments) const {
    nlohmann::json answer;
    runScript(arguments, [&](AnswerStream& text) {
        // The last argument turns exceptions off, so malformed JSON comes back as a discarded
        // value and becomes a false result.
        answer = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
        return !answer.is_discarded();
    });
    return answer;
}

}  // namespace ZorurAzaImport
