/*
 * Answers the flash requests that a host sends to the simulated firmware, and keeps the progress
 * counter that shows new firmware has started. ServeFirmwareRequest takes the raw request bytes,
 * acts on the flash and the Shadow RAM under the adapter mutex, logs the outcome and pokes the
 * reply into the host interface buffer. Applying a module moves no data: after the signature
 * check, two pointer words change places. Apply and activate meet in VarnFirmwareState, where code
 * 1 arms the activation, 0x38 uses it up and sets a time, and Progress makes the counter rise once
 * that time has passed.
 */
#include "sim/devices/varn_firmware.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "sim/clock.h"
#include "sim/devices/varn_flash.h"
#include "sim/devices/varn_model.h"
#include "sim/signing.h"

namespace sim {

// No timer runs: the rise is worked out when somebody asks. The first call at or after rise_at_ns
// adds one, however late it comes.
std::uint32_t VarnFirmwareState::Progress() {
  std::lock_guard lock(mutex);
  if (now_ns() >= rise_at_ns) {
    ++progress;
    // All ones means no rise is pending. Without this reset each later call would count again.
    rise_at_ns = ~0ull;
  }
  return progress;
}

void VarnFirmwareState::Activate(std::uint64_t delay_ns, bool silent) {
  std::lock_guard lock(mutex);
  // Activation restarts the firmware only when a new firmware module waits.
  if (!activation_armed) return;
  // The flag is used up even when silent, so a second activation does nothing until another
  // firmware module is applied.
  activation_armed = false;
  if (!silent) rise_at_ns = now_ns() + delay_ns;
}

// A result of 0 is accepted by the apply request without touching the flash, while -1 makes it
// fail.
int VarnModuleOfApplyCode(std::uint8_t code) {
  switch (code) {
    case 0xFF: return 0;
    case 0xFE: return 7;
    case 5: return 9;
    case 6: return 12;
    case 1: return 20;
    case 4: return 21;
    default: return -1;
  }
}

namespace {

constexpr std::uint8_t kOk = 0x01;
constexpr std::uint8_t kFailed = 0x02;
constexpr std::uint32_t kMaxChunk = 1024;
constexpr std::uint32_t kFirmwareSector = 4096;
constexpr std::uint32_t kFreeAreaPointer = 0x40;
constexpr std::uint32_t kFreeAreaSize = 0x41;
// The 644 header bytes plus the 16 tail bytes that follow them at the end of a module.
constexpr std::size_t kTrailingExtent = 660;
constexpr std::size_t kVarnFirmwareHeaderBytes = 644;

std::uint32_t VarnFirmwareBe32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}
std::uint32_t VarnFirmwareBe16(const std::uint8_t* p) { return static_cast<std::uint32_t>(p[0]) << 8 | p[1]; }
std::uint32_t VarnFirmwareLe32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Shadow RAM pointer word of a module id on the Mendo family; 0 for none.
std::uint32_t PointerWordOf(int id) {
  switch (id) {
    case 7: return 0x05;
    case 9: return 0x04;
    case 12: return 0x4D;
    case 20: return 0x3A;
    case 21:
    case 29: return 0x40;
    default: return 0;
  }
}

// Bit 15 selects 4 KB units: 0x8010 gives 0x10 * 4096 = 0x10000. With the bit clear the value is
// returned as it stands.
std::uint32_t PointerBytes(std::uint16_t pointer) {
  return (pointer & 0x8000) != 0 ? std::uint32_t{pointer & 0x7FFFu} * kFirmwareSector : pointer;
}

std::uint32_t FirmwareMacType(VarnGeneration g) {
  switch (g) {
    case VarnGeneration::kMendo: return 0x30004;
    case VarnGeneration::kMendoEmX: return 0x30005;
    case VarnGeneration::kMendoEmA: return 0x30006;
    default: return 0;
  }
}

// Modules 12 and 21, and 9 outside kMendo, are applied with no signature check.
bool SignedOn(VarnGeneration g, int id) {
  return id == 7 || id == 20 || (id == 9 && g == VarnGeneration::kMendo);
}

struct VarnFirmwarePkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct VarnFirmwareMdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// The firmware's check of a module before it becomes current: a signed
// header of type 6 whose size fits the area, the MAC type's public key, and
// an RSA PKCS#1 v1.5 / SHA-256 signature over the header's first 128 bytes
// and the module bytes outside the header (a trailing header's 16 tail bytes
// first).
bool SignatureValid(const std::vector<std::uint8_t>& module, bool trailing, std::uint32_t mac_type) {
  const std::size_t extent = trailing ? kTrailingExtent : kVarnFirmwareHeaderBytes;
  if (module.size() < extent) return false;
  const std::size_t at = trailing ? module.size() - kTrailingExtent : 0;
  const std::uint8_t* header = module.data() + at;
  // Header lengths count 4-byte units, so the word at +4 must be 644 / 4 = 161.
  if (VarnFirmwareLe32(header) != 6 || VarnFirmwareLe32(header + 4) * 4 != kVarnFirmwareHeaderBytes) return false;
  // The mask drops the top two bits, which keeps the product within 32 bits.
  const std::size_t length = static_cast<std::size_t>(VarnFirmwareLe32(header + 24) & 0x3FFFFFFFu) * 4;
  // The lower bound matters as much as the upper one: the ranges below subtract up to 660 from
  // length and would wrap on a smaller value.
  if (length < extent || length > module.size()) return false;
  const std::filesystem::path pem = SigningKeyDirectory() / SigningKeyFileName(mac_type, 0);
  SigningPublicKey expected;
  std::string error;
  if (!ReadSigningPublicKey(pem, &expected, &error)) return false;
  // The key carried in the header must be the expected one, so a module signed consistently with
  // some other key is still refused.
  if (std::memcmp(header + 128, expected.modulus, sizeof(expected.modulus)) != 0 ||
      std::memcmp(header + 384, expected.exponent, sizeof(expected.exponent)) != 0)
    return false;
  std::vector<std::uint8_t> input(header, header + 128);
  if (trailing) {
    // The order is part of what is signed. With a length of 4096, bytes 4080 to 4095 go in first,
    // then bytes 0 to 3435.
    input.insert(input.end(), module.begin() + static_cast<std::ptrdiff_t>(length - 16),
                 module.begin() + static_cast<std::ptrdiff_t>(length));
    input.insert(input.end(), module.begin(), module.begin() + static_cast<std::ptrdiff_t>(length - kTrailingExtent));
  } else {
    input.insert(input.end(), module.begin() + kVarnFirmwareHeaderBytes,
                 module.begin() + static_cast<std::ptrdiff_t>(length));
  }
  std::uint8_t signature[256];
  // The header stores the signature least significant byte first, while OpenSSL expects the most
  // significant byte first.
  std::reverse_copy(header + 388, header + 388 + 256, signature);
  std::FILE* file = std::fopen(pem.string().c_str(), "rb");
  if (file == nullptr) return false;
  // The PEM file holds a private key; verification uses its public half. A failed parse leaves key
  // null, which the return expression catches.
  std::unique_ptr<EVP_PKEY, VarnFirmwarePkeyFree> key(PEM_read_PrivateKey(file, nullptr, nullptr, nullptr));
  std::fclose(file);
  std::unique_ptr<EVP_MD_CTX, VarnFirmwareMdCtxFree> ctx(EVP_MD_CTX_new());
  // These calls can return 0 or a negative value on failure, so only an exact 1 counts as success.
  return key && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) == 1 &&
         EVP_DigestVerify(ctx.get(), signature, sizeof(signature), input.data(), input.size()) == 1;
}

}  // namespace

