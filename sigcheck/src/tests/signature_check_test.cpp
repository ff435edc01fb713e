// The three checks of the signature check library over modules signed with
// OpenSSL: a good module passes; a change anywhere in the signed bytes fails
// the signature; a changed or foreign key fails the key check; decrypted
// blocks with a wrong type, padding, DigestInfo or digest fail with their
// own reason.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>

#include "sigcheck/src/tests/quil_test_support.h"

namespace {

using quil_fake::FakeAdapter;
using quil_test::DebugLogCapture;
using quil_test::MakeSignedModule;

// Size in bytes, equal to 512 four-byte words. The tests rely on the value beyond this constant:
// the log texts expected for an oversized header spell out 0x00000800 and 0x00000804, and fixed
// positions such as 700 and 1000 must fall in the module body.
constexpr std::uint32_t kCheckedModuleSize = 2048;

// One signed module to test. The name becomes part of the generated test name, so it must be
// unique and use only letters, digits and underscores. The trailing flag is an expectation that
// SetUp compares with the library's own answer.
struct Placement {
    const char* name;
    std::uint32_t macType;
    std::uint32_t moduleId;
    bool trailing;
};
// GoogleTest finds this overload through the argument's namespace and prints the name in its
// messages instead of the raw bytes of the struct.
void PrintTo(const Placement& p, std::ostream* os) { *os << p.name; }

// Header placement depends on both numbers, not on the MAC type alone: 0x70002 has a leading
// header with module 14 and a trailing one with module 7.
constexpr Placement kPlacements[] = {
    {"leading_40g", 0x50001, 8, false},
    {"trailing_40g_option_rom", 0x50003, 7, true},
    {"trailing_module14_40g", 0x50003, 14, true},
    {"leading_module14_100g", 0x70002, 14, false},
    {"trailing_100g_option_rom_own_key", 0x70002, 7, true},
    {"leading_1g", 68, 9, false},
    {"trailing_1g_second_mac", 69, 18, true},
    {"leading_10g", 0x30006, 20, false},
};

// Runs each test once per placement with a fresh adapter. A test normally builds a module, hands
// it to Open, and then either checks it as it is or edits the context's data buffer in place and
// checks again.
class SignedModuleTest : public ::testing::TestWithParam<Placement> {
 protected:
    void SetUp() override {
        ASSERT_TRUE(adapter_.ok());
        const bool trailing = _QuilIsHeaderTrailing(GetParam().moduleId, GetParam().macType) == TRUE;
        // HeaderAt and the choice of byte positions follow the header placement, so a disagreement
        // here would make the tests touch the wrong bytes. A fatal failure in SetUp keeps the test
        // body from running.
        ASSERT_EQ(trailing, GetParam().trailing);
    }
    // Also runs after a fatal assertion, when the context may never have been opened, hence the
    // null check. The context is released here while the adapter member still exists, since
    // members are destroyed only after TearDown.
    void TearDown() override {
        if (context_ != nullptr) {
            EXPECT_EQ(QuilReleaseAdapterCtx(context_), OXA_SUCCESS);
        }
    }
    // Opens a context over the module as the adapter's only signed module.
    void Open(std::vector<std::uint8_t> module) {
        // The module is added before the context is initialized. As the only one, it ends up in
        // data[0], which is the buffer the tests modify to change what the checks see.
        adapter_.AddSignedModule(GetParam().moduleId, std::move(module));
        ASSERT_EQ(QuilInitializeAdapterCtx(adapter_.handle(), 1, &context_), OXA_SUCCESS);
    }
    // Start of the header inside the module: 0 for a leading header, near the end for a trailing
    // one. The result holds only for modules of kCheckedModuleSize bytes.
    std::uint32_t HeaderAt() const {
        return quil_test::HeaderOffset(GetParam().macType, GetParam().moduleId, kCheckedModuleSize);
    }

