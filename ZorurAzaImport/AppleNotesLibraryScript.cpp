#include "Platform/Async/Cancelled.h"
#include "Platform/Crypto/Uuid.h"
#include "Platform/Files/AtomicFile.h"
#include "Platform/Log/BestEffort.h"
#include "Platform/Process/RunProcess.h"
#include "Platform/Unicode/UnicodeText.h"
#include "ZorurAzaImport/AppleNotesLibrary.h"
#include "ZorurAzaImport/LibraryError.h"
#include "ZorurAzaImport/NotesScript.h"

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <cerrno>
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

// The length of the well-formed UTF-8 sequence at the start of `text`, or 0.
std::size_t sequenceLength(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (text.size() < length) return 0;
    if (byte(1) < low || byte(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    return length;
}

// `bytes` read as UTF-8, each ill-formed byte replaced by U+FFFD.
std::string decodeLossy(std::string_view bytes) {
    std::string text;
    while (!bytes.empty()) {
        const std::size_t length = sequenceLength(bytes);
        if (length == 0) {
            text += "\xEF\xBF\xBD";
            bytes.remove_prefix(1);
        } else {
            text += bytes.substr(0, length);
            bytes.remove_prefix(length);
        }
    }
    return text;
}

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

nlohmann::json AppleNotesLibrary::runScript(const std::vector<std::string>& arguments) const {
    WorkingFolder folder;
    const fs::path script = folder.path() / "read.js";
    Platform::replaceFileAtomically(script, notesScript);

    Platform::LaunchOptions options;
    options.executable = osascript;
    options.arguments = {"-l", "JavaScript", script.string()};
    options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
    // The attachment test hook stays off: every save is tried.
    options.environment = {{"NOTES_WALK_UNSAVED", ""}};
    const Platform::ProcessResult result = Platform::runProcess(options, {}, stop);
    if (stop.stop_requested()) throw Platform::Cancelled();

    if (!result.status.succeeded()) throw LibraryError::script(result.status.code, errorText(result.errors));

    nlohmann::json answer = nlohmann::json::parse(result.output, nullptr, false);
    if (answer.is_discarded()) throw LibraryError::shape(decodeLossy(std::string_view(result.output).substr(0, 200)));
    return answer;
}

}  // namespace ZorurAzaImport
