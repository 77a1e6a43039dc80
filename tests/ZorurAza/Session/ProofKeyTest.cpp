/*
 * Ties the parts of the proof-key code together: a known verifier and challenge fix the hash,
 * fresh pairs must agree with it, and the form check sets which verifiers are accepted.
 */
#include "ZorurAza/Session/ProofKey.h"

#include <gtest/gtest.h>

namespace ProofKey = ZorurAza::ProofKey;

TEST(ProofKeyPair, MatchesRfc7636AppendixB) {
    EXPECT_EQ(ProofKey::challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(ProofKeyPair, NewPairsAreFreshWellFormedAndConsistent) {
    const auto first = ProofKey::newPair();
    const auto second = ProofKey::newPair();
    EXPECT_NE(first.verifier, second.verifier);
    for (const auto& pair : {first, second}) {
        EXPECT_EQ(pair.verifier.size(), 43u);
        EXPECT_EQ(pair.verifier.find_first_of("+/="), std::string::npos);
        EXPECT_TRUE(ProofKey::isValidVerifier(pair.verifier));
        EXPECT_EQ(pair.challenge, ProofKey::challenge(pair.verifier));
        // A SHA-256 digest is 32 bytes, which base64url without padding writes as 43 characters.
        EXPECT_EQ(pair.challenge.size(), 43u);
    }
}

TEST(ProofKeyPair, VerifierFormTest) {
    // Lengths from 43 to 128 are accepted. The cases ending in a space or a plus are 43 long, so
    // only the character can fail them.
    const std::pair<std::string, bool> cases[] = {
        {std::string(42, 'a'), false},         {std::string(43, 'a'), true},        {std::string(128, 'a'), true},
        {std::string(129, 'a'), false},        {std::string(42, 'a') + " ", false}, {std::string(42, 'a') + "+", false},
        {std::string(40, 'a') + "._~-", true},
    };
    for (const auto& [text, valid] : cases)
        EXPECT_EQ(ProofKey::isValidVerifier(text), valid) << text;
}
