// The signature check context: creation and its refusals, the entry test of
// the public checks, the expected keys by MAC type, the Option ROM
// pre-check and the status texts.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "sigcheck/src/quil_context_magic.h"
#include "sigcheck/src/tests/quil_test_support.h"

namespace {

using quil_fake::FakeAdapter;
using quil_test::DebugLogCapture;
using quil_test::MakeSignedModule;

// Well above the 660 bytes that the too-short test below treats as enough for a module with a
// trailing header, so modules of this size get past the length test and reach the real checks.
constexpr std::uint32_t kContextModuleSize = 1024;

// ---------------------------------------------------------------------------
// The key table

TEST(ExpectedPublicKeys, MatchTheSimulationKeysAndDifferFromEachOther) {
    struct Row {
        std::uint32_t macType;
        std::uint32_t moduleId;
    };
    const Row rows[] = {{68, 8},      {69, 8},      {0x30004, 8}, {0x30005, 8}, {0x30006, 8},
                        {0x50001, 8}, {0x50003, 8}, {0x70002, 7}, {0x70002, 8}, {0x70002, 14}};
    // Counts distinct keys. The ten rows must collapse to eight: 68 and 69 give one key, the three
    // 0x70002 rows give two, and the other five rows add one apiece, so 1 + 2 + 5 = 8.
    std::set<std::string> moduli;
    for (const Row& row : rows) {
        const QUIL_PUBLIC_KEY* key = nullptr;
        // Must be fatal: key is still null after a failed lookup, and the comparisons below
        // dereference it.
        ASSERT_EQ(_QuilFindExpectedPublicKey(row.macType, row.moduleId, &key), OXA_SUCCESS) << row.macType;
        sim::SigningPublicKey pem;
        std::string error;
        const std::string file = sim::SigningKeyFileName(row.macType, row.moduleId);
        ASSERT_TRUE(sim::ReadSigningPublicKey(sim::SigningKeyDirectory() / file, &pem, &error)) << error;
        EXPECT_EQ(std::memcmp(key->modulus, pem.modulus, 256), 0) << file;
        EXPECT_EQ(std::memcmp(key->exponent, pem.exponent, 4), 0) << file;
        // The length is passed explicitly because a modulus is raw bytes and may hold zeros;
        // building the string from the pointer alone would stop at the first one.
        moduli.insert(std::string(reinterpret_cast<const char*>(key->modulus), 256));
    }
    // 1G shares one key between its two MAC types; 100G has two.
    EXPECT_EQ(moduli.size(), 8u);
}

TEST(ExpectedPublicKeys, OtherMacTypesHaveNone) {
    const QUIL_PUBLIC_KEY* key = nullptr;
    // Mostly near misses of the supported values: 67 and 70 enclose 68 and 69, 0x50002 lies
    // between 0x50001 and 0x50003, and 0x30003 and 0x70001 sit one below supported types. A lookup
    // by range instead of exact value would fail here.
    for (const std::uint32_t macType : {0u, 67u, 70u, 0x30003u, 0x50002u, 0x70001u, 0x80001u, 0x90001u}) {
        EXPECT_EQ(_QuilFindExpectedPublicKey(macType, 8, &key), QUIL_STATUS_ADAPTER_NOT_SUPPORTED) << macType;
    }
    // 0x50001 with module 8 does have a key, so the refusal can come from nothing but the null
    // output pointer.
    EXPECT_EQ(_QuilFindExpectedPublicKey(0x50001, 8, nullptr), QUIL_STATUS_INVALID_PARAMETER);
}

// ---------------------------------------------------------------------------
// Creation

class ContextTest : public ::testing::Test {
 protected:
    void SetUp() override { ASSERT_TRUE(adapter_.ok()); }
    // Releases whatever context a test leaves in context_. A test that releases it itself must set
    // the pointer back to null, or it would be released twice.
    void TearDown() override {
        if (context_ != nullptr) {
            EXPECT_EQ(QuilReleaseAdapterCtx(context_), OXA_SUCCESS);
        }
    }
    // Adds the modules as 8, 1, 20, deliberately out of id order, so that a sorted list in the
    // context proves sorting. Module 1 is 64 bytes longer than the others, which makes a size
    // stored under the wrong index visible.
    void AddModules() {
        adapter_.AddSignedModule(8, MakeSignedModule(0x50001, 8, kContextModuleSize));
        adapter_.AddSignedModule(1, MakeSignedModule(0x50001, 1, kContextModuleSize + 64));
        adapter_.AddSignedModule(20, MakeSignedModule(0x50001, 20, kContextModuleSize));
        // Supported but unsigned, and signed but unsupported: neither is listed.
        adapter_.family().flash[9] = std::vector<std::uint8_t>(kContextModuleSize);
        // Both masks hold one bit per module id. Module 9 gets flash data and a supported bit but
        // no signed bit; module 11 gets a signed bit but no supported bit. A context must list the
        // intersection: 1, 8 and 20.
        adapter_.family().supported |= 1ull << 9;
        adapter_.family().signedModules |= 1ull << 11;
    }
    OXA_STATUS Create(std::uint8_t caching = 1) {
        return QuilInitializeAdapterCtx(adapter_.handle(), caching, &context_);
    }

