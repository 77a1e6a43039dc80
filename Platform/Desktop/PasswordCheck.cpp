/*
 * Checks a login password through a PAM transaction and sorts the result into confirmed, refused
 * or unavailable. Both public methods go through run(), which starts the transaction and stops
 * there when it has no password to test. During authentication PAM calls back into converse(),
 * which takes its answers from a Conversation that run() keeps on its stack. A refusal leads to a
 * look at the account's shadow entry, to tell a wrong password from an account where none can
 * match. Without PAM compiled in, both methods report the check as unavailable.
 */
#include "Platform/Desktop/PasswordCheck.h"

#include "Platform/Log/Log.h"

#ifdef TAVO_HAVE_PAM
#include <security/pam_appl.h>
#endif

#include <pwd.h>
#include <shadow.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace Platform {

namespace {

std::optional<std::string> ownAccountName() {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // A zero return with a null result means that no entry exists for the user id, so both are
    // tested.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_name ||
        !*found->pw_name)
        return std::nullopt;
    // Copied into a string because pw_name points into the local buffer.
    return std::string(found->pw_name);
}

#ifdef TAVO_HAVE_PAM

// Whether the account's password field says that no password can match:
// locked ("!" or "*" first) or empty. Unknown where the entry cannot be read
// (an ordinary account may not read the system's shadow file).
std::optional<bool> hasNoUsablePassword(const PasswordCheck::Options& options, const std::string& user) {
    // Holds the strings that the entry points to, so it must live until the hash has been looked
    // at.
    std::vector<char> buffer(16384);
    spwd entry{};
    spwd* found = nullptr;
    if (options.shadowFile) {
        std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(options.shadowFile->c_str(), "re"), &std::fclose);
        if (!file) return std::nullopt;
        while (fgetspent_r(file.get(), &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
            if (found->sp_namp && user == found->sp_namp) break;
            // Clears an entry that did not match; otherwise the last one read would pass for this
            // account's when the file ends without a match.
            found = nullptr;
        }
    } else if (options.configFolder || getspnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0) {
        found = nullptr;
    }
    if (!found || !found->sp_pwdp) return std::nullopt;
    const std::string_view hash = found->sp_pwdp;
    // An empty field counts as unusable because authenticate() tells PAM to disallow empty
    // passwords. A field such as "!abc" is locked whatever follows the mark.
    return hash.empty() || hash.front() == '!' || hash.front() == '*';
}

// What the conversation answers: the password to the first hidden prompt,
// the account name to a shown one; a second password prompt (a second
// factor) is not answered, so the check ends refused.
struct Conversation {
    // Both strings are borrowed and must outlive the transaction, as PAM may ask for them at any
    // point of the authentication.
    const std::string* password;
    const std::string* user;
    bool passwordGiven = false;
};

// Wipes each answer before freeing it, since one may be the password; explicit_bzero is not
// optimized away as a plain memset could be. Unfilled slots are null from calloc, so a partly
// filled array can be passed with its full count.
void freeResponses(pam_response* responses, int count) {
    for (int i = 0; i < count; ++i) {
        if (!responses[i].resp) continue;
        explicit_bzero(responses[i].resp, std::strlen(responses[i].resp));
        std::free(responses[i].resp);
    }
    std::free(responses);
}

// On success the array and its strings pass to PAM, which releases them with free, hence calloc
// and strdup. On failure they are freed here and `out` is left untouched.
int converse(int count, const pam_message** messages, pam_response** out, void* data) {
    if (count <= 0) return PAM_CONV_ERR;
    auto& conversation = *static_cast<Conversation*>(data);
    auto* responses = static_cast<pam_response*>(std::calloc(static_cast<std::size_t>(count), sizeof(pam_response)));
    if (!responses) return PAM_BUF_ERR;
    for (int i = 0; i < count; ++i) {
        const char* answer = nullptr;
        switch (messages[i]->msg_style) {
            case PAM_PROMPT_ECHO_OFF:
                // The flag lives in the Conversation, so a second hidden prompt is caught whether
                // it comes in the same call or a later one.
                if (conversation.passwordGiven) {
                    freeResponses(responses, count);
                    return PAM_CONV_ERR;
                }
                conversation.passwordGiven = true;
                answer = conversation.password->c_str();
                break;
            case PAM_PROMPT_ECHO_ON:
                answer = conversation.user->c_str();
                break;
            case PAM_ERROR_MSG:
            case PAM_TEXT_INFO:
                log(LogLevel::info, std::string("device owner: ") + (messages[i]->msg ? messages[i]->msg : ""));
                // Messages need no answer, so their response stays null.
                continue;
            default:
                freeResponses(responses, count);
                return PAM_CONV_ERR;
        }
        responses[i].resp = strdup(answer);
        if (!responses[i].resp) {
            freeResponses(responses, count);
            return PAM_BUF_ERR;
        }
    }
    *out = responses;
    return PAM_SUCCESS;
}

