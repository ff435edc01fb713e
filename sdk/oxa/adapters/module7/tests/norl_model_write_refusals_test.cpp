// A 100G module write that cannot write what it was asked to (no data, no
// length, a module the family does not have, a length past the module's
// end) is refused with "invalid parameter", not answered with success: the
// simulated controller receives no page command, its flash is unchanged and
// the tools queue and the NVM resource are given back.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sdk/oxa/adapters/module7/norl_flash_write.h"
#include "sdk/oxa/adapters/module7/norl_i.h"
#include "sdk/oxa/adapters/module7/tests/norl_module_model_rig.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sim/devices/norl_model.h"

namespace norl_test {
namespace {

class NorlModelWriteRefusals : public NorlModelAdapterTest {};

TEST_F(NorlModelWriteRefusals, NothingWritableIsRefusedAndSendsNoPage) {
  ASSERT_EQ(Open(kIntegrityToolFlags), OXA_SUCCESS) << Log();
  std::uint32_t nvm_size = 0;
  ASSERT_EQ(OxaGetFlashModuleSize(handle(), 14, &nvm_size), OXA_SUCCESS);
  std::vector<std::uint8_t> data(nvm_size + 1, 0x5A);
  std::vector<std::uint8_t> before(kFlashSize);
  flash_->Read(0, before.data(), before.size());
  struct Case {
    const char* name;
    OXA_FLASH_MODULE_ID id;
    bool with_data;
    bool with_length;
    std::uint32_t length;
  };
  const Case cases[] = {
      {"no data", 14, false, true, 4096},
      {"no length", 14, true, false, 0},
      {"unknown module", 20, true, true, 4096},
      {"past the module", 14, true, true, nvm_size + 1},
  };
  model().RecordCommands(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    model().ClearCommandsSeen();
    std::uint32_t length = c.length;
    EXPECT_EQ(_OxaNorlWriteFlashModule(handle(), c.id, c.with_data ? data.data() : nullptr,
                                       c.with_length ? &length : nullptr, 0x80),
              OXA_INVALID_PARAMETER);
    for (const sim::NorlSeenCommand& seen : model().commands_seen()) {
      const std::uint16_t opcode = static_cast<std::uint16_t>(seen.command[2] | (seen.command[3] << 8));
      EXPECT_NE(opcode, 0x0703);
      EXPECT_NE(opcode, 0x0702);
    }
    EXPECT_EQ(family()->tools_queue_references, 0);
    EXPECT_EQ(family()->flash_ownership_held, 0);
  }
  std::vector<std::uint8_t> after(kFlashSize);
  flash_->Read(0, after.data(), after.size());
  EXPECT_TRUE(after == before);
  // The same call with all it needs writes.
  std::uint32_t length = 4096;
  model().ClearCommandsSeen();
  ASSERT_EQ(_OxaNorlWriteFlashModule(handle(), 14, data.data(), &length, 0x80), OXA_SUCCESS) << Log();
  std::size_t pages = 0;
  for (const sim::NorlSeenCommand& seen : model().commands_seen())
    pages += (seen.command[2] | (seen.command[3] << 8)) == 0x0703;
  EXPECT_EQ(pages, 1u);
}

}  // namespace
}  // namespace norl_test
