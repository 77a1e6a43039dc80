#include "ZorurAza/Session/Session.h"

#include "Platform/Async/Cancelled.h"
#include "Platform/Http/HttpTransport.h"
#include "Platform/Keychain/Keychain.h"
#include "Platform/Log/BestEffort.h"
#include "ZorurAza/Network/AuthError.h"
#include "ZorurAza/Network/WireError.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <system_error>

namespace ZorurAza {

namespace {

constexpr auto refreshMargin = std::chrono::seconds(60);

}  // namespace

// One refresh in flight; every caller that asks meanwhile waits for it.
struct Session::Refresh {
    std::mutex lock;
    std::condition_variable_any finished;
    bool done = false;
    std::optional<Tokens> tokens;
    // Throws the refresh's failure. Each waiting caller gets a copy of its
    // own, so no two threads share (and release) one exception object.
    std::function<void()> fail;
};

namespace {

// Every failure of a refresh is a standard exception.
std::function<void()> failureOf(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const AuthError& e) {
        return [e] { throw e; };
    } catch (const WireError& e) {
        return [e] { throw e; };
    } catch (const Platform::HttpError& e) {
        return [e] { throw e; };
    } catch (const Platform::KeychainError& e) {
        return [e] { throw e; };
    } catch (const std::filesystem::filesystem_error& e) {
        return [e] { throw e; };
    } catch (const std::system_error& e) {
        return [e] { throw e; };
    } catch (const std::exception&) {
        return [error] { std::rethrow_exception(error); };
    }
}

}  // namespace

Session::Session(std::shared_ptr<SupabaseHTTP> http, std::shared_ptr<TokenVault> vault)
    : http_(std::move(http)), vault_(std::move(vault)), cached_(vault_->load()) {}

Session::~Session() = default;

bool Session::isSignedIn() const {
    std::lock_guard guard(lock_);
    return cached_.has_value();
}

std::optional<Tokens> Session::tokens() const {
    std::lock_guard guard(lock_);
    return cached_;
}

bool Session::keep(const Tokens& tokens, std::optional<std::uint64_t> generation) {
    std::lock_guard vaultGuard(vaultLock_);
    {
        std::lock_guard guard(lock_);
        if (generation && *generation != generation_) return false;
    }
    vault_->save(tokens);
    std::lock_guard guard(lock_);
    cached_ = tokens;
    ++generation_;
    return true;
}

void Session::forget(std::optional<std::uint64_t> generation) {
    // Taken first, so no sign-in can save between the check and the clear.
    std::lock_guard vaultGuard(vaultLock_);
    {
        std::lock_guard guard(lock_);
        if (generation && *generation != generation_) return;
        cached_.reset();
        ++generation_;
    }
    vault_->clear();
}

Tokens Session::adopt(const HTTPResponse& answer) {
    Tokens tokens = Tokens::fromAnswer(answer, std::chrono::system_clock::now());
    keep(tokens, std::nullopt);
    return tokens;
}

void Session::signOut() { forget(std::nullopt); }

void Session::endSession() {
    std::optional<Tokens> old;
    {
        std::lock_guard vaultGuard(vaultLock_);
        {
            std::lock_guard guard(lock_);
            old = std::move(cached_);
            cached_.reset();
            ++generation_;
        }
        vault_->clear();
    }
    if (!old || old->expiresAt <= std::chrono::system_clock::now()) return;
    // The person is signed out here whatever the server makes of it.
    Platform::bestEffort("sign-out: telling the server", [&] {
        http_->send("POST", "auth/v1/logout?scope=local", old->access, std::nullopt, "application/json", {});
    });
}

std::string Session::accessToken(std::stop_token stop) {
    std::shared_ptr<Refresh> refresh;
    {
        std::lock_guard guard(lock_);
        if (!cached_) throw AuthError::signedOut();
        // Compared as points in time: an expiry far from now stays countable.
        if (cached_->expiresAt > std::chrono::system_clock::now() + refreshMargin) return cached_->access;
        refresh = refreshing_;
        if (!refresh) {
            // Start from the tokens as they are now, never from an older
            // copy: its refresh token may have been used up already.
            refresh = std::make_shared<Refresh>();
            refreshing_ = refresh;
            std::jthread previous = std::move(refresher_);
            Tokens snapshot = *cached_;
            std::uint64_t generation = generation_;
            refresher_ = std::jthread([this, refresh, snapshot, generation, previous = std::move(previous)]() mutable {
                // The refresh before this one has published its outcome.
                if (previous.joinable()) previous.join();
                std::optional<Tokens> tokens;
                std::function<void()> fail;
                try {
                    tokens = this->refresh(snapshot, generation);
                } catch (const std::exception&) {
                    // Handed to every waiting caller.
                    fail = failureOf(std::current_exception());
                }
                {
                    std::lock_guard guard(lock_);
                    if (refreshing_ == refresh) refreshing_.reset();
                }
                std::lock_guard guard(refresh->lock);
                refresh->tokens = std::move(tokens);
                refresh->fail = std::move(fail);
                refresh->done = true;
                refresh->finished.notify_all();
            });
        }
    }
    std::unique_lock wait(refresh->lock);
    if (!refresh->finished.wait(wait, stop, [&] { return refresh->done; })) throw Platform::Cancelled{};
    if (refresh->fail) refresh->fail();
    return refresh->tokens->access;
}

Tokens Session::refresh(const Tokens& snapshot, std::uint64_t generation) {
    nlohmann::json body{{"refresh_token", snapshot.refresh}};
    HTTPResponse answer = http_->send("POST", "auth/v1/token?grant_type=refresh_token", std::nullopt,
                                      Platform::toBytes(body.dump()), "application/json", {});
    if (answer.status == 400 || answer.status == 401) {
        // The refresh token is no longer accepted.
        forget(generation);
        throw AuthError::signedOut();
    }
    if (answer.status < 200 || answer.status > 299) throw AuthError::rejected("refresh", answer.status, answer.text());
    Tokens tokens = Tokens::fromAnswer(answer, std::chrono::system_clock::now());
    // Signed out (or in again) meanwhile: these tokens are nobody's now.
    if (!keep(tokens, generation)) throw AuthError::signedOut();
    return tokens;
}

}  // namespace ZorurAza
