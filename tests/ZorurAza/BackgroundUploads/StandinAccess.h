#pragma once

#include "Platform/Http/CurlTransport.h"
#include "standins/server/ServerProcess.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

// A live access token of the stand-in server for `email`, through the main
// app's sign-in offer.
inline std::string standinAccessToken(standins::ServerProcess& server, const std::string& email) {
    const std::string verifier = "verifier-of-" + email + "-0123456789abcdefghijklmnopqrstuvwxyz";
    server.control("mac-offer", {{"email", email}, {"verifier", verifier}});
    Platform::HttpRequest request;
    request.method = "POST";
    request.url = server.baseURL() + "api/mac/sign-in";
    request.headers = {{"Content-Type", "application/json"}};
    request.body = Platform::toBytes(nlohmann::json{{"verifier", verifier}}.dump());
    auto answer = Platform::CurlTransport().send(request);
    return nlohmann::json::parse(Platform::toString(answer.body)).at("access_token").get<std::string>();
}

// The organisation the person of `token` owns: stored objects are named
// "<org>/...".
inline std::string standinOrg(const standins::ServerProcess& server, const std::string& token) {
    Platform::HttpRequest request;
    request.url = server.baseURL() + "rest/v1/member?select=org_id";
    request.headers = {{"apikey", server.anonKey()}, {"Authorization", "Bearer " + token}};
    auto answer = Platform::CurlTransport().send(request);
    return nlohmann::json::parse(Platform::toString(answer.body)).at(0).at("org_id").get<std::string>();
}

// The paths of every object the stand-in holds.
inline std::vector<std::string> storedNames(standins::ServerProcess& server) {
    return server.control("storage/objects").get<std::vector<std::string>>();
}

// The request the hand-off makes for storing one object.
inline Platform::HttpRequest storeRequest(const standins::ServerProcess& server, const std::string& name,
                                          const std::string& bearer) {
    Platform::HttpRequest request;
    request.method = "POST";
    request.url = server.baseURL() + "storage/v1/object/captures/" + name;
    request.headers = {{"apikey", server.anonKey()}, {"Content-Type", "application/octet-stream"}};
    if (!bearer.empty()) request.headers.emplace_back("Authorization", "Bearer " + bearer);
    return request;
}