// One PAM transaction, ended with the last status when it goes.
class Transaction {
public:
    Transaction(const PasswordCheck::Options& options, const std::string& user, pam_conv* conversation) {
        const char* folder = options.configFolder ? options.configFolder->c_str() : nullptr;
        // A null folder makes PAM use the system's configuration.
        status_ = pam_start_confdir(options.service.c_str(), user.c_str(), conversation, folder, &handle_);
    }
    ~Transaction() {
        // PAM hands this status to the modules' cleanup, which is why authenticate() stores its
        // result in status_.
        if (handle_) pam_end(handle_, status_);
    }
    // A copy would end the same handle twice.
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    bool started() const { return status_ == PAM_SUCCESS && handle_; }
    // Why the transaction did not start.
    std::string startFailure() const { return handle_ ? pam_strerror(handle_, status_) : "no usable configuration"; }
    int authenticate() {
        status_ = pam_authenticate(handle_, PAM_DISALLOW_NULL_AUTHTOK);
        return status_;
    }
    std::string describe(int status) const { return pam_strerror(handle_, status); }

private:
    pam_handle_t* handle_ = nullptr;
    int status_ = PAM_SUCCESS;
};

// Statuses that count as a no to this attempt, not as a broken check. PAM_CONV_ERR is among them
// because converse() returns it for a second password prompt. Other failures make run() answer
// unavailable.
bool isRefusal(int status) {
    return status == PAM_AUTH_ERR || status == PAM_MAXTRIES || status == PAM_CRED_INSUFFICIENT ||
           status == PAM_PERM_DENIED || status == PAM_CONV_ERR;
}

// Starts a transaction for the account and, given a password, checks it.
// Without one it only starts, and answers confirmed when a check could run.
PasswordCheck::Result run(const PasswordCheck::Options& options, const std::string* password) {
    using Outcome = PasswordCheck::Outcome;
    const auto user = options.user.empty() ? ownAccountName() : options.user;
    if (!user) return {Outcome::unavailable, "this account has no name to check a password for."};
    const std::string nothing;
    // Declared before the transaction so that it is destroyed after it: PAM holds a pointer to
    // this object until pam_end. Its user pointer refers to the local `user` above.
    Conversation conversation{password ? password : &nothing, &*user};
    pam_conv conv{converse, &conversation};
    Transaction transaction(options, *user, &conv);
    if (!transaction.started())
        return {Outcome::unavailable, "this computer has no password check for \"" + options.service + "\" (" +
                                          transaction.startFailure() + ")."};
    if (!password) return {Outcome::confirmed, {}};
    const int status = transaction.authenticate();
    if (status == PAM_SUCCESS) return {Outcome::confirmed, {}};
    if (isRefusal(status)) {
        // Said only after a refusal: the state alone proves nothing.
        if (hasNoUsablePassword(options, *user).value_or(false))
            return {Outcome::refused, PasswordCheck::noUsablePassword};
        return {Outcome::refused, {}};
    }
    const auto reason = transaction.describe(status);
    log(LogLevel::error, "device owner: the password check failed: " + reason);
    return {Outcome::unavailable, "the password check did not work here (" + reason + ")."};
}

#endif

}  // namespace

PasswordCheck::PasswordCheck(Options options) : options_(std::move(options)) {}

std::optional<std::string> PasswordCheck::unavailable() const {
#ifdef TAVO_HAVE_PAM
    auto started = run(options_, nullptr);
    // A started transaction comes back as confirmed, which here means only that a check can run.
    if (started.outcome == Outcome::unavailable) return std::move(started.reason);
    return std::nullopt;
#else
    return std::string("this build of tavo helper was made without PAM, which checks passwords on Linux.");
#endif
}

PasswordCheck::Result PasswordCheck::check(const std::string& password) const {
#ifdef TAVO_HAVE_PAM
    return run(options_, &password);
#else
    (void)password;
    // Dereferencing is sound because unavailable() returns a text in each build without PAM.
    return {Outcome::unavailable, *unavailable()};
#endif
}

}  // namespace Platform
