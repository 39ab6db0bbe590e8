// SPDX-License-Identifier: GPL-2.0-or-later
// The full and the basic edition are built from the same sources; the basic
// one is selected by QULFLASH_BASIC=1. Each edition's code lives in an inline
// namespace of its own, so that one binary (the simulator) can hold both.
#pragma once

#ifndef QULFLASH_BASIC
#define QULFLASH_BASIC 0
#endif

#if QULFLASH_BASIC
#define QULFLASH_BEGIN namespace qulflash { inline namespace basic {
#else
#define QULFLASH_BEGIN namespace qulflash { inline namespace full {
#endif
#define QULFLASH_END } }