std::uint64_t VarnModel::HostCommandTime(std::uint8_t code) const {
  if (!row_.shadow_commands) return config_.host_interface_ns;
  switch (code) {
    case 0x38: return 0;  // the firmware takes the activation at once and works on it afterwards
    case 0x30: case 0x32: case 0x34: case 0x35: case 0x37: case 0x39: case 0x3A:
      return adapter_->config().flash_request_ns;
    default: return config_.host_interface_ns;
  }
}

// Returns false, with nothing written, when the request is not one of these commands. True means
// that a reply was written, even for a refused request; the result is in its status.
bool VarnModel::ServeFirmwareRequest(const std::uint8_t* b) {
  const std::uint8_t code = b[0];
  if (!row_.shadow_commands) return false;
  if (code != 0x30 && code != 0x32 && code != 0x34 && code != 0x35 && code != 0x37 && code != 0x38 &&
      code != 0x39 && code != 0x3A)
    return false;
  const VarnModelConfig& c = adapter_->config();
  VarnFlash& flash = *adapter_->flash();
  VarnShadowRam* shadow = adapter_->shadow();
  VarnFirmwareState& fw = adapter_->firmware();
  // Held to the end, so the free area limits read below still hold when a write or a pointer
  // exchange uses them. fw.mutex is taken inside it.
  std::lock_guard adapter_lock(adapter_->mutex());
  const std::uint32_t payload = VarnFirmwareBe16(&b[1]);
  const std::uint32_t address = VarnFirmwareBe32(&b[4]);
  // Each case starts as failed and sets kOk only after its checks, so a plain break is a refusal.
  std::uint8_t status = kFailed;
  std::uint32_t count = 0;
  std::vector<std::uint8_t> reply;  // bytes from byte 4 on (0x37, 0x39) or data (0x30)

  // The free area, the only place a secured flash takes writes.
  const std::uint32_t free_start = PointerBytes(shadow->Read(kFreeAreaPointer));
  const std::uint16_t free_units = shadow->Read(kFreeAreaSize);
  // An erased size word gives an empty area. Otherwise pointer 0x8200 with 0x10 units covers
  // 0x200000 up to, but not including, 0x210000.
  const std::uint64_t free_end =
      free_units == 0xFFFF ? free_start : std::uint64_t{free_start} + std::uint64_t{free_units} * kFirmwareSector;
  // The sums are 64 bits wide so that an address near 4 GB cannot wrap past the checks.
  auto writable = [&](std::uint32_t at, std::uint64_t n) {
    if (std::uint64_t{at} + n > flash.size()) return false;
    return !flash.secured() || (at >= free_start && std::uint64_t{at} + n <= free_end);
  };

  switch (code) {
    case 0x30:
      count = VarnFirmwareBe16(&b[8]);
      if (payload == 6 && count != 0 && count <= kMaxChunk && std::uint64_t{address} + count <= flash.size()) {
        reply.resize(count);
        flash.Read(address, reply.data(), count);
        status = kOk;
      }
      break;
    case 0x32:
      count = VarnFirmwareBe16(&b[8]);
      // The payload counts from byte 4 and the data starts at byte 12, hence the 8: writing 256
      // bytes needs a payload length of 264.
      if (payload == count + 8 && count != 0 && count <= kMaxChunk && writable(address, count)) {
        flash.Program(address, &b[12], count);
        status = kOk;
      }
      break;
    case 0x35:
      count = b[8];
      if (payload == 5 && count != 0 && address % kFirmwareSector == 0 &&
          writable(address, std::uint64_t{count} * kFirmwareSector)) {
        flash.Erase(address, count * kFirmwareSector);
        status = kOk;
      }
      break;
    case 0x37:
      if (payload == 0) {
        const std::uint32_t size = flash.size();
        reply = {static_cast<std::uint8_t>(size >> 24), static_cast<std::uint8_t>(size >> 16),
                 static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size), 0x80,
                 flash.part().jedec[0], flash.part().jedec[1], 0};
        status = kOk;
      }
      break;
    case 0x34: {
      count = b[4];
      const int id = VarnModuleOfApplyCode(b[4]);
      if (payload != 1 || id < 0 || c.refuse_apply) break;
      // Code 0xFF succeeds without changing anything.
      if (id == 0) {
        status = kOk;
        break;
      }
      const std::uint32_t word = PointerWordOf(id);
      const std::uint16_t pointer = shadow->Read(word);
      const std::uint16_t free_pointer = shadow->Read(kFreeAreaPointer);
      // An erased pointer or an unusable size leaves nothing to exchange, so the request fails
      // before any word is changed.
      if (pointer == 0xFFFF || free_pointer == 0xFFFF || free_units == 0 || free_units == 0xFFFF) break;
      if (SignedOn(row_.generation, id)) {
        // The whole area is read, not just the module's length, because a trailing header is
        // located from the area's end.
        std::vector<std::uint8_t> module(static_cast<std::size_t>(free_end - free_start));
        flash.Read(free_start, module.data(), module.size());
        if (!SignatureValid(module, id == 7, FirmwareMacType(row_.generation))) break;
      }
      // The replaced module's place becomes the new free area: 0x8200 and 0x8300 simply trade
      // words. Module 21 uses the free area's own pointer word, so it has nothing to exchange.
      if (word != kFreeAreaPointer) {
        shadow->Write(word, free_pointer);
        shadow->Write(kFreeAreaPointer, pointer);
        // Must follow both pointer writes and precede Commit, or the committed image would carry a
        // checksum for the old pointers.
        shadow->Write(kVarnChecksumWord, VarnChecksum(row_.generation, shadow->contents()));
        shadow->Commit();
      }
      if (id == 20) {
        std::lock_guard lock(fw.mutex);
        fw.activation_armed = true;
      }
      status = kOk;
      break;
    }
    case 0x38:
      if (payload == 0) {
        // The host gets kOk even if nothing is armed; Activate then leaves the counter alone.
        fw.Activate(c.activate_ns, c.silent_counter);
        status = kOk;
      }
      break;
    case 0x39:
      if (payload == 0) {
        reply = {c.update_behavior, 0, 0, 0};
        status = kOk;
      }
      break;
    case 0x3A: {
      count = VarnFirmwareBe16(&b[8]);
      const std::uint32_t room = kHicBufferDwords * 4 - 12;
      // Here the payload length includes the full 12-byte header, unlike the + 8 of 0x32. The room
      // limit keeps the copy within the host interface buffer.
      if (payload == count + 12 && count <= room) {
        std::lock_guard lock(fw.mutex);
        fw.configurations.push_back({b[4], std::vector<std::uint8_t>(&b[12], &b[12] + count)});
        status = kOk;
      }
      break;
    }
    default: break;
  }
  // Replaces the status after the work is done, so a forced failure still leaves the flash or
  // pointers changed. The log records the replaced status.
  if (config_.host_interface_status != 0) status = config_.host_interface_status;
  {
    std::lock_guard lock(fw.mutex);
    fw.requests.push_back({code, address, count, status});
  }
  if (code == 0x30) {
    const std::uint32_t data = status == kOk ? static_cast<std::uint32_t>(reply.size()) : 0u;
    const std::uint32_t length = 8 + data + config_.host_interface_oversize;
    // The length needs more than one byte: a full read gives 8 + 1024 = 0x408, so byte 1 is 0x08
    // and byte 2 is 4 << 5 | 1 = 0x81. An oversize setting raises only this length, not the data
    // written.
    Poke(0, kHicBuffer, code | (length & 0xFF) << 8 | (((length >> 8) & 7u) << 5 | (status & 0x1Fu)) << 16);
    for (std::uint32_t k = 0; k < data; k += 4) {
      std::uint32_t v = 0;
      // The first byte goes into the low end of the dword; a count that is not a multiple of 4
      // leaves zeros in the last one.
      for (std::uint32_t i = 0; i < 4 && k + i < data; ++i) v |= std::uint32_t{reply[k + i]} << (8 * i);
      Poke(0, kHicBuffer + 12 + k, v);
    }
    // The request's address and count words go back as they came (big-endian bytes).
    Poke(0, kHicBuffer + 4, static_cast<std::uint32_t>(b[4]) | static_cast<std::uint32_t>(b[5]) << 8 |
                                static_cast<std::uint32_t>(b[6]) << 16 | static_cast<std::uint32_t>(b[7]) << 24);
    Poke(0, kHicBuffer + 8, static_cast<std::uint32_t>(b[8]) | static_cast<std::uint32_t>(b[9]) << 8);
    return true;
  }
  const std::uint32_t length = (status == kOk ? static_cast<std::uint32_t>(reply.size()) : 0u) +
                               (config_.host_interface_oversize & 0xFFu);
  Poke(0, kHicBuffer, code | (length & 0xFF) << 8 | std::uint32_t{status} << 16);
  // These replies start right after the 4-byte header, and a failed request carries no data.
  for (std::uint32_t k = 0; status == kOk && k < reply.size(); k += 4) {
    std::uint32_t v = 0;
    for (std::uint32_t i = 0; i < 4 && k + i < reply.size(); ++i) v |= std::uint32_t{reply[k + i]} << (8 * i);
    Poke(0, kHicBuffer + 4 + k, v);
  }
  return true;
}

}  // namespace sim
