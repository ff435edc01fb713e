// Signal quality of a 10G serial link (SFI or XFI) in decibels from the
// SerDes amplitude and a noise count, and the logarithms it takes, computed
// by numerical integration.
#pragma once
#include <cstdint>

#include "diagnostics/src/voskapi.h"
#include "sdk/oxa/src/oxatypes.h"

// 10 log10(4 A^2 / N) from amplitude A and noise count N. 0xC86A2008 without
// a qualifying link that is up, 0xC86A2006 (output untouched) when A or N is
// zero. Takes at least 4 s (the noise measurement).
OXA_STATUS IeeeGetSerialLinkSignalQuality(VOSK_ADAPTER_NODE* node, double* quality);
// The 14-bit noise count of a 4 s SerDes measurement; the status of the
// measurement's last write.
OXA_STATUS _IeeeMeasureSerialLinkNoise(VOSK_ADAPTER_NODE* node, std::uint32_t* count);

// log10 x; -1e308 unless x > 0.
double _IeeeLog10(double x);
// ln x after range reduction into [1/e, e] (at most 800 steps); -1e308 for
// x <= 0.
double _IeeeNaturalLog(double x);
// ln x as the midpoint-rule integral of 1/t from 1 to x in 100000 steps;
// -1e37 for x <= 0.
double _IeeeNaturalLogCore(double x);
// The range reduction of _IeeeNaturalLog: scales *x by powers of e into
// [1/e, e] and returns the power taken out (ln of the original = ln of the
// reduced + the result). *steps: the rounds the reduction ran, the last one
// finding *x in range (at most 800; at 800 *x may still be outside).
std::int32_t _IeeeReduceLogArgument(double* x, std::int32_t* steps);
