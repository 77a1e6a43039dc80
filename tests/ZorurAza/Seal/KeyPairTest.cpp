/*
 * Checks the life of a P-256 key pair: generated, published with its private half sealed under a
 * person's key, opened again, and used to wrap and unwrap note keys. A sealed value that does not
 * open raises Seal::Unreadable, while one that opens on unusable contents raises
 * KeyPair::Unreadable. The formats are checked from outside as well, by the openssl tool and by
 * undoing a wrap from its separate parts. Wrapping needs just the recipient's public text;
 * unwrapping needs the private key and the same binding of note, key id and recipient.
 */
#include "ZorurAza/Seal/KeyPair.h"

#include "Platform/Crypto/AesKeyWrap.h"
#include "Platform/Crypto/Hkdf.h"
#include "Platform/Text/Base64.h"
#include "ZorurAza/Content/StringifiedJSON.h"
#include "ZorurAza/Keys/PersonKey.h"
#include "ZorurAza/Seal/Seal.h"
#include "tests/Support/FileContents.h"
#include "tests/Support/RunTool.h"
#include "tests/Support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

using namespace ZorurAza;
using Platform::Bytes;

namespace {

// The id is computed from the key, and members are initialised in the order declared, so key has
// to stay first.
struct PersonKeyFixture {
    SymmetricKey key = SymmetricKey::random(32);
    std::string id = PersonKey::id(key);
};

using TestSupport::readFile;

// Runs the openssl tool and tells whether it succeeded; the tests assert this before reading its
// output files.
bool openssl(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "openssl");
    return TestSupport::toolSucceeds(arguments);
}
}  // namespace

TEST(KeyPair, PublishedPairOpensWithTheSamePersonKeyOnly) {
    PersonKeyFixture person;
    const auto pair = KeyPair::generate();
    const auto published = KeyPair::publish(pair, person.key, person.id);
    EXPECT_EQ(published.publicKey, KeyPair::publicKey(pair));

    const auto opened = KeyPair::open(published.sealedPrivate, person.key, person.id);
    EXPECT_EQ(KeyPair::publicKey(opened), published.publicKey);
    // Equal scalars show that the private half itself came back, beyond a matching public key.
    EXPECT_EQ(opened.rawScalar(), pair.rawScalar());

    // A version-1 value whose payload is a JSON string of the PKCS#8 base64.
    const auto sealed = Platform::base64Decode(published.sealedPrivate).value();
    EXPECT_EQ(sealed.front(), 0x01);
    const auto payload =
        Platform::toString(Seal::open(person.key.bytes(), Seal::Scope::Keypair{person.id}, published.sealedPrivate));
    EXPECT_EQ(payload, "\"" + Platform::base64Encode(KeyPair::pkcs8(pair)) + "\"");

    PersonKeyFixture other;
    // The id is part of the seal's scope, so the right key with another person's id fails just as
    // another key does.
    EXPECT_THROW(KeyPair::open(published.sealedPrivate, person.key, other.id), Seal::Unreadable);
    EXPECT_THROW(KeyPair::open(published.sealedPrivate, other.key, person.id), Seal::Unreadable);
}

TEST(KeyPair, OpenedPayloadWithoutAUsableKeyIsUnreadable) {
    PersonKeyFixture person;
    TestSupport::TemporaryFolder folder("keypair");
    // A well-formed key on the wrong curve: it must be refused although its encoding is valid.
    ASSERT_TRUE(openssl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-384", "-outform", "DER",
                         "-out", (folder / "p384.der").string()}));
    const auto p384 = Platform::base64Encode(Platform::asBytes(readFile(folder / "p384.der")));

    // Each payload fails at a different depth: no JSON, JSON that is not a string, a string that
    // is not base64, base64 that is no key (AAAA decodes to three bytes), and finally a P-384 key.
    // The array holds a usable key, which must not be dug out of it.
    const std::string payloads[] = {
        "",
        "not json",
        "42",
        "null",
        "[\"" + Platform::base64Encode(KeyPair::pkcs8(KeyPair::generate())) + "\"]",
        "{\"key\":\"AAAA\"}",
        "\"not base64!\"",
        "\"AAAA\"",
        "\"" + p384 + "\"",
    };
    const Seal::Scope scope = Seal::Scope::Keypair{person.id};
    for (const auto& payload : payloads) {
        SCOPED_TRACE(payload);
        // Sealed with the right key and scope, so the seal opens and the refusal has to come from
        // the payload.
        const auto sealed = Seal::seal(person.key.bytes(), scope, Platform::asBytes(payload));
        EXPECT_THROW(KeyPair::open(sealed, person.key, person.id), KeyPair::Unreadable);
    }

    // Base64 wrapped over lines inside the JSON string still reads.
    auto base64 = Platform::base64Encode(KeyPair::pkcs8(KeyPair::generate()));
    base64.insert(64, "\n");
    // The text goes through StringifiedJSON because a raw line break is not allowed inside a JSON
    // string; quoting by hand would give invalid JSON.
    const auto wrapped = Seal::seal(person.key.bytes(), scope, StringifiedJSON::string(base64).data());
    EXPECT_NO_THROW(KeyPair::open(wrapped, person.key, person.id));
}

