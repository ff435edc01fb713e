// Start-up steps whose tables belong to the PCI enumeration (forced device
// ids), the configuration store and the registry-resource probe. Until that
// code lands they answer as on a machine without those tables: each definition
// moves to its owner then, and this file goes away.
#include "sdk/oxa/src/winnt_wdm/library/winoxalibrary.h"

BOOLEAN _OxaIsTranslatedResourceSystem() { return FALSE; }
void _OxaClearForcedDeviceIdTable() {}
void _OxaClearPciExpConfigStore() {}
