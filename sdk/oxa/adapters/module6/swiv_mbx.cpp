// The switch family's mailboxes: PF/VF and switch manager.
#include "sdk/oxa/adapters/module6/swiv_mbx.h"
