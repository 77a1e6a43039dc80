/*
 * Checks AES-GCM encryption against published vectors, then checks that altered input does not
 * open and that wrong sizes are refused. The vectors are kept as hex text, decoded for each call,
 * and the results are encoded again for comparison. Two kinds of failure are kept apart: data that
 * does not authenticate gives an empty result, while a key, nonce or tag of the wrong length
 * throws AesGcmError.
 */
#include "Platform/Crypto/AesGcm.h"
#include "Platform/Text/Hex.h"

#include <gtest/gtest.h>

using namespace Platform;

namespace {

// value() throws when the text does not decode, so a mistyped vector stops the test instead of
// being used as empty bytes.
Bytes hex(std::string_view text) { return hexDecode(text).value(); }

// One case with its byte fields as hex text. The digits must be lower case, because results are
// compared as strings with what hexEncode gives. The ciphertext is as long as the plaintext, and
// the tag is kept separately.
struct GcmVector {
    const char* name;
    const char* key;
    const char* nonce;
    const char* plaintext;
    const char* aad;
    const char* ciphertext;
    const char* tag;
};

// Test cases 4, 10, 13, 14 and 16 of the GCM paper submitted to
// NIST (McGrew and Viega), covering all three key sizes, an empty
// payload and associated data.
const GcmVector vectors[] = {
    {"aes128 with aad", "feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657b"
     "a637b39",
     "feedfacedeadbeeffeedfacedeadbeefabaddad2",
     "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac973"
     "d58e091",
     "5bc94fbc3221a5db94fae95ae7121a47"},
    {"aes192 with aad", "feffe9928665731c6d6a8f9467308308feffe9928665731c", "cafebabefacedbaddecaf888",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657b"
     "a637b39",
     "feedfacedeadbeeffeedfacedeadbeefabaddad2",
     "3980ca0b3c00e841eb06fac4872a2757859e1ceaa6efd984628593b40ca1e19c7d773d00c144c525ac619d18c84a3f4718e2448b2fe324d9c"
     "cda2710",
     "2519498e80f1478f37ba55bd6d27618c"},
    {"aes256 empty payload", "0000000000000000000000000000000000000000000000000000000000000000",
     "000000000000000000000000", "", "", "", "530f8afbc74536b9a963b4f1c4cb738b"},
    {"aes256 one block", "0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000",
     "00000000000000000000000000000000", "", "cea7403d4d606b6e074ec5d3baf39d18", "d0d1c8a799996bf0265b98b5d48ab919"},
    {"aes256 with aad", "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657b"
     "a637b39",
     "feedfacedeadbeeffeedfacedeadbeefabaddad2",
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0ab"
     "cc9f662",
     "76fc6ece0f4e1768cddf8853bb2d551b"},
};

}  // namespace

TEST(AesGcm, MatchesPublishedVectorsBothWays) {
    for (const auto& v : vectors) {
        // Names the vector in a failure message, since the same checks run for the whole table.
        SCOPED_TRACE(v.name);
        const auto sealed = AesGcm::seal(hex(v.key), hex(v.nonce), hex(v.plaintext), hex(v.aad));
        EXPECT_EQ(hexEncode(sealed.ciphertext), v.ciphertext);
        EXPECT_EQ(hexEncode(sealed.tag), v.tag);
        const auto opened = AesGcm::open(hex(v.key), hex(v.nonce), hex(v.ciphertext), hex(v.tag), hex(v.aad));
        // Asserted rather than expected, because the next line dereferences the result.
        ASSERT_TRUE(opened.has_value());
        EXPECT_EQ(hexEncode(*opened), v.plaintext);
        // Appended after what the buffer already holds: ciphertext, then tag.
        Bytes out = hex("0102");
        // Unlike seal, this writes into the caller's buffer. The two bytes already there show that
        // it appends and does not overwrite, and that the tag follows the ciphertext directly.
        AesGcm::sealAppending(hex(v.key), hex(v.nonce), hex(v.plaintext), hex(v.aad), out);
        EXPECT_EQ(hexEncode(out), std::string("0102") + v.ciphertext + v.tag);
    }
}

TEST(AesGcm, AnyAlterationFailsAuthentication) {
    // The AES-256 case with associated data. It has 60 bytes of ciphertext and 20 of associated
    // data, so the positions flipped below exist; another index could put them out of range.
    const auto& v = vectors[4];
    const Bytes key = hex(v.key), nonce = hex(v.nonce), ciphertext = hex(v.ciphertext), tag = hex(v.tag),
                aad = hex(v.aad);
    // Takes the bytes by value, so the originals stay intact and each check below has just one
    // alteration.
    auto flipped = [](Bytes bytes, std::size_t at) {
        bytes[at] ^= 0x01;
        return bytes;
    };
    EXPECT_FALSE(AesGcm::open(flipped(key, 0), nonce, ciphertext, tag, aad));
    // Byte 11 is the last of the 12-byte nonce, as byte 15 is the last of the tag below: a
    // comparison that stops early would miss them.
    EXPECT_FALSE(AesGcm::open(key, flipped(nonce, 11), ciphertext, tag, aad));
    EXPECT_FALSE(AesGcm::open(key, nonce, flipped(ciphertext, 30), tag, aad));
    EXPECT_FALSE(AesGcm::open(key, nonce, ciphertext, flipped(tag, 15), aad));
    EXPECT_FALSE(AesGcm::open(key, nonce, ciphertext, tag, flipped(aad, 0)));
    // Leaving the associated data out must fail just as changing it does, although the ciphertext
    // and tag are untouched.
    EXPECT_FALSE(AesGcm::open(key, nonce, ciphertext, tag, {}));
    // One byte short, 59 instead of 60: the tag also covers the length of the ciphertext.
    EXPECT_FALSE(AesGcm::open(key, nonce, BytesView(ciphertext).first(ciphertext.size() - 1), tag, aad));
}

TEST(AesGcm, RefusesWrongSizes) {
    // Sizes that are accepted, so each call below has a single wrong length to be refused for.
    const Bytes key(32), nonce(12), tag(16);
    EXPECT_THROW(AesGcm::seal(Bytes(31), nonce, {}, {}), AesGcmError);
    EXPECT_THROW(AesGcm::seal(Bytes(0), nonce, {}, {}), AesGcmError);
    EXPECT_THROW(AesGcm::seal(key, Bytes(11), {}, {}), AesGcmError);
    // GCM itself defines other nonce lengths, but this interface takes only 12 bytes.
    EXPECT_THROW(AesGcm::seal(key, Bytes(16), {}, {}), AesGcmError);
    // 20 bytes lies between the valid AES key sizes of 16, 24 and 32.
    EXPECT_THROW(AesGcm::open(Bytes(20), nonce, {}, tag, {}), AesGcmError);
    EXPECT_THROW(AesGcm::open(key, Bytes(13), {}, tag, {}), AesGcmError);
    // A shortened tag is refused outright and not compared over the bytes it has.
    EXPECT_THROW(AesGcm::open(key, nonce, {}, Bytes(15), {}), AesGcmError);
    Bytes out = hex("0102");
    // The 100-byte payload would make the buffer grow visibly if anything were appended before the
    // key size is checked.
    EXPECT_THROW(AesGcm::sealAppending(Bytes(31), nonce, Bytes(100), {}, out), AesGcmError);
    EXPECT_EQ(out, hex("0102"));  // as it was
}
