// Base of the compiler back ends.
#pragma once

#include <string>

#include "tansic/Info.h"

namespace QEL {
namespace Tansic {

class TIntermNode;

enum EShLanguage { EShLangKernel = 0,
                   EShLangGraph = 1,
                   EShLangGeneralPurpose = 2 };

class TCompiler {
public:
    TCompiler(EShLanguage l, ErrorWarningInfoList& infoSink)
        : infoSink_(infoSink), name_(), log_(), language_(l), haveValidObjectCode_(false) {}
    // A copy reports into the same diagnostics list.
    TCompiler(const TCompiler& o)
        : infoSink_(o.infoSink_), name_(o.name_), log_(o.log_), language_(o.language_),
          haveValidObjectCode_(o.haveValidObjectCode_) {}
    virtual ~TCompiler() {}

    // The compilation step of a back end, over a typed tree; true on success.
    virtual bool compile(TIntermNode* root) = 0;
    virtual TCompiler* getAsCompiler() { return this; }
    virtual bool linkable() { return haveValidObjectCode_; }

    EShLanguage getLanguage() const { return language_; }
    ErrorWarningInfoList& infoSink() { return infoSink_; }

protected:
    ErrorWarningInfoList& infoSink_;
    std::string name_; // name of what is compiled
    std::string log_; // back-end log text
    EShLanguage language_;
    bool haveValidObjectCode_;
};

} // namespace Tansic
} // namespace QEL
