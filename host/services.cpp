/*
 * Keeps a table of driver services on the current machine and logs the calls made on them, in
 * order, in service_calls. Handles are heap records that hold a service's key and the machine's
 * serial rather than a pointer to the service, so each use looks the service up again. A manager
 * handle is needed to create or open a service, and the service handle it yields is then used to
 * start, stop and delete it. Every handle needs its own CloseServiceHandle, even after
 * DeleteService.
 */
#include "host/services.h"

#include <string>

#include "host/errors.h"
#include "sim/current_machine.h"
#include "sim/machine.h"

namespace host {
namespace {

// The serial ties a handle to the machine it was made on; once another machine is current, the
// handle is refused as invalid.
struct Record {
  bool manager = false;
  std::string name;  // lower-cased service name
  std::uint64_t serial = 0;
};

sim::HostState& Host() { return sim::CurrentMachine().host; }

void Note(const std::string& call) { Host().service_calls.push_back(call); }

// Sets no error itself, unlike AsService, so callers must call SetLastError when this gives null.
Record* AsManager(ServiceHandle h) {
  auto* r = static_cast<Record*>(h);
  return r != nullptr && r->manager && r->serial == sim::CurrentMachine().serial ? r : nullptr;
}

// Resolves a handle to its live table entry, or sets the last error and gives null. The pointer is
// good only until that entry is erased.
sim::Service* AsService(ServiceHandle h) {
  auto* r = static_cast<Record*>(h);
  if (r == nullptr || r->manager || r->serial != sim::CurrentMachine().serial) {
    SetLastError(kErrorInvalidHandle);
    return nullptr;
  }
  auto it = Host().services.find(r->name);
  // The handle is sound but its service was deleted, perhaps through another handle.
  if (it == Host().services.end()) {
    SetLastError(kErrorServiceMarkedForDelete);
    return nullptr;
  }
  return &it->second;
}

ServiceHandle NewRecord(bool manager, const std::string& name) {
  return new Record{manager, name, sim::CurrentMachine().serial};
}

}  // namespace

ServiceHandle OpenSCManager(std::uint32_t /*access*/) {
  Note("OpenSCManager");
  if (!Host().administrator) {
    SetLastError(kErrorAccessDenied);
    return nullptr;
  }
  return NewRecord(true, "");
}

ServiceHandle CreateService(ServiceHandle manager, const char* name, const char* display_name,
                            std::uint32_t /*access*/, std::uint32_t service_type, std::uint32_t start_type,
                            std::uint32_t error_control, const char* image_path) {
  Note(std::string("CreateService ") + (name ? name : ""));
  if (AsManager(manager) == nullptr || name == nullptr || name[0] == '\0') {
    // A bad manager handle is reported ahead of a bad name.
    SetLastError(AsManager(manager) ? kErrorInvalidParameter : kErrorInvalidHandle);
    return nullptr;
  }
  sim::HostState& h = Host();
  if (h.faults.create_service_error != 0) {
    SetLastError(h.faults.create_service_error);
    return nullptr;
  }
  // The key is lower-cased while the entry keeps the given spelling, so "Abc" and "ABC" collide as
  // one service.
  const std::string key = sim::Lower(name);
  if (h.services.count(key) != 0) {
    SetLastError(kErrorServiceExists);
    return nullptr;
  }
  sim::Service s;
  s.name = name;
  s.display_name = display_name ? display_name : name;
  s.image_path = image_path ? image_path : "";
  s.type = service_type;
  s.start_type = start_type;
  s.error_control = error_control;
  h.services[key] = s;
  return NewRecord(false, key);
}

ServiceHandle OpenService(ServiceHandle manager, const char* name, std::uint32_t /*access*/) {
  Note(std::string("OpenService ") + (name ? name : ""));
  if (AsManager(manager) == nullptr || name == nullptr) {
    SetLastError(kErrorInvalidHandle);
    return nullptr;
  }
  const std::string key = sim::Lower(name);
  if (Host().services.count(key) == 0) {
    SetLastError(kErrorServiceDoesNotExist);
    return nullptr;
  }
  return NewRecord(false, key);
}

bool StartService(ServiceHandle service) {
  sim::Service* s = AsService(service);
  // Logged before the null check, so a call on an unusable handle still leaves a trace, with "?"
  // as its name.
  Note("StartService " + (s ? s->name : std::string("?")));
  if (s == nullptr) return false;
  if (s->running) {
    SetLastError(kErrorServiceAlreadyRunning);
    return false;
  }
  if (s->start_error != 0) {
    SetLastError(s->start_error);
    return false;
  }
  // The image path must match an entry of driver_files, ignoring case; a service can be created
  // without its file but not started.
  if (Host().driver_files.count(sim::Lower(s->image_path)) == 0) {
    SetLastError(kErrorFileNotFound);
    return false;
  }
  s->running = true;
  return true;
}

bool ControlService(ServiceHandle service, std::uint32_t control) {
  sim::Service* s = AsService(service);
  Note("ControlService " + (s ? s->name : std::string("?")) + " " + std::to_string(control));
  if (s == nullptr) return false;
  if (control != kServiceControlStop) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  if (!s->running) {
    SetLastError(kErrorServiceNotActive);
    return false;
  }
  s->running = false;
  return true;
}

bool DeleteService(ServiceHandle service) {
  sim::Service* s = AsService(service);
  Note("DeleteService " + (s ? s->name : std::string("?")));
  if (s == nullptr) return false;
  // The entry goes at once, running or not, and s dangles from here on. Other handles to the
  // service then fail in AsService.
  Host().services.erase(sim::Lower(s->name));
  return true;
}

bool CloseServiceHandle(ServiceHandle handle) {
  if (handle == nullptr) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  delete static_cast<Record*>(handle);
  return true;
}

}  // namespace host
