#include "Platform/Crypto/P256.h"
#include "Platform/Text/Hex.h"
#include "tests/Support/FileContents.h"
#include "tests/Support/RunTool.h"
#include "tests/Support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <vector>

using namespace Platform;

namespace {

Bytes hex(std::string_view text) { return hexDecode(text).value(); }

// A private folder for files handed to the openssl command line.
class OpensslFolder {
public:
    std::string file(const std::string& name) const { return (folder_ / name).string(); }

    // Runs `openssl` with the arguments; true when it exits with 0.
    static bool openssl(const std::vector<std::string>& arguments) {
        std::vector<std::string> command{"openssl"};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return TestSupport::toolSucceeds(command);
    }

private:
    TestSupport::TemporaryFolder folder_{"p256"};
};

using TestSupport::readFile;
using TestSupport::writeFile;

// The 65-byte point at the end of a P-256 SubjectPublicKeyInfo.
Bytes publicKeyFromDer(const std::string& der) {
    if (der.size() < 65) return {};
    const auto bytes = asBytes(der);
    return Bytes(bytes.end() - 65, bytes.end());
}

}  // namespace

// NIST CAVS ECC CDH primitive test vector, P-256, count 0.
TEST(P256, AgreesWithNistKeyAgreementVector) {
    const auto ours =
        P256PrivateKey::fromRawScalar(hex("7d7dc5f71eb29ddaf80d6214632eeae03d9058af1fb6d22ed80badb62bc1a534"));
    EXPECT_EQ(hexEncode(ours.publicKey().x963()),
              "04ead218590119e8876b29146ff89ca61770c4edbbf97d38ce385ed281d8a6b230"
              "28af61281fd35e2fa7002523acc85a429cb06ee6648325389f59edfce1405141");
    const auto peer =
        P256PublicKey::fromX963(hex("04700c48f77f56584c5cc632ca65640db91b6bacce3a4df6b42ce7cc838833d287"
                                    "db71e509e3fd9b060ddb20ba5c51dcc5948d46fbf640dfe0441782cab85fa4ac"));
    EXPECT_EQ(hexEncode(ours.sharedSecret(peer)), "46fc62106420ff012e54a434fbdd2d25ccc5852060561e68040dd7778997bd7b");
    EXPECT_EQ(hexEncode(ours.rawScalar()), "7d7dc5f71eb29ddaf80d6214632eeae03d9058af1fb6d22ed80badb62bc1a534");
}

TEST(P256, GeneratedKeysAgreeAndSurviveEveryForm) {
    const auto a = P256PrivateKey::generate();
    const auto b = P256PrivateKey::generate();
    EXPECT_NE(a.rawScalar(), b.rawScalar());
    const Bytes point = a.publicKey().x963();
    ASSERT_EQ(point.size(), 65u);
    EXPECT_EQ(point[0], 0x04);
    EXPECT_EQ(a.sharedSecret(b.publicKey()), b.sharedSecret(a.publicKey()));
    EXPECT_EQ(a.sharedSecret(b.publicKey()).size(), 32u);

    EXPECT_EQ(P256PrivateKey::fromPem(a.pkcs8Pem()).publicKey().x963(), point);
    EXPECT_EQ(P256PrivateKey::fromRawScalar(a.rawScalar()).publicKey().x963(), point);
    EXPECT_EQ(P256PublicKey::fromX963(point), a.publicKey());
    EXPECT_EQ(a.pkcs8Pem().rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0u);
}