    // The parameter is already set when GoogleTest constructs the fixture, so a member initializer
    // may use it.
    FakeAdapter adapter_{GetParam().macType, 0x68001820};
    QUIL_ADAPTER_CTX* context_ = nullptr;
};

TEST_P(SignedModuleTest, SignedWithOpenSslPassesAllThreeChecks) {
    Open(MakeSignedModule(GetParam().macType, GetParam().moduleId, kCheckedModuleSize));
    const std::uint32_t id = GetParam().moduleId;
    EXPECT_EQ(QuilVerifyModuleManifest(context_, id), OXA_SUCCESS);
    EXPECT_EQ(QuilVerifyPublicKey(context_, id), OXA_SUCCESS);
    EXPECT_EQ(QuilVerifySignature(context_, id), OXA_SUCCESS);
    VODRUM_HEADER header;
    ASSERT_EQ(QuilGetModuleManifest(context_, id, &header), OXA_SUCCESS);
    EXPECT_EQ(header.moduleType, 6u);
    // The header counts its size in four-byte words, so a 2048-byte module carries 512.
    EXPECT_EQ(header.size * 4u, kCheckedModuleSize);
}

// Every byte outside the key and signature area is signed: header bytes
// 0-127, the body and the 16-byte tail of a trailing header.
TEST_P(SignedModuleTest, OneChangedByteOutsideTheKeyAreaFailsTheSignature) {
    const std::vector<std::uint8_t> good = MakeSignedModule(GetParam().macType, GetParam().moduleId, kCheckedModuleSize);
    Open(good);
    const std::uint32_t h = HeaderAt();
    // Byte h + 127 is the last signed one before the key and signature area, which takes 516
    // bytes: 256 of modulus, 4 of exponent and 256 of signature.
    std::set<std::uint32_t> positions = {h, h + 1, h + 12, h + 20, h + 60, h + 127};
    if (GetParam().trailing) {
        // The body lies in front of a trailing header, so h - 1 is its last byte. The final 16
        // bytes follow the key area and are signed too.
        positions.insert({0, 1, 700, h - 1, kCheckedModuleSize - 16, kCheckedModuleSize - 9, kCheckedModuleSize - 1});
    } else {
        // With a leading header the body starts at 128 + 516 = 644, so 644 is the first signed
        // byte after the key area.
        positions.insert({644, 645, 1000, kCheckedModuleSize - 2, kCheckedModuleSize - 1});
    }
    std::uint8_t* data = context_->data[0];
    for (const std::uint32_t at : positions) {
        // The same XOR is applied again after the check, so each position is tried on an otherwise
        // correct module. The final check after the loop confirms that the module was fully
        // restored.
        data[at] ^= 0x01;
        EXPECT_EQ(QuilVerifySignature(context_, GetParam().moduleId), QUIL_STATUS_VERIFICATION_FAILED)
            << "byte " << at;
        data[at] ^= 0x01;
    }
    EXPECT_EQ(QuilVerifySignature(context_, GetParam().moduleId), OXA_SUCCESS);
}

TEST_P(SignedModuleTest, ChangedSignatureFailsTheSignatureOnly) {
    std::vector<std::uint8_t> module = MakeSignedModule(GetParam().macType, GetParam().moduleId, kCheckedModuleSize);
    // The signature field is not part of the digest input. Changing it leaves the signed content
    // and the key intact, and only the value recovered by the RSA step goes wrong.
    module[HeaderAt() + offsetof(VODRUM_HEADER, signature) + 100] ^= 0x80;
    Open(module);
    EXPECT_EQ(QuilVerifyModuleManifest(context_, GetParam().moduleId), OXA_SUCCESS);
    EXPECT_EQ(QuilVerifyPublicKey(context_, GetParam().moduleId), OXA_SUCCESS);
    EXPECT_EQ(QuilVerifySignature(context_, GetParam().moduleId), QUIL_STATUS_VERIFICATION_FAILED);
}

TEST_P(SignedModuleTest, ChangedModulusOrExponentFailsTheKeyCheck) {
    const std::vector<std::uint8_t> good = MakeSignedModule(GetParam().macType, GetParam().moduleId, kCheckedModuleSize);
    Open(good);
    struct Change {
        std::uint32_t offset;
        const char* reason;
    };
    // First and last byte of each field, so a comparison that stops short of the full 256 or 4
    // bytes would be noticed.
    const Change changes[] = {{offsetof(VODRUM_HEADER, modulus), "Public Key Modulus verification failed."},
                              {offsetof(VODRUM_HEADER, modulus) + 255, "Public Key Modulus verification failed."},
                              {offsetof(VODRUM_HEADER, exponent), "Public Key Exponent verification failed."},
                              {offsetof(VODRUM_HEADER, exponent) + 3, "Public Key Exponent verification failed."}};
    for (const Change& change : changes) {
        // A new capture for each change keeps an earlier message from satisfying the search for
        // this one.
        DebugLogCapture log(QUIL_DEBUG_ERROR);
        context_->data[0][HeaderAt() + change.offset] ^= 0x04;
        EXPECT_EQ(QuilVerifyPublicKey(context_, GetParam().moduleId), QUIL_STATUS_VERIFICATION_FAILED);
        context_->data[0][HeaderAt() + change.offset] ^= 0x04;
        EXPECT_NE(log.Text().find(change.reason), std::string::npos) << change.offset;
    }
    EXPECT_EQ(QuilVerifyPublicKey(context_, GetParam().moduleId), OXA_SUCCESS);
}

// The signature check proves only that the module matches the key it carries; whether that key is
// the expected one is left to the key check. The foreign file must therefore differ from the
// module's regular key: module 14 on 0x70002 gets the module 7 key, and module 7 gets the other
// one.
TEST_P(SignedModuleTest, ValidSignatureByAnotherKeyFailsOnlyTheKeyCheck) {
    // The second 100G key for module 7, the module-7 key for every other module.
    const std::string foreign = GetParam().macType == 0x70002 && GetParam().moduleId == 7
                                    ? "quil_mac70002.pem"
                                    : (GetParam().macType == 0x70002 ? "quil_mac70002_module7.pem" : "quil_mac30004.pem");
    Open(MakeSignedModule(GetParam().macType, GetParam().moduleId, kCheckedModuleSize, foreign));
    EXPECT_EQ(QuilVerifyModuleManifest(context_, GetParam().moduleId), OXA_SUCCESS);
    EXPECT_EQ(QuilVerifySignature(context_, GetParam().moduleId), OXA_SUCCESS);
    EXPECT_EQ(QuilVerifyPublicKey(context_, GetParam().moduleId), QUIL_STATUS_VERIFICATION_FAILED);
}

TEST_P(SignedModuleTest, HeaderSizeBeyondTheDataFailsManifestAndSignature) {
    std::vector<std::uint8_t> module = MakeSignedModule(GetParam().macType, GetParam().moduleId, kCheckedModuleSize);
    // One word too many: 2048 / 4 + 1 = 513 words, or 2052 bytes, which is the 0x804 in the
    // messages below.
    quil_fake::Write32(module.data() + HeaderAt() + offsetof(VODRUM_HEADER, size), kCheckedModuleSize / 4 + 1);
    Open(module);
    DebugLogCapture log(QUIL_DEBUG_ERROR);
    EXPECT_EQ(QuilVerifyModuleManifest(context_, GetParam().moduleId), QUIL_STATUS_VERIFICATION_FAILED);
    EXPECT_EQ(QuilVerifySignature(context_, GetParam().moduleId), QUIL_STATUS_VERIFICATION_FAILED);
    const std::string text = log.Text();
    EXPECT_NE(text.find("Module size from VODRUM Header 0x00000804 is greater than max expected 0x00000800"),
              std::string::npos)
        << text;
    // Worded differently from the message above ("is null or is greater"), so neither search can
    // be satisfied by the other text and both refusals must have been logged.
    EXPECT_NE(text.find("Module size from VODRUM Header 0x00000804 is null or is greater than max expected "
                        "0x00000800"),
              std::string::npos)
        << text;
}

// A signature is a number below the modulus. The valid signature plus the
// modulus gives the same value after reduction, so the RSA step alone would
// accept it; the signature check refuses it (and the modulus itself) before
// any arithmetic, while the value just below the modulus still reaches the
// RSA step and fails there.
TEST_P(SignedModuleTest, SignatureNotBelowTheModulusIsRefused) {
    const std::uint32_t mac = GetParam().macType;
    const std::uint32_t id = GetParam().moduleId;
    const std::uint32_t h = HeaderAt();
    const std::uint32_t sigAt = h + offsetof(VODRUM_HEADER, signature);
    const std::uint32_t modAt = h + offsetof(VODRUM_HEADER, modulus);
    // Both fields are little-endian 2048-bit integers. The content is varied
    // until signature + modulus still fits in 2048 bits.
    std::vector<std::uint8_t> good;
    std::vector<std::uint8_t> plusModulus;
    // A 2048-bit modulus has its top bit set, so the sum fits only when the signature is small
    // enough. Each pattern gives different content and so a different signature. The loop ends at
    // the first fit, leaving the matching valid module in good.
    for (std::uint32_t pattern = 0; pattern < 64 && plusModulus.empty(); ++pattern) {
        good = MakeSignedModule(mac, id, kCheckedModuleSize, {}, pattern);
        std::vector<std::uint8_t> sum = good;
        unsigned carry = 0;
        for (std::uint32_t i = 0; i < VODRUM_KEY_BYTES; ++i) {
            // Byte-wise addition from the least significant end. For example, 0xF0 + 0x20 = 0x110
            // stores 0x10 and carries 1 into the next byte.
            carry += static_cast<unsigned>(good[sigAt + i]) + good[modAt + i];
            sum[sigAt + i] = static_cast<std::uint8_t>(carry);
            carry >>= 8;
        }
        // A carry left after the last byte means that the sum needs more than 256 bytes. The
        // stored value would then be truncated and no longer equal to the signature modulo the
        // modulus.
        if (carry == 0) {
            plusModulus = sum;
        }
    }
    ASSERT_FALSE(plusModulus.empty());
    // The RSA step on its own takes the forged value: the refusal below is
    // the signature check's.
    ASSERT_EQ(_QuilCheckModuleSignature(plusModulus.data(), kCheckedModuleSize, id, mac), OXA_SUCCESS);

    std::vector<std::uint8_t> equal = good;
    std::copy_n(good.begin() + modAt, VODRUM_KEY_BYTES, equal.begin() + sigAt);
    std::vector<std::uint8_t> belowByOne = equal;
    ASSERT_NE(belowByOne[sigAt], 0);   // odd modulus: its low byte is not 0
    // Because the low byte is not 0, the subtraction needs no borrow. Raised to an odd exponent,
    // modulus minus one gives itself again, whose high first byte cannot match the 0x00 of a
    // correct block.
    belowByOne[sigAt] -= 1;

    struct Case {
        const char* name;
        const std::vector<std::uint8_t>* module;
        OXA_STATUS status;
        // Both kinds of failure return the same status, so the log text has to tell an early
        // refusal from a failure after the RSA step.
        bool refusedAsTooLarge;
    };
    const Case cases[] = {
        {"valid", &good, OXA_SUCCESS, false},
        {"valid plus modulus", &plusModulus, QUIL_STATUS_VERIFICATION_FAILED, true},
        {"modulus", &equal, QUIL_STATUS_VERIFICATION_FAILED, true},
        {"modulus minus one", &belowByOne, QUIL_STATUS_VERIFICATION_FAILED, false},
    };
    adapter_.AddSignedModule(id, good);
    ASSERT_EQ(QuilInitializeAdapterCtx(adapter_.handle(), 1, &context_), OXA_SUCCESS);
    for (const Case& c : cases) {
        // The variants all have the size of the module that the context was opened with, so each
        // one overwrites the buffer completely and nothing remains from the previous case.
        std::copy(c.module->begin(), c.module->end(), context_->data[0]);
        DebugLogCapture log(QUIL_DEBUG_ERROR);
        EXPECT_EQ(QuilVerifySignature(context_, id), c.status) << c.name;
        const std::string text = log.Text();
        EXPECT_EQ(text.find("Signature value is not below the modulus") != std::string::npos, c.refusedAsTooLarge)
            << c.name << "\n" << text;
        if (c.refusedAsTooLarge) {
            // Messages about the decrypted block would show that the RSA step had run in spite of
            // the refusal.
            EXPECT_EQ(text.find("Decrypted signature"), std::string::npos) << c.name << "\n" << text;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Placements, SignedModuleTest, ::testing::ValuesIn(kPlacements),
                         [](const auto& info) { return std::string(info.param.name); });

// A signature shorter than the module: the module length from the header
// bounds the digest, and a zero or too-short length is refused.
TEST(SignatureLength, ModuleLengthBelowTheHeaderExtentIsRefused) {
    FakeAdapter adapter(0x50003, 0x40000000);
    std::vector<std::uint8_t> module = MakeSignedModule(0x50003, 7, kCheckedModuleSize);
    const std::uint32_t h = kCheckedModuleSize - VODRUM_TRAILING_EXTENT;
    // 164 words are 656 bytes, too short for the header with its key area and tail. 0xC0000000
    // words times four wraps to 0 in 32 bits, so a huge count must not slip through as a small
    // length.
    for (const std::uint32_t words : {0u, 164u, 0xC0000000u}) {
        quil_fake::Write32(module.data() + h + offsetof(VODRUM_HEADER, size), words);
        EXPECT_EQ(_QuilCheckModuleSignature(module.data(), kCheckedModuleSize, 7, 0x50003), QUIL_STATUS_VERIFICATION_FAILED)
            << words;
    }
}

// ---------------------------------------------------------------------------
// Decrypted blocks built by hand and encrypted with the private key (no
// padding), so each PKCS#1 v1.5 check can be failed on its own.

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

// Calls the module signature routine directly, without adapter or context. SetUp prepares a valid
// module, its private key and its digest; a test then alters the block from GoodBlock and passes
// it to CheckWithBlock.
class DecryptedBlockTest : public ::testing::Test {
 protected:
    static constexpr std::uint32_t kMac = 0x50001;
    static constexpr std::uint32_t kId = 8;

    void SetUp() override {
        module_ = MakeSignedModule(kMac, kId, kCheckedModuleSize);
        // This must be the private half of the key stored in the module, otherwise the library's
        // public key step would not give back the hand-built block.
        const auto path = sim::SigningKeyDirectory() / sim::SigningKeyFileName(kMac, kId);
        std::FILE* file = std::fopen(path.string().c_str(), "rb");
        ASSERT_NE(file, nullptr);
        key_.reset(PEM_read_PrivateKey(file, nullptr, nullptr, nullptr));
        std::fclose(file);
        ASSERT_TRUE(key_);
        // The digest input as the library builds it for a leading header.
        std::vector<std::uint8_t> input(module_.begin(), module_.begin() + 128);
        // Skips the key and signature area, so the digest covers 128 + 1404 = 1532 bytes. It stays
        // valid when the signature is replaced later.
        input.insert(input.end(), module_.begin() + 644, module_.end());
        unsigned int length = 0;
        ASSERT_EQ(EVP_Digest(input.data(), input.size(), digest_, &length, EVP_sha256(), nullptr), 1);
    }

    // The correct encoding, most significant byte first.
    std::vector<std::uint8_t> GoodBlock() const {
        static constexpr std::uint8_t kInfo[19] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                                   0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
        std::vector<std::uint8_t> block = {0x00, 0x01};
        // 202 padding bytes bring the block to the key size: 2 + 202 + 1 + 19 + 32 = 256. Padding
        // is at 2 to 203, the separator at 204, the DigestInfo at 205 to 223 and the digest at 224
        // to 255.
        block.insert(block.end(), 202, 0xFF);
        block.push_back(0x00);
        block.insert(block.end(), kInfo, kInfo + 19);
        block.insert(block.end(), digest_, digest_ + 32);
        return block;
    }

    // Encrypts the block with the private key and stores it as the signature.
    OXA_STATUS CheckWithBlock(const std::vector<std::uint8_t>& block) {
        std::unique_ptr<EVP_PKEY_CTX, void (*)(EVP_PKEY_CTX*)> ctx(EVP_PKEY_CTX_new(key_.get(), nullptr),
                                                                   EVP_PKEY_CTX_free);
        std::uint8_t signature[256];
        std::size_t length = sizeof(signature);
        EXPECT_EQ(EVP_PKEY_sign_init(ctx.get()), 1);
        // Without padding, OpenSSL takes the block as a plain number, which must be exactly 256
        // bytes long and below the modulus. A first byte of 0x00 or 0x01 keeps it below.
        EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING), 1);
        EXPECT_EQ(EVP_PKEY_sign(ctx.get(), signature, &length, block.data(), block.size()), 1);
        EXPECT_EQ(length, 256u);
        // OpenSSL writes the most significant byte first while the header stores the signature
        // least significant byte first. The header is at offset 0 in this module, so the field
        // offset is enough.
        std::reverse_copy(signature, signature + 256, module_.data() + offsetof(VODRUM_HEADER, signature));
        return _QuilCheckModuleSignature(module_.data(), kCheckedModuleSize, kId, kMac);
    }

    std::vector<std::uint8_t> module_;
    std::unique_ptr<EVP_PKEY, PkeyFree> key_;
    std::uint8_t digest_[32];
};

TEST_F(DecryptedBlockTest, HandBuiltCorrectBlockPasses) { EXPECT_EQ(CheckWithBlock(GoodBlock()), OXA_SUCCESS); }

TEST_F(DecryptedBlockTest, EachMismatchFailsWithItsReason) {
    struct Case {
        const char* name;
        std::size_t at;   // most significant byte first
        std::uint8_t value;
        const char* reason;
        // Shows that the failure was attributed to the right part of the block and not to a
        // neighbouring one.
        const char* absent;   // a reason that must not appear
    };
    // The positions are the edges of the block's parts. The separator at 204 is reported with the
    // same reason as the two leading bytes, not as padding.
    const Case cases[] = {
        {"block type 0x02", 1, 0x02, "Decrypted signature id incorrect", "Decrypted signature padding incorrect"},
        {"leading byte", 0, 0x01, "Decrypted signature id incorrect", "Decrypted signature padding incorrect"},
        {"separator", 204, 0xFF, "Decrypted signature id incorrect", "Hash does not match"},
        {"first padding byte", 2, 0xFE, "Decrypted signature padding incorrect", "Hash id incorrect"},
        {"last padding byte", 203, 0x00, "Decrypted signature padding incorrect", "Hash id incorrect"},
        {"DigestInfo algorithm", 215, 0x02, "Decrypted signature Hash id incorrect", "padding incorrect"},
        {"DigestInfo length", 223, 0x21, "Decrypted signature Hash id incorrect", "padding incorrect"},
        {"digest first byte", 224, 0x00, "Decrypted signature Hash does not match valid data", "Hash id incorrect"},
        {"digest last byte", 255, 0x00, "Decrypted signature Hash does not match valid data", "Hash id incorrect"},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> block = GoodBlock();
        // A digest byte may already equal the replacement, which would leave the block correct. In
        // that case another value is used, such as 0x00 ^ 0x5A = 0x5A.
        block[c.at] = block[c.at] == c.value ? static_cast<std::uint8_t>(c.value ^ 0x5A) : c.value;
        DebugLogCapture log(QUIL_DEBUG_ERROR | QUIL_DEBUG_HASH);
        EXPECT_EQ(CheckWithBlock(block), QUIL_STATUS_VERIFICATION_FAILED) << c.name;
        const std::string text = log.Text();
        EXPECT_NE(text.find(c.reason), std::string::npos) << c.name << "\n" << text;
        EXPECT_EQ(text.find(c.absent), std::string::npos) << c.name << "\n" << text;
    }
}

TEST_F(DecryptedBlockTest, DigestMismatchDumpsBothHashes) {
    std::vector<std::uint8_t> block = GoodBlock();
    block[255] ^= 0xFF;
    DebugLogCapture log(QUIL_DEBUG_ERROR | QUIL_DEBUG_HASH);
    EXPECT_EQ(CheckWithBlock(block), QUIL_STATUS_VERIFICATION_FAILED);
    const std::string text = log.Text();
    // The library holds digests least significant byte first.
    char calculated[65];
    char signature[65];
    for (int i = 0; i < 32; ++i) {
        // Index 31 - i prints the last digest byte first. The altered block[255] therefore gives
        // the first two digits of the signature line. Each call's terminator is overwritten by the
        // next, and the last one takes the 65th character.
        std::snprintf(calculated + 2 * i, 3, "%02X", digest_[31 - i]);
        std::snprintf(signature + 2 * i, 3, "%02X", block[255 - i]);
    }
    EXPECT_NE(text.find(std::string("Calculated Hash : ") + calculated), std::string::npos) << text;
    EXPECT_NE(text.find(std::string("Signature  Hash : ") + signature), std::string::npos) << text;
}

// A bad padding byte does not stop the DigestInfo and digest checks.
TEST_F(DecryptedBlockTest, PaddingFailureStillRunsTheLaterChecks) {
    std::vector<std::uint8_t> block = GoodBlock();
    // One fault in each part: 100 is in the padding, 210 in the DigestInfo and 240 in the digest.
    // Each reason must then appear exactly once.
    block[100] = 0x00;
    block[210] ^= 0x01;   // DigestInfo
    block[240] ^= 0x01;   // digest
    DebugLogCapture log(QUIL_DEBUG_ERROR);
    EXPECT_EQ(CheckWithBlock(block), QUIL_STATUS_VERIFICATION_FAILED);
    const std::string text = log.Text();
    EXPECT_EQ(quil_test::Count(text, "Decrypted signature padding incorrect"), 1) << text;
    EXPECT_EQ(quil_test::Count(text, "Decrypted signature Hash id incorrect"), 1) << text;
    EXPECT_EQ(quil_test::Count(text, "Decrypted signature Hash does not match valid data"), 1) << text;
}

}  // namespace