TEST(KeyPair, PublicKeyText) {
    const auto text = KeyPair::publicKey(KeyPair::generate());
    // 65 bytes in base64 take 22 groups of 4 characters, which is 88. The point is uncompressed:
    // the byte 0x04, then 32 bytes each of X and Y.
    EXPECT_EQ(text.size(), 88u);
    const auto bytes = Platform::base64Decode(text).value();
    EXPECT_EQ(bytes.size(), 65u);
    EXPECT_EQ(bytes.front(), 0x04);
}

TEST(KeyPair, Pkcs8IsTheStandardFormBothWays) {
    const auto pair = KeyPair::generate();
    const auto der = KeyPair::pkcs8(pair);
    EXPECT_EQ(der.size(), 138u);
    EXPECT_EQ(KeyPair::publicKey(KeyPair::fromPKCS8(der)), KeyPair::publicKey(pair));

    TestSupport::TemporaryFolder folder("keypair");
    TestSupport::writeFile(folder / "ours.der", Platform::toString(der));
    // openssl derives the public key from our private form, so agreement does not rest on our own
    // reader.
    ASSERT_TRUE(openssl({"pkey", "-inform", "DER", "-in", (folder / "ours.der").string(), "-pubout", "-outform", "DER",
                         "-out", (folder / "ours.pub").string()}));
    const auto spki = readFile(folder / "ours.pub");
    ASSERT_GE(spki.size(), 65u);
    // The DER public key ends with the point, so its last 65 bytes are what publicKey encodes.
    EXPECT_EQ(Platform::base64Encode(Platform::asBytes(spki.substr(spki.size() - 65))), KeyPair::publicKey(pair));

    ASSERT_TRUE(openssl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out",
                         (folder / "theirs.pem").string()}));
    // Turns the generated PEM into unencrypted PKCS#8 DER, the form fromPKCS8 takes.
    ASSERT_TRUE(openssl({"pkcs8", "-topk8", "-nocrypt", "-in", (folder / "theirs.pem").string(), "-outform", "DER",
                         "-out", (folder / "theirs.der").string()}));
    ASSERT_TRUE(openssl({"pkey", "-in", (folder / "theirs.pem").string(), "-pubout", "-outform", "DER", "-out",
                         (folder / "theirs.pub").string()}));
    const auto theirs = KeyPair::fromPKCS8(Platform::asBytes(readFile(folder / "theirs.der")));
    const auto theirSpki = readFile(folder / "theirs.pub");
    EXPECT_EQ(KeyPair::publicKey(theirs),
              Platform::base64Encode(Platform::asBytes(theirSpki.substr(theirSpki.size() - 65))));

    // Empty input, input of the right length without the right structure, and a real key cut to
    // 100 of its 138 bytes.
    EXPECT_THROW(KeyPair::fromPKCS8({}), KeyPair::Unreadable);
    EXPECT_THROW(KeyPair::fromPKCS8(Bytes(138, 0x30)), KeyPair::Unreadable);
    EXPECT_THROW(KeyPair::fromPKCS8(Platform::BytesView(der).first(100)), KeyPair::Unreadable);
}

TEST(KeyPair, ContentKeysAreFreshAndNamedByTheirId) {
    const auto a = KeyPair::contentKey();
    const auto b = KeyPair::contentKey();
    EXPECT_EQ(a.key.size(), 32u);
    // The id can be recomputed from the key, so whoever unwraps a key can check it against the id
    // it was named by.
    EXPECT_EQ(a.keyID, PersonKey::id(a.key));
    EXPECT_NE(a.keyID, b.keyID);
}

TEST(KeyPair, NoteKeyInfo) {
    // The binding's fields are joined in the order note, key id, recipient. Wrapping and
    // unwrapping must build the same text, or they derive different keys.
    EXPECT_EQ(Platform::toString(KeyPair::noteKeyInfo({"note-1", "abc", "person-9"})),
              "tavoseal:v1:note-key:note-1:abc:person-9");
}

TEST(KeyPair, WrappedNoteKeyFollowsTheLayout) {
    const auto recipient = KeyPair::generate();
    const auto noteKey = KeyPair::contentKey();
    const KeyPair::Binding binding{"n", noteKey.keyID, "r"};
    const auto wrapped = KeyPair::wrap(noteKey.key, KeyPair::publicKey(recipient), binding);
    // 65 bytes of ephemeral public key and 40 of wrapped key make 105, which is 35 base64 groups
    // or 140 characters without padding.
    EXPECT_EQ(wrapped.size(), 140u);

    // Unwrapped by hand from its parts: ephemeral key, then the RFC 3394 wrap
    // under HKDF of the shared secret with the binding's info.
    const auto bytes = Platform::base64Decode(wrapped).value();
    ASSERT_EQ(bytes.size(), 105u);
    const auto ephemeral = Platform::P256PublicKey::fromX963(Platform::BytesView(bytes).first(65));
    // The recipient's private key with the ephemeral public key gives the same secret the sender
    // had from the opposite halves. The salt is empty, and the info text ties the derived key to
    // this note, key id and recipient.
    const auto kek = Platform::hkdfSha256(recipient.sharedSecret(ephemeral), {},
                                          Platform::asBytes("tavoseal:v1:note-key:n:" + noteKey.keyID + ":r"), 32);
    // RFC 3394 adds 8 bytes of integrity check to the 32-byte key, hence the last 40.
    EXPECT_EQ(Platform::aesKeyUnwrap(kek, Platform::BytesView(bytes).last(40)), noteKey.key.copyBytes());
}

