#include "Platform/Async/Cancelled.h"
#include "Platform/Crypto/Uuid.h"
#include "Platform/Files/AtomicFile.h"
#include "Platform/Log/BestEffort.h"
#include "Platform/Process/RunProcess.h"
#include "Platform/Text/LossyUtf8.h"
#include "Platform/Unicode/UnicodeText.h"
#include "ZorurAzaImport/AppleNotesLibrary.h"
#include "ZorurAzaImport/LibraryError.h"
#include "ZorurAzaImport/NotesScript.h"

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <istream>
#include <string>
#include <system_error>

namespace ZorurAzaImport {

namespace {

namespace fs = std::filesystem;

// The run's working folder: made fresh and private (the answer holds the
// person's notes), removed with everything in it however the run ends.
class WorkingFolder {
public:
    WorkingFolder() : path_(fs::temp_directory_path() / ("notes-import-" + Platform::newUuid())) {
        // mkdir, not create_directories: a name that already exists is not ours.
        if (::mkdir(path_.c_str(), 0700) != 0)
            throw std::system_error(errno, std::generic_category(), "cannot make " + path_.string());
    }
    ~WorkingFolder() {
        std::error_code error;
        fs::remove_all(path_, error);
        if (error)
            Platform::logFailure("notes import: remove working folder",
                                 std::make_exception_ptr(std::system_error(error, path_.string())));
    }
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;

    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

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
    WorkingFolder folder;
    const fs::path script = folder.path() / "read.js";
    Platform::replaceFileAtomically(script, notesScript);

    Platform::LaunchOptions options;
    options.executable = osascript;
    options.arguments = {"-l", "JavaScript", script.string()};
    options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
    // The attachment test hook stays off: every save is tried.
    options.environment = {{"NOTES_WALK_UNSAVED", ""}};
    bool parsed = false;
    std::string head;
    const Platform::ProcessResult result = Platform::runProcess(options, {}, stop, [&](std::istream& output) {
        AnswerStream answer(output);
        parsed = parse(answer);
        head = answer.head();
    });
    if (stop.stop_requested()) throw Platform::Cancelled();

    if (!result.status.succeeded()) throw LibraryError::script(result.status.code, errorText(result.errors));

    if (!parsed) throw LibraryError::shape(Platform::lossyUtf8(head));
}

nlohmann::json AppleNotesLibrary::runScript(const std::vector<std::string>& arguments) const {
    nlohmann::json answer;
    runScript(arguments, [&](AnswerStream& text) {
        answer = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
        return !answer.is_discarded();
    });
    return answer;
}

}  // namespace ZorurAzaImport
