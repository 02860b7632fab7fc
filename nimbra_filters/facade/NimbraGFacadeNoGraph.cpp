// Placeholder for the graph side until the graph compiler lands.
#include <boost/shared_ptr.hpp>

#include "nimbra_filters/facade/FacadeSupport.h"
#include "nimbra_filters/facade/GraphAnalyzer.h"
#include "nimbra_filters/facade/NimbraGFacade.h"
#include "qel_core/Exceptions.h"
#include "tansic/GraphInfo.h"

namespace QEL {

NimbraGFacade::NimbraGFacade(const std::string&, OGL::Context*, teGraphFacadeMode, teInputAdapterMode,
                             teOutputAdapterMode) {
    QEL_NOT_IMPLEMENTED("graph documents");
}
NimbraGFacade::NimbraGFacade(boost::shared_ptr<Tansic::Graph>, OGL::Context*, teGraphFacadeMode,
                             teInputAdapterMode, teOutputAdapterMode) {
    QEL_NOT_IMPLEMENTED("graph documents");
}
// Reports through the facade's error list and state instead of throwing: the error carries the
// source line of the node, and the state moves to STATE_CONSTRUCTION_ERROR. The FacadeNode
// argument is left untouched.
void NimbraGFacade::compileEvaluateParameters(const Tansic::NodeInfo& info, FacadeNode&) {
    addError(info.line(), "evaluateParameters not supported");
    setState(STATE_CONSTRUCTION_ERROR);
}
void NimbraGFacade::runCompiledEvaluateParameters(const FacadeNode&) {}
GraphAnalyzer::GraphAnalyzer(boost::shared_ptr<Tansic::Graph>, const FacadeNodeMap&) {}

namespace facade {
// The false return means no count was found. The int& is not written in that case, so a caller may
// read it only after a true return.
bool graphChannelCount(const Tansic::Graph&, const std::string&, int&) {
    return false;
}
// The empty list is a function-local static because the caller gets a reference, which must stay
// valid after the return.
const std::vector<std::string>& graphOrderedImageParameters(const Tansic::Graph&) {
    static const std::vector<std::string> none;
    return none;
}
const std::vector<std::string>& graphOrderedParameters(const Tansic::Graph&) {
    static const std::vector<std::string> none;
    return none;
}
void writeGraph(std::ostream&, const Tansic::Graph&) {}
} // namespace facade

} // namespace QEL