    // The init flags 0x68001820 contain both access bits, 0x40000000 and 0x20000000. Taking these
    // two away leaves the 0x08001820 that the init flags test expects to be refused.
    FakeAdapter adapter_{0x50001, 0x68001820};
    QUIL_ADAPTER_CTX* context_ = nullptr;
};

TEST_F(ContextTest, CachesEverySignedSupportedModuleOnceInIdOrder) {
    AddModules();
    ASSERT_EQ(Create(), OXA_SUCCESS);
    // Fatal, because the lines below index the context's arrays by position and rely on three
    // filled entries.
    ASSERT_EQ(context_->count, 3u);
    EXPECT_EQ(context_->ids[0], 1u);
    EXPECT_EQ(context_->ids[1], 8u);
    EXPECT_EQ(context_->ids[2], 20u);
    EXPECT_EQ(context_->sizes[0], kContextModuleSize + 64);
    // Index 1 is module 8, the second id in sorted order, not module 1: ids, sizes and data are
    // parallel arrays addressed by position.
    EXPECT_EQ(std::memcmp(context_->data[1], adapter_.family().flash[8].data(), kContextModuleSize), 0);
    EXPECT_EQ(context_->magic, QUIL_CONTEXT_MAGIC);
    EXPECT_EQ(adapter_.family().moduleReads, 3);
    for (const std::uint32_t id : {1u, 8u, 20u}) {
        EXPECT_EQ(QuilVerifyModuleManifest(context_, id), OXA_SUCCESS) << id;
        EXPECT_EQ(QuilVerifyPublicKey(context_, id), OXA_SUCCESS) << id;
        EXPECT_EQ(QuilVerifySignature(context_, id), OXA_SUCCESS) << id;
    }
    // The checks work on the cache: no further reads.
    EXPECT_EQ(adapter_.family().moduleReads, 3);
}

TEST_F(ContextTest, InitFlagsNeedEepromOrFlashAccess) {
    AddModules();
    OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(adapter_.handle());
    record->InitFlags = 0x08001820;
    EXPECT_EQ(Create(), QUIL_STATUS_INSUFFICIENT_INIT_LEVEL);
    EXPECT_EQ(context_, nullptr);
    // Either bit alone is enough; creation does not ask for both.
    for (const std::uint32_t flags : {0x20000000u, 0x40000000u}) {
        record->InitFlags = flags;
        ASSERT_EQ(Create(), OXA_SUCCESS) << flags;
        EXPECT_EQ(QuilReleaseAdapterCtx(context_), OXA_SUCCESS);
        // Without this TearDown would release the last context a second time.
        context_ = nullptr;
    }
}

TEST_F(ContextTest, RefusalsBeforeAnyModuleIsRead) {
    EXPECT_EQ(QuilInitializeAdapterCtx(nullptr, 1, &context_), QUIL_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(QuilInitializeAdapterCtx(adapter_.handle(), 1, nullptr), QUIL_STATUS_INVALID_PARAMETER);
    // A handle that is not null but belongs to no adapter. The expected status is the OXA one,
    // unlike the QUIL status given for null arguments.
    int stranger = 0;
    EXPECT_EQ(QuilInitializeAdapterCtx(reinterpret_cast<OXA_ADAPTER_HANDLE>(&stranger), 1, &context_),
              OXA_INVALID_PARAMETER);
    {
        DebugLogCapture log(QUIL_DEBUG_HASH);
        // No module has been added yet, so creation finds nothing to list and refuses with a
        // status and a hash-level log line.
        EXPECT_EQ(Create(), QUIL_STATUS_ADAPTER_NOT_SUPPORTED);
        EXPECT_NE(log.Text().find("No modules with crypto header found on this device."), std::string::npos);
    }
    // With modules present an empty list can no longer cause the refusal, which leaves the
    // protection mode as the reason.
    AddModules();
    adapter_.family().protectionMode = 1;
    EXPECT_EQ(Create(), QUIL_STATUS_SECURITY_NOT_ACTIVE);
    EXPECT_EQ(adapter_.family().moduleReads, 0);
    EXPECT_EQ(context_, nullptr);
}

TEST_F(ContextTest, ModuleReadFailuresGiveInitializationFailed) {
    AddModules();
    // The log names module 1 although module 8 was added first, because modules are read in
    // ascending id order and the first failure ends creation.
    adapter_.family().sizeStatus = 0xC86A0003;
    {
        DebugLogCapture log(QUIL_DEBUG_ERROR);
        EXPECT_EQ(Create(), QUIL_STATUS_INITIALIZATION_FAILED);
        EXPECT_NE(log.Text().find("Read flash module 1 size failed, status = C86A0003"), std::string::npos);
    }
    // The size query comes before the data read, so it has to succeed again for the second failure
    // to be reached.
    adapter_.family().sizeStatus = 0;
    adapter_.family().readStatus = 0xC86A0A04;
    {
        DebugLogCapture log(QUIL_DEBUG_ERROR);
        EXPECT_EQ(Create(), QUIL_STATUS_INITIALIZATION_FAILED);
        EXPECT_NE(log.Text().find("Read flash module 1 data failed, status = "), std::string::npos);
    }
    EXPECT_EQ(context_, nullptr);
}

// A missing expected key does not stop creation, nor the manifest and signature checks; it
// surfaces in the public key check alone.
TEST_F(ContextTest, MacTypeWithoutKeyGetsAContextButNoKeyCheck) {
    FakeAdapter other(0x90001, 0x40000000);
    other.AddSignedModule(8, MakeSignedModule(0x90001, 8, kContextModuleSize));
    QUIL_ADAPTER_CTX* context = nullptr;
    ASSERT_EQ(QuilInitializeAdapterCtx(other.handle(), 1, &context), OXA_SUCCESS);
    EXPECT_EQ(QuilVerifyModuleManifest(context, 8), OXA_SUCCESS);
    EXPECT_EQ(QuilVerifyPublicKey(context, 8), QUIL_STATUS_ADAPTER_NOT_SUPPORTED);
    EXPECT_EQ(QuilVerifySignature(context, 8), OXA_SUCCESS);
    EXPECT_EQ(QuilReleaseAdapterCtx(context), OXA_SUCCESS);
}

TEST_F(ContextTest, Mac70002ChoosesTheKeyByModule) {
    FakeAdapter adapter(0x70002, 0x40000000);
    adapter.AddSignedModule(7, MakeSignedModule(0x70002, 7, kContextModuleSize));
    adapter.AddSignedModule(14, MakeSignedModule(0x70002, 14, kContextModuleSize));
    // Module 16 signed with the module-7 key: valid signature, wrong key.
    adapter.AddSignedModule(16, MakeSignedModule(0x70002, 16, kContextModuleSize, "quil_mac70002_module7.pem"));
    QUIL_ADAPTER_CTX* context = nullptr;
    ASSERT_EQ(QuilInitializeAdapterCtx(adapter.handle(), 1, &context), OXA_SUCCESS);
    EXPECT_EQ(QuilVerifyPublicKey(context, 7), OXA_SUCCESS);
    EXPECT_EQ(QuilVerifyPublicKey(context, 14), OXA_SUCCESS);
    // The signature check does not compare with the expected key, so a module signed with another
    // valid key passes it. A caller needs the public key check as well to notice the wrong signer.
    EXPECT_EQ(QuilVerifySignature(context, 16), OXA_SUCCESS);
    EXPECT_EQ(QuilVerifyPublicKey(context, 16), QUIL_STATUS_VERIFICATION_FAILED);
    EXPECT_EQ(QuilReleaseAdapterCtx(context), OXA_SUCCESS);
}

// Every public check refuses what is not a usable context and module.
TEST_F(ContextTest, PublicChecksRefuseWithInvalidParameter) {
    AddModules();
    ASSERT_EQ(Create(), OXA_SUCCESS);
    VODRUM_HEADER header;
    // Runs the four checks with the same arguments and collects their statuses, so one comparison
    // with refused covers them all.
    auto all = [&](QUIL_ADAPTER_CTX* context, std::uint32_t id) {
        return std::vector<OXA_STATUS>{QuilVerifyModuleManifest(context, id), QuilVerifyPublicKey(context, id),
                                       QuilVerifySignature(context, id), QuilGetModuleManifest(context, id, &header)};
    };
    const std::vector<OXA_STATUS> refused(4, QUIL_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(all(nullptr, 8), refused);
    // Module 9 has data in flash, yet it is refused like an unknown id: what counts is the
    // context's list, not the presence of data.
    EXPECT_EQ(all(context_, 9), refused) << "supported, not signed";
    EXPECT_EQ(all(context_, 11), refused) << "signed, not supported";
    EXPECT_EQ(all(context_, 36), refused);
    EXPECT_EQ(QuilGetModuleManifest(context_, 8, nullptr), QUIL_STATUS_INVALID_PARAMETER);
    // Flipping one bit spoils the magic, and the same XOR below restores it. The context must be
    // whole again before TearDown releases it.
    context_->magic ^= 1;
    EXPECT_EQ(all(context_, 8), refused);
    context_->magic ^= 1;
    const OXA_ADAPTER_HANDLE handle = context_->adapter;
    context_->adapter = nullptr;
    EXPECT_EQ(all(context_, 8), refused);
    context_->adapter = handle;
    // Passing again after both repairs shows that the altered fields caused the refusals, not some
    // lasting damage to the context.
    EXPECT_EQ(QuilVerifyModuleManifest(context_, 8), OXA_SUCCESS);
    EXPECT_EQ(QuilReleaseAdapterCtx(nullptr), QUIL_STATUS_INVALID_PARAMETER);
}

// Without caching the context keeps no list, so the public checks find no
// module; the internal operations read the module from the adapter per use.
TEST_F(ContextTest, WithoutCachingNothingIsListedAndDataIsReadPerUse) {
    AddModules();
    ASSERT_EQ(Create(0), OXA_SUCCESS);
    EXPECT_EQ(context_->count, 0u);
    EXPECT_EQ(adapter_.family().moduleReads, 0);
    EXPECT_EQ(QuilVerifySignature(context_, 8), QUIL_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(_QuilVerifySignatureGeneric(context_, 8), OXA_SUCCESS);
    EXPECT_EQ(_QuilVerifyModuleManifestGeneric(context_, 8), OXA_SUCCESS);
    EXPECT_EQ(_QuilVerifyPublicKeyGeneric(context_, 8), OXA_SUCCESS);
    // One read for each of the three internal operations; the public check refused above added
    // none.
    EXPECT_EQ(adapter_.family().moduleReads, 3);
}

TEST_F(ContextTest, ModuleTooShortForItsHeaderHasNoData) {
    // Module 1 has a trailing header: 659 bytes cannot hold it, 660 can.
    adapter_.AddSignedModule(1, std::vector<std::uint8_t>(659, 0));
    adapter_.AddSignedModule(8, std::vector<std::uint8_t>(643, 0));
    adapter_.AddSignedModule(16, std::vector<std::uint8_t>(660, 0));
    // Modules that are too short do not make creation fail. They stay listed with a data size of
    // 0, which is why the checks answer "resource not available" and not the "invalid parameter"
    // given for unlisted ids.
    ASSERT_EQ(Create(), OXA_SUCCESS);
    VODRUM_HEADER header;
    for (const std::uint32_t id : {1u, 8u}) {
        EXPECT_EQ(_QuilGetSecuredModuleDataSize(context_, id), 0u);
        EXPECT_EQ(QuilVerifyModuleManifest(context_, id), QUIL_STATUS_RESOURCE_NOT_AVAILABLE) << id;
        EXPECT_EQ(QuilVerifyPublicKey(context_, id), QUIL_STATUS_RESOURCE_NOT_AVAILABLE) << id;
        EXPECT_EQ(QuilVerifySignature(context_, id), QUIL_STATUS_RESOURCE_NOT_AVAILABLE) << id;
        EXPECT_EQ(QuilGetModuleManifest(context_, id, &header), QUIL_STATUS_RESOURCE_NOT_AVAILABLE) << id;
    }
    EXPECT_EQ(_QuilGetSecuredModuleDataSize(context_, 16), 660u);
    EXPECT_EQ(QuilGetModuleManifest(context_, 16, &header), OXA_SUCCESS);
    // 660 zero bytes are long enough for a header to be returned, but their content does not
    // verify. Length and content are thus refused with different statuses.
    EXPECT_EQ(QuilVerifyModuleManifest(context_, 16), QUIL_STATUS_VERIFICATION_FAILED);
}

// ---------------------------------------------------------------------------
// Option ROM pre-check

struct OptionRomCase {
    const char* name;
    std::uint32_t macType;
    std::uint32_t moduleId;
    // Stored as EEPROM word 0x10, where bit 0x0800 decides. 0x07FF sets the eleven bits below it
    // and still counts as clear, so the pointer no longer matters and the answer is success.
    std::uint16_t lomWord;
    OXA_STATUS eepromStatus;
    OXA_STATUS pointerStatus;
    // With the LOM bit set, 0x0000 and 0x7FFF count as no Option ROM and give success, while
    // 0x1234 counts as a valid pointer and gives the crypto module error.
    std::uint16_t pointer;   // value of the word that locates the Option ROM
    OXA_STATUS expected;
    // Whether the notice is printed. It separates the two crypto module errors: a valid pointer
    // prints it, a module other than 7 does not.
    bool notice;
};
// GoogleTest finds this overload by argument-dependent lookup and shows the case name in failures
// in place of the struct's raw bytes.
void PrintTo(const OptionRomCase& c, std::ostream* os) { *os << c.name; }

class OptionRomTest : public ::testing::TestWithParam<OptionRomCase> {};

TEST_P(OptionRomTest, AnswersByLomBitAndPointer) {
    const OptionRomCase& c = GetParam();
    FakeAdapter adapter(c.macType, 0x40000000);
    // Signed for 0x50001 whatever the case's MAC type. That does no harm, since no signature is
    // checked here; the module is there because creation refuses an adapter without any.
    adapter.AddSignedModule(7, MakeSignedModule(0x50001, 7, kContextModuleSize));
    QUIL_ADAPTER_CTX* context = nullptr;
    ASSERT_EQ(QuilInitializeAdapterCtx(adapter.handle(), 1, &context), OXA_SUCCESS);
    // The words and failure statuses are planted after creation, so they can affect the pre-check
    // but not the making of the context.
    adapter.family().eeprom[0x10] = c.lomWord;
    adapter.family().optionRomPointer = 0x147;   // read as the 8-bit offset 0x47
    // 0x147 cut to eight bits is 0x47. Code that used the full offset would miss the value stored
    // here.
    adapter.family().eeprom[0x47] = c.pointer;
    adapter.family().eepromStatus = c.eepromStatus;
    adapter.family().pointerStatus = c.pointerStatus;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(_QuilCheckOptionRomPointer(context, c.moduleId), c.expected);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out == "Probably incorrect NVM - LomBit is set and Pointer to OROM is VALID!\n", c.notice) << out;
    EXPECT_EQ(QuilReleaseAdapterCtx(context), OXA_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OptionRomTest,
    ::testing::Values(
        OptionRomCase{"other_module", 0x50001, 8, 0x800, 0, 0, 0x1234, QUIL_STATUS_CRYPTO_MODULE_ERROR, false},
        OptionRomCase{"lom_clear", 0x50001, 7, 0x07FF, 0, 0, 0x1234, 0, false},
        OptionRomCase{"pointer_7fff", 0x30004, 7, 0x0800, 0, 0, 0x7FFF, 0, false},
        OptionRomCase{"pointer_zero", 0x70002, 7, 0x0800, 0, 0, 0x0000, 0, false},
        OptionRomCase{"pointer_valid", 0x50003, 7, 0x0800, 0, 0, 0x1234, QUIL_STATUS_CRYPTO_MODULE_ERROR, true},
        OptionRomCase{"mac_without_rule", 0x30006, 7, 0x0800, 0, 0, 0x1234, QUIL_STATUS_ADAPTER_NOT_SUPPORTED, false},
        OptionRomCase{"nvm_unreadable", 0x30005, 7, 0x0800, 0xC86A2029, 0, 0x1234, QUIL_STATUS_ADAPTER_NOT_SUPPORTED,
                      false},
        OptionRomCase{"pointer_unknown", 0x50001, 7, 0x0800, 0, 0xC86A0003, 0x1234, QUIL_STATUS_ADAPTER_NOT_SUPPORTED,
                      false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Status texts

TEST(StatusStrings, EveryLibraryStatusHasItsText) {
    const std::pair<OXA_STATUS, const char*> texts[] = {
        {0, "Success"},
        {0xC86D0001, "Adapter not initialized"},
        {0xC86D0002, "Insufficient init level"},
        {0xC86D0003, "Invalid parameter"},
        {0xC86D0004, "Memory allocation failed"},
        {0xC86D0005, "Initialization failed"},
        {0xC86D0006, "Not implemented"},
        {0xC86D0007, "Resource not available"},
        {0xC86D0008, "Verification failed"},
        {0xC86D000A, "Crypto module error"},
        {0xC86D000B, "Security not active"},
        {0xC86D000C, "Adapter not supported"},
    };
    for (const auto& [status, text] : texts) {
        ASSERT_NE(QuilGetStatusString(status), nullptr) << std::hex << status;
        EXPECT_STREQ(QuilGetStatusString(status), text);
    }
    // 0xC86D0009 is the gap inside the library's range, 0xC86D000D lies just past its end, and
    // 0xC86A0003 is a status the adapter gives in the tests above. They yield null, so a caller
    // must test the result before printing it.
    for (const OXA_STATUS other : {1u, 0xC86D0009u, 0xC86D000Du, 0xC86A0003u}) {
        EXPECT_EQ(QuilGetStatusString(other), nullptr) << std::hex << other;
    }
}

}  // namespace