TEST(KeyPair, WrappedNoteKeyUnwrapsOnlyForItsPairAndBinding) {
    const auto recipient = KeyPair::generate();
    const auto noteKey = KeyPair::contentKey();
    const KeyPair::Binding binding{"note-1", noteKey.keyID, "person-1"};
    const auto wrapped = KeyPair::wrap(noteKey.key, KeyPair::publicKey(recipient), binding);

    const auto unwrapped = KeyPair::unwrap(wrapped, recipient, binding);
    EXPECT_EQ(unwrapped, noteKey.key);
    EXPECT_EQ(PersonKey::id(unwrapped), binding.keyID);

    // The same pair read back from its sealed form unwraps too.
    PersonKeyFixture person;
    const auto reopened =
        KeyPair::open(KeyPair::publish(recipient, person.key, person.id).sealedPrivate, person.key, person.id);
    EXPECT_EQ(KeyPair::unwrap(wrapped, reopened, binding), noteKey.key);

    // Wrapping twice gives two texts that both unwrap.
    const auto again = KeyPair::wrap(noteKey.key, KeyPair::publicKey(recipient), binding);
    // The texts differ because the ephemeral key is made anew for each wrap.
    EXPECT_NE(again, wrapped);
    EXPECT_EQ(KeyPair::unwrap(again, recipient, binding), noteKey.key);

    // Replaces one character with a different one from the base64 alphabet, so the text still
    // decodes and the change reaches the bytes.
    auto changed = [](std::string text, std::size_t at) {
        text[at] = text[at] == 'A' ? 'B' : 'A';
        return text;
    };
    const auto otherKey = KeyPair::contentKey();
    // Each row departs from the working call in one respect. Character 20 falls in byte 15, inside
    // the ephemeral key, and character 120 in byte 90, inside the wrap. A changed binding leaves
    // the text intact but derives another key, so the unwrap's integrity check fails. The added
    // AAAA is valid base64 for three more bytes, which tests the exact length.
    const struct {
        const char* name;
        std::string wrapped;
        KeyPair::PrivateKey key;
        KeyPair::Binding binding;
    } refused[] = {
        {"another pair", wrapped, KeyPair::generate(), binding},
        {"another note", wrapped, recipient, {"note-2", binding.keyID, binding.recipient}},
        {"another key id", wrapped, recipient, {binding.note, otherKey.keyID, binding.recipient}},
        {"another recipient", wrapped, recipient, {binding.note, binding.keyID, "person-2"}},
        {"ephemeral key altered", changed(wrapped, 20), recipient, binding},
        {"wrap altered", changed(wrapped, 120), recipient, binding},
        {"one byte short",
         Platform::base64Encode(Platform::BytesView(Platform::base64Decode(wrapped).value()).first(104)), recipient,
         binding},
        {"three bytes long", wrapped + "AAAA", recipient, binding},
        {"not base64", "*" + wrapped.substr(1), recipient, binding},
        {"empty", "", recipient, binding},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(KeyPair::unwrap(c.wrapped, c.key, c.binding), KeyPair::Unreadable);
    }
}

TEST(KeyPair, RecipientKeyText) {
    const auto recipient = KeyPair::generate();
    const auto noteKey = KeyPair::contentKey();
    const KeyPair::Binding binding{"n", noteKey.keyID, "r"};
    auto text = KeyPair::publicKey(recipient);
    // Whitespace within a recipient's key text is ignored. The later position is filled first, so
    // the earlier insertion does not shift it.
    text.insert(44, "\r\n ");
    text.insert(10, "\t");
    EXPECT_EQ(KeyPair::unwrap(KeyPair::wrap(noteKey.key, text, binding), recipient, binding), noteKey.key);

    auto point = Platform::base64Decode(KeyPair::publicKey(recipient)).value();
    Bytes offCurve = point;
    // Flips the lowest bit of Y. Length and prefix stay right, so refusing this needs a check that
    // the point lies on the curve.
    offCurve[64] ^= 1;
    const std::string refused[] = {
        Platform::base64Encode(Platform::BytesView(point).first(64)),
        Platform::base64Encode(offCurve),
        "not base64",
        "",
    };
    for (const auto& bad : refused) {
        SCOPED_TRACE(bad);
        // A bad recipient key must stop the wrap itself, before a text is produced that nobody
        // could open.
        EXPECT_THROW(KeyPair::wrap(noteKey.key, bad, binding), KeyPair::Unreadable);
    }
}
