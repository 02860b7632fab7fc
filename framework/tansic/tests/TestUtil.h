// Helpers shared by the tansic tests: compile a text, describe an interface.
#pragma once

#include <string>

#include "tansic/Kernel.h"

namespace TansicTest {

boost::shared_ptr<QEL::Tansic::Kernel> compile(const std::string& text,
                                               const QEL::Tansic::Definitions& defs = QEL::Tansic::Definitions(),
                                               boost::shared_ptr<const QEL::Tansic::FunctionLibrary> lib =
                                                   boost::shared_ptr<const QEL::Tansic::FunctionLibrary>());

// "line N: error|warning: text" per diagnostic, one per line.
std::string diagnostics(const QEL::Tansic::ErrorWarningInfoList& list);

// One-line canonical form of an interface, e.g.
// "in src:4; out dst:4; param radius:float{minValue=0.0,defaultValue=1.0}; dep w:float;
//  meta namespace="QEL",version=1; import KV"
std::string describe(const QEL::Tansic::KernelInterface& k);

// A value held by a metadata parameter, in kernel-language form: "1.0", "3",
// "true", "\"text\"", "float2(0.0, 1.0)".
std::string describeValue(const boost::shared_ptr<QEL::Dravel::ParameterBase>& p);

} // namespace TansicTest
