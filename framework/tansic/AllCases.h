// Switches that must name every enumerator: one left out is a compile error,
// whether or not the switch has a default (for the lists a table generates,
// so that adding a row shows every place that must learn it).
#pragma once

#define TANSIC_ALL_CASES_BEGIN _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic error \"-Wswitch-enum\"")
#define TANSIC_ALL_CASES_END _Pragma("GCC diagnostic pop")
