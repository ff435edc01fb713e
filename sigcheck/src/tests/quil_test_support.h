// Test support for the signature check library: modules signed with the
// simulation keys through OpenSSL, an adapter with a stand-in family, and a
// capture of the debug log.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sdk/oxa/src/oxa_vendor_id.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sigcheck/fuzz/quil_fake_adapter.h"
#include "sigcheck/src/quilapi.h"
#include "sim/signing.h"

namespace quil_test {

// Module bytes with a recognisable pattern (shifted by pattern), a header
// with valid fields, signed with the key file (default: the key the library
// expects for the MAC type and module id).
inline std::vector<std::uint8_t> MakeSignedModule(std::uint32_t macType, std::uint32_t moduleId,
                                                  std::uint32_t size, std::string keyFile = {},
                                                  std::uint32_t pattern = 0) {
    std::vector<std::uint8_t> module(size);
    for (std::uint32_t i = 0; i < size; ++i) {
        module[i] = static_cast<std::uint8_t>(i * 7 + moduleId + pattern);
    }
    const bool trailing = _QuilIsHeaderTrailing(moduleId, macType) == TRUE;
    std::string error;
    EXPECT_TRUE(sim::WriteSignedHeaderFields(module, trailing, moduleId, OXA_MAKER_VENDOR_ID, &error)) << error;
    if (keyFile.empty()) {
        keyFile = sim::SigningKeyFileName(macType, moduleId);
        if (keyFile.empty()) keyFile = "quil_mac50001.pem";
    }
    EXPECT_TRUE(sim::SignModule(module, trailing, sim::SigningKeyDirectory() / keyFile, &error)) << error;
    return module;
}

// Offset of the header in a module of the given size.
inline std::uint32_t HeaderOffset(std::uint32_t macType, std::uint32_t moduleId, std::uint32_t size) {
    return _QuilIsHeaderTrailing(moduleId, macType) == TRUE ? size - VODRUM_TRAILING_EXTENT : 0;
}

// Writes debug lines of the mask to a file of the running test.
class DebugLogCapture {
 public:
    explicit DebugLogCapture(std::uint32_t mask) {
        _OxaResetDebugState();
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        for (char& c : name) {
            if (c == '/') c = '_';
        }
        path_ = std::filesystem::path(::testing::TempDir()) / (name + "_quil.txt");
        std::filesystem::remove(path_);
        EXPECT_EQ(OxaOpenDebugLogFile(path_.string().c_str()), OXA_SUCCESS);
        OxaSetDebugPrintMask(mask);
    }
    ~DebugLogCapture() {
        _OxaResetDebugState();
        std::filesystem::remove(path_);
    }
    // The lines written so far; ends the capture.
    std::string Text() {
        OxaCloseDebugLogFile();
        std::ifstream in(path_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

 private:
    std::filesystem::path path_;
};

inline int Count(const std::string& text, const std::string& what) {
    int count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
}

}  // namespace quil_test