TEST(P256, ExportedKeyReadsInTheOpensslCommandLineAndBack) {
    OpensslFolder folder;
    const auto key = P256PrivateKey::generate();
    writeFile(folder.file("ours.pem"), key.pkcs8Pem());

    ASSERT_TRUE(OpensslFolder::openssl(
        {"pkey", "-in", folder.file("ours.pem"), "-pubout", "-outform", "DER", "-out", folder.file("ours.pub.der")}));
    EXPECT_EQ(publicKeyFromDer(readFile(folder.file("ours.pub.der"))), key.publicKey().x963());

    // Rewritten by openssl in both of its private-key forms, it reads back.
    ASSERT_TRUE(OpensslFolder::openssl({"pkey", "-in", folder.file("ours.pem"), "-out", folder.file("pkcs8.pem")}));
    ASSERT_TRUE(OpensslFolder::openssl({"ec", "-in", folder.file("ours.pem"), "-out", folder.file("sec1.pem")}));
    EXPECT_EQ(readFile(folder.file("sec1.pem")).rfind("-----BEGIN EC PRIVATE KEY-----", 0), 0u);
    EXPECT_EQ(P256PrivateKey::fromPem(readFile(folder.file("pkcs8.pem"))).rawScalar(), key.rawScalar());
    EXPECT_EQ(P256PrivateKey::fromPem(readFile(folder.file("sec1.pem"))).rawScalar(), key.rawScalar());
}

TEST(P256, KeyMadeByTheOpensslCommandLineReadsHere) {
    OpensslFolder folder;
    ASSERT_TRUE(OpensslFolder::openssl(
        {"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", folder.file("theirs.pem")}));
    ASSERT_TRUE(OpensslFolder::openssl({"pkey", "-in", folder.file("theirs.pem"), "-pubout", "-outform", "DER", "-out",
                                        folder.file("theirs.pub.der")}));
    const auto key = P256PrivateKey::fromPem(readFile(folder.file("theirs.pem")));
    EXPECT_EQ(key.publicKey().x963(), publicKeyFromDer(readFile(folder.file("theirs.pub.der"))));
}

TEST(P256, RefusesWhatIsNotAP256PrivateKey) {
    OpensslFolder folder;
    ASSERT_TRUE(OpensslFolder::openssl(
        {"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-384", "-out", folder.file("p384.pem")}));
    ASSERT_TRUE(OpensslFolder::openssl({"genpkey", "-algorithm", "ED25519", "-out", folder.file("ed.pem")}));
    // An encrypted block must fail, not wait for a pass phrase on the terminal.
    ASSERT_TRUE(OpensslFolder::openssl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256",
                                        "-aes-256-cbc", "-pass", "pass:secret", "-out", folder.file("encrypted.pem")}));
    const auto key = P256PrivateKey::generate();
    std::string damaged = key.pkcs8Pem();
    damaged[40] = damaged[40] == 'A' ? 'B' : 'A';

    const std::string refused[] = {
        "",
        "not a key",
        readFile(folder.file("p384.pem")),
        readFile(folder.file("ed.pem")),
        readFile(folder.file("encrypted.pem")),
        damaged,
    };
    for (const auto& pem : refused) {
        SCOPED_TRACE(pem);
        EXPECT_THROW(P256PrivateKey::fromPem(pem), P256Error);
    }
}

TEST(P256, RefusesBadScalarsAndPoints) {
    const Bytes order = hex("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551");
    EXPECT_THROW(P256PrivateKey::fromRawScalar(Bytes(32, 0)), P256Error);
    EXPECT_THROW(P256PrivateKey::fromRawScalar(order), P256Error);
    EXPECT_THROW(P256PrivateKey::fromRawScalar(Bytes(31, 1)), P256Error);
    Bytes one(32, 0);
    one.back() = 1;
    EXPECT_NO_THROW(P256PrivateKey::fromRawScalar(one));
    Bytes justBelowOrder = order;
    justBelowOrder.back() -= 1;
    EXPECT_NO_THROW(P256PrivateKey::fromRawScalar(justBelowOrder));

    const Bytes point = P256PrivateKey::generate().publicKey().x963();
    Bytes offCurve = point;
    offCurve[64] ^= 0x01;
    Bytes compressedPrefix = point;
    compressedPrefix[0] = 0x02;
    Bytes infinity(65, 0);
    infinity[0] = 0x04;
    const Bytes refused[] = {{}, Bytes(point.begin(), point.end() - 1), offCurve, compressedPrefix, infinity};
    for (const auto& bytes : refused) {
        SCOPED_TRACE(hexEncode(bytes));
        EXPECT_THROW(P256PublicKey::fromX963(bytes), P256Error);
    }
}
